/*
 * Builds the escape sequence for one mouse event from a button code and zero-based cell, and
 * returns it for the caller to send.
 */
#include "models/terminal_mouse_report.h"

namespace ui {

QString encodeTerminalMouseReport(TerminalMouseReportMode mode, int code, int col, int row, bool release) {
  // Used by every form but SGR: releasing left with Control held, code 16, gives (16 & 0x1C) | 3 =
  // 19, sent as 51.
  const int b = (release ? ((code & 0x1C) | 3) : code) + 32;
  const int column = col + 1;
  const int line = row + 1;
  switch (mode) {
    case TerminalMouseReportMode::urxvt:
      return QStringLiteral("\x1b[%1;%2;%3M").arg(b).arg(column).arg(line);
    case TerminalMouseReportMode::sgr:
      return QStringLiteral("\x1b[<%1;%2;%3%4").arg(code).arg(column).arg(line).arg(QChar(release ? u'm' : u'M'));
    case TerminalMouseReportMode::normal:
    case TerminalMouseReportMode::utf8: {
      // A coordinate past what the form can carry is sent as NUL.
      const int limit = mode == TerminalMouseReportMode::normal ? 223 : 2015;
      // The limits keep value + 32 within 255 and 2047, the highest code point UTF-8 fits in two
      // bytes.
      auto coordinate = [&](int value) { return value <= limit ? QChar(value + 32) : QChar(0); };
      QString text = QStringLiteral("\x1b[M");
      text += QChar(b);
      text += coordinate(column);
      text += coordinate(line);
      return text;
    }
  }
  return {};
}

}  // namespace ui
