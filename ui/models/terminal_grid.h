#pragma once
// The cells of a terminal's visible screen, main and alternate, as the emulator library's state
// layer edits them. A row that scrolls off the top of the main screen goes straight into the
// saved lines; a scroll of the whole screen moves no cells: the rows are a ring whose first row
// moves.

#include <QRgb>
#include <QtGlobal>

#include <cstdint>
#include <vector>

#include "models/terminal_cell.h"
#include "models/terminal_scrollback.h"

namespace ui {

class TerminalGrid {
 public:
  // A character and its combining marks, as the emulator library hands them over.
  static constexpr int kMaxChars = 1 + TerminalCell::kMaxMarks;
  // In the first char of the cell right of a double-width character.
  static constexpr char32_t kRightHalf = 0xFFFFFFFFu;

  // Pen::flags: the TerminalLooks bits, and this one.
  static constexpr uint8_t kProtected = 64;  // kept from a selective erase
  // What a cell is drawn with; colours are 0 where the flags say default.
  struct Pen {
    QRgb fg = 0;
    QRgb bg = 0;
    uint8_t flags = kLookDefaultFg | kLookDefaultBg;
  };
  struct Rect {
    int startRow, endRow, startCol, endCol;
  };

  // `saved` takes the rows that scroll off the main screen; `dropped` counts the saved lines
  // that went to make room.
  TerminalGrid(TerminalScrollback& saved, qint64& dropped, int rows, int cols);

  int cols() const { return cols_; }
  // The pen of the cells written and erased from now on.
  Pen& pen() { return pen_; }
  // Every cell shows reversed, also the rows saved meanwhile.
  void setReverseVideo(bool on) { reverseVideo_ = on; }
  // The alternate screen keeps no saved lines; each screen keeps its cells.
  void setAltScreen(bool on) { active_ = on ? &alt_ : &main_; }

  // `chars` ends with 0 or after kMaxChars; a wide character's right half is marked too.
  void put(int row, int col, const uint32_t* chars, int width, bool protectedCell);
  // Blank cells in the current pen; `selective` keeps protected cells.
  void erase(Rect rect, bool selective);
  // Moves the rect's content up by `downward` rows (down when negative) and left by
  // `rightward` columns, blanking what is uncovered. Rows leaving the top of the main screen
  // across its whole width are saved.
  void scroll(Rect rect, int downward, int rightward);
  // A new size: a shorter main screen saves the rows above the cursor that would not fit, a
  // taller one takes saved lines back. Returns how far the cursor's row moves.
  int resize(int rows, int cols, int cursorRow);

  // Row `row` as the view draws it: halves of wide characters that lost their other half
  // show as blanks.
  void readRow(int row, TerminalLine& out) const;

 private:
  struct Cell {
    char32_t chars[kMaxChars];
    Pen pen;
  };
  struct Buffer {
    std::vector<Cell> cells;
    int top = 0;  // the ring's first row
  };

  Cell* rowCells(int row) {
    int at = active_->top + row;
    if (at >= rows_) at -= rows_;
    return active_->cells.data() + static_cast<size_t>(at) * static_cast<size_t>(cols_);
  }
  const Cell* rowCells(int row) const { return const_cast<TerminalGrid*>(this)->rowCells(row); }
  void blank(Cell& cell) const {
    cell.chars[0] = 0;
    cell.pen = pen_;
    cell.pen.flags = static_cast<uint8_t>(cell.pen.flags & ~kProtected);
  }
  void saveRow(const Cell* cells);
  void takeBackRow(const TerminalLine& line);
  Buffer resized(const Buffer& from, int rows, int cols) const;
  bool shownReversed(const Pen& pen) const { return ((pen.flags & kLookReverse) != 0) != reverseVideo_; }
  TerminalScrollback::Pen savedPen(const Pen& pen) const;

  TerminalScrollback& saved_;
  qint64& dropped_;
  int rows_;
  int cols_;
  Buffer main_;
  Buffer alt_;
  Buffer* active_ = &main_;
  Pen pen_;
  bool reverseVideo_ = false;
};

}  // namespace ui
