#pragma once
// The lines that scrolled off a terminal's screen, kept compact: the text of a line and runs of
// the attributes it is drawn with, so that a line costs about its text and a line in one colour
// one run, whatever its width.

#include <QRgb>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "models/terminal_cell.h"

namespace ui {

class TerminalScrollback {
 public:
  explicit TerminalScrollback(size_t maxLines) : maxLines_(maxLines) {}

  size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Keeps `cells` without their trailing blanks in default colours. Returns true when the
  // oldest line went to make room.
  bool push(const TerminalLine& cells);
  // Line `index` (0 is the oldest) as cells, at least `width` of them: what push was given,
  // with blanks in default colours after it.
  TerminalLine line(size_t index, int width) const;
  // Takes the newest line out.
  TerminalLine popBack(int width);
  void clear() { lines_.clear(); }

 private:
  // Bits of Run::flags.
  enum : uint8_t {
    kBold = 1,
    kItalic = 2,
    kUnderline = 4,
    kReverse = 8,
    kDefaultFg = 16,
    kDefaultBg = 32
  };
  struct Run {
    uint16_t start = 0;  // first cell
    uint8_t flags = 0;
    QRgb fg = 0;
    QRgb bg = 0;
  };
  struct Line {
    // One character a cell in UTF-8, NUL for the right half of a wide character; the cells past
    // its end are blanks.
    std::string text;
    // The cells with combining marks: the cell's index, its marks, 0; for each such cell.
    std::u32string marks;
    std::vector<Run> runs;
    uint16_t cells = 0;
  };
  Line compact(const TerminalLine& cells);
  static TerminalLine expand(const Line& line, int width);

  size_t maxLines_;
  std::deque<Line> lines_;
  // What compact() builds a line in before it copies each part out at its size.
  std::string text_;
  std::u32string marks_;
  std::vector<Run> runs_;
};

}  // namespace ui
