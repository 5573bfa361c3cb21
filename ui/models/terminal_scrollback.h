#pragma once
// The lines that scrolled off a terminal's screen, kept compact: the text of a line and runs of
// the attributes it is drawn with, so that a line costs about its text and a line in one colour
// one run, whatever its width.

#include <QRgb>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "models/terminal_cell.h"

namespace ui {

class TerminalScrollback {
 public:
  // What a cell is drawn with, as TerminalCell holds it.
  struct Pen {
    QRgb fg = 0;
    QRgb bg = 0;
    uint8_t looks = kLookDefaultFg | kLookDefaultBg;  // TerminalLooks bits
  };

  explicit TerminalScrollback(size_t maxLines) : maxLines_(maxLines) {}

  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // A line is given cell by cell, straight from the emulator's own cells: beginLine(); then
  // for each cell in order, setPen() when its pen is not the one before and addCell(); then
  // endLine(), which keeps the line and returns true when the oldest line went to make room.
  // The caller leaves out the trailing blanks in default colours. `ch` is 0 for the right half
  // of a wide character; `marks` holds up to TerminalCell::kMaxMarks combining characters,
  // ended by 0 when fewer, or is null.
  void beginLine();
  void setPen(const Pen& pen);
  void addCell(char32_t ch, const char32_t* marks) {
    // Most cells: ASCII without marks, while the text has room.
    if (ch < 0x80 && marks == nullptr && cells_ < UINT16_MAX && textSize_ < text_.size()) {
      ++cells_;
      text_[textSize_++] = static_cast<char>(ch);
      if (ch != U' ') textEnd_ = textSize_;
      return;
    }
    addAnyCell(ch, marks);
  }
  bool endLine();
  // Line `index` (0 is the oldest) as cells, at least `width` of them: what push was given,
  // with blanks in default colours after it.
  TerminalLine line(size_t index, int width) const;
  // Takes the newest line out.
  TerminalLine popBack(int width);
  void clear() { lines_.clear(); }

 private:
  struct Run {
    uint16_t start = 0;  // first cell
    uint8_t flags = 0;
    QRgb fg = 0;
    QRgb bg = 0;
  };
  // A line's parts in one block, allocated once at its size: the runs, then the marks (for
  // each cell with combining marks: the cell's index, its marks, 0), then the text (one
  // character a cell in UTF-8, NUL for the right half of a wide character; the cells past its
  // end are blanks). A line with no cells has no block.
  struct Line {
    std::unique_ptr<std::byte[]> bytes;
    uint32_t markCount = 0;  // char32_t values
    uint32_t textBytes = 0;
    uint16_t cells = 0;
    uint16_t runCount = 0;
  };
  void addAnyCell(char32_t ch, const char32_t* marks);
  static TerminalLine expand(const Line& line, int width);

  size_t maxLines_;
  std::deque<Line> lines_;
  // The line being built, before endLine() copies it into its block.
  std::string text_;    // its first textSize_ bytes
  size_t textSize_ = 0;
  size_t textEnd_ = 0;  // the text up to its last cell that is not a blank
  std::u32string marks_;
  std::vector<Run> runs_;
  size_t cells_ = 0;
};

}  // namespace ui
