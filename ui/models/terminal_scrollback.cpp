#include "models/terminal_scrollback.h"

#include <algorithm>

namespace ui {

namespace {

bool blankDefault(const TerminalCell& cell) {
  return cell.ch == U' ' && cell.marks[0] == 0 && cell.defaultBg && !cell.reverse &&
         !cell.underline;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text was written by appendUtf8: no checks needed.
char32_t nextUtf8(const std::string& text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  return c;
}

}  // namespace

TerminalScrollback::Line TerminalScrollback::compact(const TerminalLine& cells) {
  size_t kept = std::min<size_t>(cells.size(), UINT16_MAX);
  while (kept > 0 && blankDefault(cells[kept - 1])) --kept;
  size_t textCells = kept;
  while (textCells > 0 && cells[textCells - 1].ch == U' ' && cells[textCells - 1].marks[0] == 0)
    --textCells;
  text_.clear();
  marks_.clear();
  runs_.clear();
  for (size_t i = 0; i < kept; ++i) {
    const TerminalCell& cell = cells[i];
    if (i < textCells) appendUtf8(text_, cell.ch);
    if (cell.marks[0] != 0) {
      marks_ += static_cast<char32_t>(i);
      for (char32_t mark : cell.marks) {
        if (mark == 0) break;
        marks_ += mark;
      }
      marks_ += char32_t{0};
    }
    const auto flags =
        static_cast<uint8_t>((cell.bold ? kBold : 0) | (cell.italic ? kItalic : 0) |
                             (cell.underline ? kUnderline : 0) | (cell.reverse ? kReverse : 0) |
                             (cell.defaultFg ? kDefaultFg : 0) | (cell.defaultBg ? kDefaultBg : 0));
    const QRgb fg = cell.defaultFg ? 0 : cell.fg, bg = cell.defaultBg ? 0 : cell.bg;
    if (!runs_.empty() && runs_.back().flags == flags && runs_.back().fg == fg &&
        runs_.back().bg == bg)
      continue;
    runs_.push_back(Run{static_cast<uint16_t>(i), flags, fg, bg});
  }
  Line line;
  line.cells = static_cast<uint16_t>(kept);
  line.text = text_;
  line.marks = marks_;
  line.runs.assign(runs_.begin(), runs_.end());
  return line;
}

TerminalLine TerminalScrollback::expand(const Line& line, int width) {
  TerminalLine out(std::max<size_t>(line.cells, static_cast<size_t>(std::max(width, 0))));
  for (size_t r = 0; r < line.runs.size(); ++r) {
    const Run& run = line.runs[r];
    const size_t end = r + 1 < line.runs.size() ? line.runs[r + 1].start : line.cells;
    for (size_t i = run.start; i < end; ++i) {
      TerminalCell& cell = out[i];
      cell.bold = run.flags & kBold;
      cell.italic = run.flags & kItalic;
      cell.underline = run.flags & kUnderline;
      cell.reverse = run.flags & kReverse;
      cell.defaultFg = run.flags & kDefaultFg;
      cell.defaultBg = run.flags & kDefaultBg;
      cell.fg = run.fg;
      cell.bg = run.bg;
    }
  }
  size_t at = 0;
  for (size_t i = 0; at < line.text.size(); ++i) out[i].ch = nextUtf8(line.text, at);
  for (size_t m = 0; m < line.marks.size();) {
    TerminalCell& cell = out[line.marks[m++]];
    for (size_t k = 0; line.marks[m] != 0; ++m, ++k) cell.marks[k] = line.marks[m];
    ++m;
  }
  return out;
}

bool TerminalScrollback::push(const TerminalLine& cells) {
  lines_.push_back(compact(cells));
  if (lines_.size() <= maxLines_) return false;
  lines_.pop_front();
  return true;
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
