#pragma once
// One cell of a terminal's screen or saved lines, as the view draws it.

#include <QRgb>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace ui {

struct TerminalCell {
  static constexpr int kMaxMarks = 5;
  char32_t ch = U' ';  // 0 for the right half of a wide character
  // The combining characters written over `ch`, in order; 0 after the last.
  std::array<char32_t, kMaxMarks> marks{};
  QRgb fg = 0;
  QRgb bg = 0;
  bool defaultFg = true;
  bool defaultBg = true;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool reverse = false;

  // The character with its combining marks; empty for the right half of a wide character.
  QString text() const {
    if (ch == 0) return {};
    char32_t chars[1 + kMaxMarks];
    qsizetype count = 0;
    chars[count++] = ch;
    for (char32_t mark : marks) {
      if (mark == 0) break;
      chars[count++] = mark;
    }
    return QString::fromUcs4(chars, count);
  }
};
using TerminalLine = std::vector<TerminalCell>;

// A cell's looks as bits, as the screen's pens and the saved lines' runs keep them.
enum TerminalLooks : uint8_t {
  kLookBold = 1,
  kLookItalic = 2,
  kLookUnderline = 4,
  kLookReverse = 8,
  kLookDefaultFg = 16,
  kLookDefaultBg = 32,
};

inline uint8_t terminalLooksOf(const TerminalCell& cell) {
  return static_cast<uint8_t>((cell.bold ? kLookBold : 0) | (cell.italic ? kLookItalic : 0) |
                              (cell.underline ? kLookUnderline : 0) | (cell.reverse ? kLookReverse : 0) |
                              (cell.defaultFg ? kLookDefaultFg : 0) | (cell.defaultBg ? kLookDefaultBg : 0));
}

inline void setTerminalLooks(TerminalCell& cell, uint8_t looks) {
  cell.bold = looks & kLookBold;
  cell.italic = looks & kLookItalic;
  cell.underline = looks & kLookUnderline;
  cell.reverse = looks & kLookReverse;
  cell.defaultFg = looks & kLookDefaultFg;
  cell.defaultBg = looks & kLookDefaultBg;
}

}  // namespace ui
