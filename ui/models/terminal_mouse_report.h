#pragma once
// The text of one mouse report as the peer asked for it (normal, UTF-8, SGR or urxvt form).

#include <QString>

#include "models/terminal_output_filter.h"

namespace ui {

// Button and modifier bits of a report.
namespace mouse_code {
inline constexpr int kLeft = 0, kMiddle = 1, kRight = 2;
inline constexpr int kShift = 4, kAlt = 8, kControl = 16, kMotion = 32;
inline constexpr int kWheelUp = 64, kWheelDown = 65;
}  // namespace mouse_code

// `col` and `row` are zero-based. A release keeps the modifier bits and names button 3, except
// in SGR, which keeps the code and ends with "m".
QString encodeTerminalMouseReport(TerminalMouseReportMode mode, int code, int col, int row, bool release = false);

}  // namespace ui
