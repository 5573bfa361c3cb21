#pragma once
// Bulk search for the bytes that end a plain run inside a JSON string,
// sixteen bytes per step where the processor has 16-byte vectors (always on
// x86-64), else eight bytes per step in a general-purpose register: message
// texts are long runs of ordinary bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zev_common::json {

// The bytes a text writes as a backslash and a letter, with their letters.
// A reader also takes a backslash and a slash for a slash, which nothing writes.
struct ShortEscape {
  char byte;
  char letter;
};
inline constexpr ShortEscape kShortEscapes[] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                                {'\n', 'n'}, {'\r', 'r'},   {'\t', 't'}};

namespace detail {

// The eight-bytes-per-step search from `i`; also the whole search where
// there are no vectors.
inline std::size_t find_string_special_words(const char* p, std::size_t n, std::size_t i, bool stop_at_non_ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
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

#if defined(__SSE2__)
// Bit k set where byte k of `x` is a quotation mark, a backslash or a
// control byte, or, with `stop_at_non_ascii`, a byte from 0x80 up.
inline unsigned special_mask16(__m128i x, bool stop_at_non_ascii) {
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  // Compared as signed bytes, those from 0x80 up are below 0x20 too; else
  // unsigned x <= 0x1F exactly where the unsigned minimum leaves x as it is.
  const __m128i low = stop_at_non_ascii ? _mm_cmplt_epi8(x, _mm_set1_epi8(0x20))
                                        : _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, backslash))));
}
#endif

}  // namespace detail

// Position of the first byte at or after `from` that is a quotation mark, a
// backslash or a control byte, or, with `stop_at_non_ascii`, a byte from
// 0x80 up; text.size() when there is none.
inline std::size_t find_string_special(std::string_view text, std::size_t from, bool stop_at_non_ascii) {
  const std::size_t n = text.size();
  const char* p = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned hit = detail::special_mask16(x, stop_at_non_ascii);
    if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit));
  }
#endif
  return detail::find_string_special_words(p, n, i, stop_at_non_ascii);
}

// As find_string_special, copying the bytes before the position found to
// `out`, which is left just past them. `out` must have room for all of
// `text` from `from`. Each block of sixteen is stored whole before looking
// where the run ends (the bytes stored past it are overwritten by what the
// caller writes next): prose breaks its runs every few dozen bytes, and a
// copy call sized per run costs more there than the scan itself.
inline std::size_t copy_string_run(std::string_view text, std::size_t from, char*& out, bool stop_at_non_ascii) {
  const std::size_t n = text.size();
  const char* p = text.data();
  std::size_t i = from;
  char* w = out;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16, w += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
    const unsigned hit = detail::special_mask16(x, stop_at_non_ascii);
    if (hit != 0) {
      const auto k = static_cast<std::size_t>(std::countr_zero(hit));
      out = w + k;
      return i + k;
    }
  }
#endif
  const std::size_t end = detail::find_string_special_words(p, n, i, stop_at_non_ascii);
  if (end > i) std::memcpy(w, p + i, end - i);
  out = w + (end - i);
  return end;
}

}  // namespace zev_common::json
