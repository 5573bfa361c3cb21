/*
 * Keeps a terminal's main and alternate screens as cell buffers whose rows form a ring, so that
 * scrolling the whole screen turns the top index instead of copying rows. Characters enter through
 * put, while erase and scroll work on half-open rectangles. Rows pushed off the top of the main
 * screen pass through saveRow into a scrollback owned elsewhere, and resize fetches them back with
 * takeBackRow. The view takes its cells from readRow, which blanks halves of wide characters left
 * without their partner.
 */
#include "models/terminal_grid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

// The characters the emulator library gives two cells (its table of wide ranges); with it a
// cell can tell that the wide character it holds lost its right half to a later write.
bool isWide(char32_t c) {
  // Nothing below 0x1100 is wide, so Latin text leaves at the first test; U+4E00 lies between
  // 0x2E80 and 0xA4CF and is wide.
  return c >= 0x1100 &&
         (c <= 0x115F || c == 0x2329 || c == 0x232A || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19) ||
          (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
          (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x2FFFD) ||
          (c >= 0x30000 && c <= 0x3FFFD));
}

// Protection matters to selective erasing, not to drawing, so cells that differ only in that bit
// share one pen run when saved.
bool samePen(const TerminalGrid::Pen& a, const TerminalGrid::Pen& b) {
  constexpr auto kDrawn = static_cast<uint8_t>(~TerminalGrid::kProtected);
  return a.fg == b.fg && a.bg == b.bg && (a.flags & kDrawn) == (b.flags & kDrawn);
}

}  // namespace

TerminalGrid::TerminalGrid(TerminalScrollback& saved, qint64& dropped, int rows, int cols)
    : saved_(saved), dropped_(dropped), rows_(0), cols_(0) {
  // rows_ and cols_ are still 0 here, so resized copies nothing and does not reach its modulo by
  // rows_; the real size is set only afterwards.
  main_ = resized(main_, rows, cols);
  alt_ = resized(alt_, rows, cols);
  rows_ = rows;
  cols_ = cols;
}

// Copies the part common to both sizes, top left, into a blank buffer and unrolls the ring on the
// way: with 24 old rows and top 5, screen row 20 is read from stored row (5 + 20) % 24 = 1. rows_
// and cols_ must still describe `from`.
TerminalGrid::Buffer TerminalGrid::resized(const Buffer& from, int rows, int cols) const {
  Buffer out;
  Cell fresh{};
  blank(fresh);
  out.cells.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), fresh);
  const int keptRows = std::min(rows, rows_), keptCols = std::min(cols, cols_);
  for (int r = 0; r < keptRows; ++r) {
    const int at = (from.top + r) % rows_;
    std::memcpy(out.cells.data() + static_cast<size_t>(r) * static_cast<size_t>(cols),
                from.cells.data() + static_cast<size_t>(at) * static_cast<size_t>(cols_),
                static_cast<size_t>(keptCols) * sizeof(Cell));
  }
  return out;
}

void TerminalGrid::put(int row, int col, const uint32_t* chars, int width, bool protectedCell) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
  Cell* cells = rowCells(row);
  Cell& cell = cells[col];
  int i = 0;
  for (; i < kMaxChars && chars[i] != 0; ++i) cell.chars[i] = static_cast<char32_t>(chars[i]);
  // The list ends at a 0 or at a full cell, so a full one has no terminator and readers must also
  // stop at kMaxChars.
  if (i < kMaxChars) cell.chars[i] = 0;
  cell.pen = pen_;
  cell.pen.flags = static_cast<uint8_t>(protectedCell ? cell.pen.flags | kProtected : cell.pen.flags & ~kProtected);
  // The cells a wide character covers get only the marker; at the right edge the rest is cut off.
  for (int c = 1; c < width && col + c < cols_; ++c) cells[col + c].chars[0] = kRightHalf;
}

