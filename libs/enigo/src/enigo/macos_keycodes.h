#pragma once
// macOS virtual key codes of the named keys and of the ANSI characters that
// do not depend on the keyboard layout.
#include <cstdint>

#include "enigo/input_key.h"

namespace enigo {

// The code of a key that macOS has no key for.
inline constexpr std::uint16_t kNoKeyCode = 0xFFFF;

// Well-known virtual key codes the back end treats specially.
inline constexpr std::uint16_t kVkCommand = 0x37;
inline constexpr std::uint16_t kVkF11 = 0x67;

// The code of a named key (variants 0 to 79); kNoKeyCode for Layout and Raw,
// which need the layout or carry their own code.
std::uint16_t named_key_code(Key key);

// The fixed ANSI code of a character from the apostrophe (39) to z (122);
// kNoKeyCode for characters of that range without one and for any other.
std::uint16_t ansi_key_code(char32_t c);

}  // namespace enigo
