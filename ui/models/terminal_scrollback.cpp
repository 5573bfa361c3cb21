/*
 * Packs each finished line into one block of attribute runs, combining marks and UTF-8 text, and
 * unpacks it into cells on request. A line is gathered in reusable buffers between beginLine() and
 * endLine(), which copies them into a block of exactly the needed size and drops the oldest line
 * when there are too many. Cell indexes tie the three parts together, so setPen() must come before
 * the cells it applies to. Reading a line leaves it stored, while popBack() removes it.
 */
#include "models/terminal_scrollback.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ui {

namespace {

// Writes `c` at `out` and gives the end; `out` has room for four bytes.
char* appendUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The text was written by appendUtf8: no checks needed.
char32_t nextUtf8(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The shift leaves just the lead byte's value bits. For E2 82 AC, extra is 2 and the mask 0x0F,
  // giving 2, then 0x82, then 0x20AC.
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  return c;
}

}  // namespace

// text_ keeps its size as working room, and only textSize_ says how much of it is in use.
// addCell() relies on that size for its quick path.
void TerminalScrollback::beginLine() {
  textSize_ = 0;
  textEnd_ = 0;
  marks_.clear();
  runs_.clear();
  cells_ = 0;
}

void TerminalScrollback::setPen(const Pen& pen) {
  const uint8_t flags = pen.looks;
  // Default colours are stored as 0, so leftover colour values in the pen cannot split a run.
  const QRgb fg = (flags & kLookDefaultFg) ? 0 : pen.fg, bg = (flags & kLookDefaultBg) ? 0 : pen.bg;
  // Pens that differ only in what a saved line does not keep make one run.
  if (!runs_.empty() && runs_.back().flags == flags && runs_.back().fg == fg && runs_.back().bg == bg) return;
  // Run starts and cell counts are 16-bit; cells and pens past 65535 are ignored so that neither
  // wraps.
  if (cells_ >= UINT16_MAX) return;
  runs_.push_back(Run{static_cast<uint16_t>(cells_), flags, fg, bg});
}

void TerminalScrollback::addAnyCell(char32_t ch, const char32_t* marks) {
  if (cells_ >= UINT16_MAX) return;
  const size_t i = cells_++;
  // Makes room for the longest UTF-8 character before writing; from empty, the buffer grows to 256
  // bytes.
  if (textSize_ + 4 > text_.size()) text_.resize(2 * text_.size() + 256);
  if (ch < 0x80) {
    text_[textSize_++] = static_cast<char>(ch);
  } else {
    textSize_ = static_cast<size_t>(appendUtf8(text_.data() + textSize_, ch) - text_.data());
  }
  const bool marked = marks != nullptr && marks[0] != 0;
  // Trailing plain spaces stay beyond textEnd_ and are not saved: "ab" and three spaces keep 2
  // text bytes but 5 cells, so their colours survive. A space with marks does count.
  if (ch != U' ' || marked) textEnd_ = textSize_;
  if (marked) {
    // One entry is index, marks, 0: cell 5 with U+0301 adds 5, 0x301, 0. The index may itself be
    // 0, so readers must take it before looking for the ending 0.
    marks_ += static_cast<char32_t>(i);
    for (int k = 0; k < TerminalCell::kMaxMarks && marks[k] != 0; ++k) marks_ += marks[k];
    marks_ += char32_t{0};
  }
}

bool TerminalScrollback::endLine() {
  Line line;
  line.cells = static_cast<uint16_t>(cells_);
  line.runCount = static_cast<uint16_t>(runs_.size());
  line.markCount = static_cast<uint32_t>(marks_.size());
  line.textBytes = static_cast<uint32_t>(textEnd_);
  const size_t runBytes = runs_.size() * sizeof(Run), markBytes = marks_.size() * sizeof(char32_t);
  const size_t size = runBytes + markBytes + line.textBytes;
  if (size > 0) {
    line.bytes = std::make_unique_for_overwrite<std::byte[]>(size);
    std::byte* at = line.bytes.get();
    if (runBytes > 0) std::memcpy(at, runs_.data(), runBytes);
    if (markBytes > 0) std::memcpy(at + runBytes, marks_.data(), markBytes);
    if (line.textBytes > 0) std::memcpy(at + runBytes + markBytes, text_.data(), line.textBytes);
  }
  lines_.push_back(std::move(line));
  // The new line goes in first, so with a limit of 0 it is itself the one removed.
  if (lines_.size() <= maxLines_) return false;
  lines_.pop_front();
  return true;
}

TerminalLine TerminalScrollback::expand(const Line& line, int width) {
  // A width smaller than the saved line cuts nothing off; the result then has line.cells cells.
  TerminalLine out(std::max<size_t>(line.cells, static_cast<size_t>(std::max(width, 0))));
  const std::byte* at = line.bytes.get();
  const size_t runBytes = line.runCount * sizeof(Run), markBytes = line.markCount * sizeof(char32_t);
  for (size_t r = 0; r < line.runCount; ++r) {
    Run run, next;
    // Copied out with memcpy because the block is a plain byte array holding no Run objects.
    std::memcpy(&run, at + r * sizeof(Run), sizeof(Run));
    size_t end = line.cells;
    if (r + 1 < line.runCount) {
      std::memcpy(&next, at + (r + 1) * sizeof(Run), sizeof(Run));
      // A run stores no length: it reaches to the next run's start, and the last one to the line's
      // end.
      end = next.start;
    }
    for (size_t i = run.start; i < end; ++i) {
      TerminalCell& cell = out[i];
      setTerminalLooks(cell, run.flags);
      cell.fg = run.fg;
      cell.bg = run.bg;
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(at) + runBytes + markBytes, line.textBytes);
  size_t pos = 0;
  // Each decoded character fills one cell, including the NUL of a wide character's right half, so
  // i stays in step with the saved cells.
  for (size_t i = 0; pos < text.size(); ++i) out[i].ch = nextUtf8(text, pos);
  std::u32string marks(line.markCount, 0);
  if (markBytes > 0) std::memcpy(marks.data(), at + runBytes, markBytes);
  for (size_t m = 0; m < marks.size();) {
    TerminalCell& cell = out[marks[m++]];
    // Needs no bound of its own, since addAnyCell() writes at most kMaxMarks marks and then a 0.
    for (size_t k = 0; marks[m] != 0; ++m, ++k) cell.marks[k] = marks[m];
    ++m;
  }
  return out;
}

TerminalLine TerminalScrollback::line(size_t index, int width) const {
  if (index >= lines_.size()) return {};
  return expand(lines_[index], width);
}

TerminalLine TerminalScrollback::popBack(int width) {
  if (lines_.empty()) return {};
  TerminalLine out = expand(lines_.back(), width);
  lines_.pop_back();
  return out;
}

}  // namespace ui