void TerminalGrid::erase(Rect rect, bool selective) {
  const int startCol = std::max(rect.startCol, 0), endCol = std::min(rect.endCol, cols_);
  for (int r = std::max(rect.startRow, 0); r < std::min(rect.endRow, rows_); ++r) {
    Cell* cells = rowCells(r);
    for (int c = startCol; c < endCol; ++c) {
      if (selective && (cells[c].pen.flags & kProtected)) continue;
      blank(cells[c]);
    }
  }
}

// Positive amounts move the content up and left, negative ones down and right; the cells uncovered
// are erased. The rectangle is clamped first, and after the full-size case each amount is smaller
// than the side it moves along.
void TerminalGrid::scroll(Rect rect, int downward, int rightward) {
  rect.startRow = std::max(rect.startRow, 0);
  rect.startCol = std::max(rect.startCol, 0);
  rect.endRow = std::min(rect.endRow, rows_);
  rect.endCol = std::min(rect.endCol, cols_);
  const int height = rect.endRow - rect.startRow, width = rect.endCol - rect.startCol;
  if (height <= 0 || width <= 0 || (downward == 0 && rightward == 0)) return;
  // Scrolled by all of it: nothing is left to move and nothing is saved.
  if (std::abs(downward) >= height || std::abs(rightward) >= width) {
    erase(rect, false);
    return;
  }
  const bool main = active_ == &main_;
  if (rightward == 0 && height == rows_ && width == cols_) {
    // The whole screen: the ring turns.
    if (downward > 0) {
      // Saving comes before the turn, because rowCells counts from the current top.
      if (main)
        for (int r = 0; r < downward; ++r) saveRow(rowCells(r));
      active_->top = (active_->top + downward) % rows_;
      erase({rows_ - downward, rows_, 0, cols_}, false);
    } else {
      // rows_ is added to keep the modulo from going negative: top 0 scrolled by -1 in 24 rows
      // gives 23.
      active_->top = (active_->top + rows_ + downward) % rows_;
      erase({0, -downward, 0, cols_}, false);
    }
    return;
  }
  // Source and destination are the same size, shifted against each other. For rows 2 to 10 (end
  // excluded) and downward 3, rows 5 to 10 move to 2 to 7, and rows 7 to 10 are erased at the end.
  Rect dest = rect, src = rect;
  if (rightward >= 0) {
    dest.endCol -= rightward;
    src.startCol += rightward;
  } else {
    dest.startCol -= rightward;
    src.endCol += rightward;
  }
  if (downward >= 0) {
    dest.endRow -= downward;
    src.startRow += downward;
  } else {
    dest.startRow -= downward;
    src.endRow += downward;
  }
  // What leaves the top row of the main screen across its whole width is saved, also from a
  // scroll region that starts there.
  if (main && dest.startRow == 0 && dest.startCol == 0 && dest.endCol == cols_)
    for (int r = 0; r < src.startRow; ++r) saveRow(rowCells(r));
  const int moved = dest.endRow - dest.startRow;
  const size_t bytes = static_cast<size_t>(dest.endCol - dest.startCol) * sizeof(Cell);
  for (int i = 0; i < moved; ++i) {
    // Up: the top row first, so that each source row is read before it is written over.
    const int k = downward > 0 ? i : moved - 1 - i;
    // A sideways scroll has source and destination overlapping in one row, hence memmove. Rows go
    // one by one since neighbours on screen may be apart in the ring.
    std::memmove(rowCells(dest.startRow + k) + dest.startCol, rowCells(src.startRow + k) + src.startCol, bytes);
  }
  if (downward > 0) {
    rect.startRow = rect.endRow - downward;
  } else if (downward < 0) {
    rect.endRow = rect.startRow - downward;
  }
  if (rightward > 0) {
    rect.startCol = rect.endCol - rightward;
  } else if (rightward < 0) {
    rect.endCol = rect.startCol - rightward;
  }
  erase(rect, false);
}

