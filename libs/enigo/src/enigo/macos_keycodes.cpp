#include "enigo/macos_keycodes.h"

#include <array>

namespace enigo {

namespace {

constexpr std::uint16_t N = kNoKeyCode;

// Indexed by the key's position; the platform's kVK_ codes.
constexpr std::array<std::uint16_t, 80> kNamedCodes{
    0x3A, 0x33, 0x39, 0x37, 0x3B, 0x75, 0x7D, 0x77, 0x35,              // Alt .. Escape
    0x7A, 0x6D, 0x67, 0x6F, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65,  // F1, F10, F11, F12, F2 .. F9
    0x73, 0x7B, 0x37, 0x3A, 0x79, 0x74, 0x24, 0x7C, 0x38, 0x31, 0x37,  // Home .. Super
    0x30, 0x7E, 0x37,                                                  // Tab, UpArrow, Windows
    0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C,        // Numpad0 .. Numpad9
    N, 0x47, N, N, N, N, N, N, N, N, N, N, N,                          // Cancel .. Execute
    0x69, N, 0x72, N, N,                                               // Snapshot .. Separator
    0x48, 0x49, 0x4A, N, 0x47, 0x36, N,                                // VolumeUp .. Apps
    0x43, 0x45, 0x4E, 0x41, 0x4B, 0x51, 0x4C,                          // Multiply .. NumpadEnter
    0x3C, 0x3E, 0x3D};                                                 // RightShift .. RightAlt

// Characters 39 (apostrophe) to 122 (z).
constexpr std::array<std::uint16_t, 122 - 39 + 1> kAnsiCodes{
    0x27,                                      // '
    N, N, N, N,                                // ( ) * +
    0x2B, 0x1B, 0x2F, 0x2C,                    // , - . /
    0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19,  // 0 .. 9
    N, 0x29, N, 0x18, N, N, N,                 // : ; < = > ? @
    N, N, N, N, N, N, N, N, N, N, N, N, N,     // A .. M
    N, N, N, N, N, N, N, N, N, N, N, N, N,     // N .. Z
    0x21, 0x2A, 0x1E, N, N, 0x32,              // [ \ ] ^ _ `
    0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22, 0x26, 0x28, 0x25, 0x2E,  // a .. m
    0x2D, 0x1F, 0x23, 0x0C, 0x0F, 0x01, 0x11, 0x20, 0x09, 0x0D, 0x07, 0x10, 0x06};       // n .. z

}  // namespace

std::uint16_t named_key_code(Key key) {
  const auto index = static_cast<std::size_t>(key);
  return index < kNamedCodes.size() ? kNamedCodes[index] : kNoKeyCode;
}

std::uint16_t ansi_key_code(char32_t c) {
  if (c < 39 || c > 122) return kNoKeyCode;
  return kAnsiCodes[c - 39];
}

}  // namespace enigo
