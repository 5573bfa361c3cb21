#pragma once
// Small UTF-8 helpers for texts that arrive as bytes (files, decrypted values).
#include <cstddef>
#include <string>
#include <string_view>

namespace zev_common {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at `pos`, 0 when the
// bytes there are no complete well-formed sequence.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 bytes of one Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// Number of code points of well-formed UTF-8 text.
std::size_t utf8_char_count(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Well-formed UTF-8 text without its leading and trailing white space
// (every code point with the Unicode White_Space property, not only ASCII).
std::string_view trim_white_space(std::string_view text);

}  // namespace zev_common