// Returns how far the main screen's content moved: negative for rows saved, positive for rows
// taken back, 0 while the alternate screen is active. Going from 24 to 20 rows with the cursor in
// row 23 saves 4 rows and gives -4; with the cursor in row 5 and empty cells below, it gives 0.
int TerminalGrid::resize(int rows, int cols, int cursorRow) {
  int delta = 0;
  const bool main = active_ == &main_;
  if (main && rows < rows_) {
    // Blank rows under the cursor go first; the rows above them that would not fit are saved.
    int r = rows_ - 1;
    for (; r >= rows; --r) {
      if (r == cursorRow) break;
      const Cell* cells = rowCells(r);
      // A written space counts as content here, unlike at the end of a row in saveRow.
      if (std::any_of(cells, cells + cols_, [](const Cell& c) { return c.chars[0] != 0; })) break;
    }
    const int firstBlank = r + 1;
    if (firstBlank > rows) {
      scroll({0, rows_, 0, cols_}, firstBlank - rows, 0);
      delta -= firstBlank - rows;
    }
  }
  // Both copies need the old rows_ and cols_, so these change only afterwards.
  main_ = resized(main_, rows, cols);
  alt_ = resized(alt_, rows, cols);
  const int oldRows = rows_;
  rows_ = rows;
  cols_ = cols;
  if (main) {
    // The newest saved line comes first and each later one is put above it, which restores their
    // order. Scrolling by -1 frees row 0 without saving anything.
    for (int n = rows - oldRows; n > 0 && !saved_.empty(); --n) {
      const TerminalLine line = saved_.popBack(cols_);
      scroll({0, rows_, 0, cols_}, -1, 0);
      takeBackRow(line);
      ++delta;
    }
  }
  return delta;
}

// Keeps the reversal as it was shown, so a saved line does not depend on the screen's later
// reverse mode; takeBackRow converts it back.
TerminalScrollback::Pen TerminalGrid::savedPen(const Pen& pen) const {
  const auto looks = static_cast<uint8_t>(pen.flags & ~(kProtected | kLookReverse));
  return {pen.fg, pen.bg, static_cast<uint8_t>(looks | (shownReversed(pen) ? kLookReverse : 0))};
}

void TerminalGrid::saveRow(const Cell* cells) {
  // Only the cells before the trailing blanks in default colours are kept.
  int kept = cols_;
  while (kept > 0) {
    const Cell& cell = cells[kept - 1];
    // A space carrying a combining mark is text and ends the trimming.
    const bool blankText = cell.chars[0] == 0 || (cell.chars[0] == U' ' && cell.chars[1] == 0);
    if (!blankText || !(cell.pen.flags & kLookDefaultBg) || shownReversed(cell.pen) || (cell.pen.flags & kLookUnderline))
      break;
    --kept;
  }
  saved_.beginLine();
  char32_t marks[TerminalCell::kMaxMarks + 1];
  bool blankPen = false;  // the last pen set is that of a half left over, not the cell's
  for (int i = 0; i < kept; ++i) {
    const Cell& cell = cells[i];
    const char32_t ch = cell.chars[0];
    // A right half without a wide character before it, or a wide one without its right half, is
    // saved as a blank in the default pen. A letter written over the left half at column 4 leaves
    // such a half at column 5.
    if (ch >= 0x1100 && (ch == kRightHalf ? i == 0 || !isWide(cells[i - 1].chars[0])
                                           : isWide(ch) && (i + 1 >= kept || cells[i + 1].chars[0] != kRightHalf))) {
      saved_.setPen(TerminalScrollback::Pen{});
      blankPen = true;
      saved_.addCell(U' ', nullptr);
      continue;
    }
    if (i == 0 || blankPen || !samePen(cell.pen, cells[i - 1].pen)) {
      saved_.setPen(savedPen(cell.pen));
      blankPen = false;
    }
    // An empty cell or a right half may still hold old characters behind the first slot, so these
    // are not read as marks.
    if (ch == 0 || ch == kRightHalf || cell.chars[1] == 0) {
      saved_.addCell(ch == 0 ? U' ' : ch == kRightHalf ? 0 : ch, nullptr);
      continue;
    }
    int count = 0;
    for (; count < TerminalCell::kMaxMarks && cell.chars[count + 1] != 0; ++count) marks[count] = cell.chars[count + 1];
    marks[count] = 0;
    saved_.addCell(ch, marks);
  }
  if (saved_.endLine()) ++dropped_;
}

