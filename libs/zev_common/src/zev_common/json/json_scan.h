#pragma once
// Bulk search for the bytes that end a plain run inside a JSON string, eight
// bytes per step: message texts are long runs of ordinary bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zev_common::json {

// Position of the first byte at or after `from` that is a quotation mark, a
// backslash or a control byte, or, with `stop_at_non_ascii`, a byte from
// 0x80 up; text.size() when there is none.
inline std::size_t find_string_special(std::string_view text, std::size_t from, bool stop_at_non_ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::size_t n = text.size();
  const char* p = text.data();
  std::size_t i = from;
  const std::uint64_t non_ascii_mask = stop_at_non_ascii ? kHigh : 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    // Each term flags its lowest matching byte exactly (a borrow only runs
    // upwards from a true match), so the lowest flag of all is a true match.
    const std::uint64_t control = (x - kOnes * 0x20) & ~x & kHigh;
    const std::uint64_t q = x ^ (kOnes * '"');
    const std::uint64_t quote = (q - kOnes) & ~q & kHigh;
    const std::uint64_t b = x ^ (kOnes * '\\');
    const std::uint64_t backslash = (b - kOnes) & ~b & kHigh;
    const std::uint64_t hit = control | quote | backslash | (x & non_ascii_mask);
    if (hit != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
      } else {
        break;  // the byte loop below finds it
      }
    }
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\' || (stop_at_non_ascii && c >= 0x80)) return i;
  }
  return n;
}

}  // namespace zev_common::json
