/*
 * Holds compile-time colour constants with alpha in the top byte, then red, green and blue; inline
 * constexpr lets many sources include them without clashing definitions.
 */
#pragma once
// The published Material Design palette colours the themes and the tag
// colours are defined by, as 32-bit ARGB values.

#include <QRgb>

namespace ui::material {

inline constexpr QRgb red = 0xFFF44336;
inline constexpr QRgb green = 0xFF4CAF50;
inline constexpr QRgb greenAccent = 0xFF69F0AE;
inline constexpr QRgb blue = 0xFF2196F3;
inline constexpr QRgb orange = 0xFFFF9800;
inline constexpr QRgb purple = 0xFF9C27B0;
inline constexpr QRgb grey = 0xFF9E9E9E;  // grey 500
inline constexpr QRgb grey100 = 0xFFF5F5F5;
inline constexpr QRgb grey300 = 0xFFE0E0E0;
inline constexpr QRgb grey700 = 0xFF616161;
inline constexpr QRgb grey800 = 0xFF424242;
inline constexpr QRgb grey900 = 0xFF212121;
inline constexpr QRgb cyan = 0xFF00BCD4;
inline constexpr QRgb lime = 0xFFCDDC39;
inline constexpr QRgb teal = 0xFF009688;
inline constexpr QRgb pink200 = 0xFFF48FB1;
inline constexpr QRgb indigo = 0xFF3F51B5;
inline constexpr QRgb brown = 0xFF795548;
inline constexpr QRgb yellow = 0xFFFFEB3B;

// The number in a name is the opacity in percent, carried by the alpha byte: black26 has 0x42,
// which is 66 of 255, about 26%.
inline constexpr QRgb black = 0xFF000000;
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black26 = 0x42000000;
inline constexpr QRgb black38 = 0x61000000;
inline constexpr QRgb black87 = 0xDD000000;
inline constexpr QRgb white10 = 0x1AFFFFFF;
inline constexpr QRgb white12 = 0x1FFFFFFF;
inline constexpr QRgb white24 = 0x3DFFFFFF;
// 0x62 is 98 of 255, one step above the 0x61 of black38, so the alpha of one cannot be taken from
// the other.
inline constexpr QRgb white38 = 0x62FFFFFF;
inline constexpr QRgb white54 = 0x8AFFFFFF;
inline constexpr QRgb white70 = 0xB3FFFFFF;

}  // namespace ui::material
