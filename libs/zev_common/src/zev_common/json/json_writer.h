#pragma once
// Compact JSON output of the service: no whitespace anywhere, texts escaped
// only where JSON demands it, integers in plain decimal.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zev_common::json {

// A JSON string: `"` and `\` escaped, \b \f \n \r \t as short escapes, other
// control characters as \u00xx; every other byte copied unchanged.
void write_text(std::string& out, std::string_view text);
void write_int(std::string& out, std::int64_t value);
void write_uint(std::string& out, std::uint64_t value);
void write_bool(std::string& out, bool value);
// The shortest decimal that reads back to the same 32-bit value; null when the
// value is infinite or not a number.
void write_f32(std::string& out, float value);
// `[` the bytes in decimal separated by `,` `]`.
void write_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace zev_common::json