// Fills row 0 from a line of at least cols_ cells. A following cell with ch 0 is the right half of
// this one, so both are written in one step.
void TerminalGrid::takeBackRow(const TerminalLine& line) {
  Cell* cells = rowCells(0);
  for (int c = 0; c < cols_;) {
    const TerminalCell& from = line[static_cast<size_t>(c)];
    const bool wide = c + 1 < cols_ && line[static_cast<size_t>(c + 1)].ch == 0;
    Cell& cell = cells[c];
    cell.chars[0] = from.ch == 0 ? kRightHalf : from.ch;
    int i = 1;
    if (from.ch != 0)
      for (; i < kMaxChars && from.marks[static_cast<size_t>(i - 1)] != 0; ++i)
        cell.chars[i] = from.marks[static_cast<size_t>(i - 1)];
    if (i < kMaxChars) cell.chars[i] = 0;
    cell.pen.fg = from.defaultFg ? 0 : qRgb(qRed(from.fg), qGreen(from.fg), qBlue(from.fg));
    cell.pen.bg = from.defaultBg ? 0 : qRgb(qRed(from.bg), qGreen(from.bg), qBlue(from.bg));
    const auto looks = static_cast<uint8_t>(terminalLooksOf(from) & ~kLookReverse);
    // Undoes savedPen: a cell saved as reversed gets no flag of its own while the whole screen is
    // reversed.
    cell.pen.flags = static_cast<uint8_t>(looks | (from.reverse != reverseVideo_ ? kLookReverse : 0));
    if (wide) cells[c + 1].chars[0] = kRightHalf;
    c += wide ? 2 : 1;
  }
}

void TerminalGrid::readRow(int row, TerminalLine& out) const {
  out.resize(static_cast<size_t>(cols_));
  if (row < 0 || row >= rows_) return;
  const Cell* cells = rowCells(row);
  for (int i = 0; i < cols_; ++i) {
    const Cell& from = cells[i];
    TerminalCell& cell = out[static_cast<size_t>(i)];
    const char32_t ch = from.chars[0];
    cell.ch = ch == 0 ? U' ' : ch == kRightHalf ? 0 : ch;
    cell.marks = {};
    if (ch != 0 && ch != kRightHalf)
      for (int k = 1; k < kMaxChars && from.chars[k] != 0; ++k) cell.marks[static_cast<size_t>(k - 1)] = from.chars[k];
    cell.fg = from.pen.fg;
    cell.bg = from.pen.bg;
    setTerminalLooks(cell, from.pen.flags);
    // Must follow setTerminalLooks, which has just set the cell's own flag rather than the
    // reversal as shown.
    cell.reverse = shownReversed(from.pen);
  }
  // A second pass judges pairs by the grid's cells, not by `out`, so blanking one cell does not
  // affect the verdict on its neighbour.
  for (int i = 0; i < cols_; ++i) {
    const char32_t ch = cells[i].chars[0];
    if (ch < 0x1100) continue;
    if (ch == kRightHalf) {
      if (i == 0 || !isWide(cells[i - 1].chars[0])) out[static_cast<size_t>(i)] = TerminalCell{};
    } else if (isWide(ch) && (i + 1 >= cols_ || cells[i + 1].chars[0] != kRightHalf)) {
      out[static_cast<size_t>(i)] = TerminalCell{};
    }
  }
}

}  // namespace ui
