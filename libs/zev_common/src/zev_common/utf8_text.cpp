/*
 * Validates, repairs, trims, counts and encodes UTF-8 by hand. Validation, lossy conversion and
 * trimming all step through the text with scan, which measures one sequence and says whether it is
 * complete, so they agree on what is well-formed. The functions keep no state, and trimming
 * returns a view into the caller's bytes.
 */
#include "zev_common/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace zev_common {
namespace {

struct Lead {
  std::size_t length;  // 0 for a byte that cannot start a sequence
  uint8_t low, high;   // allowed range of the second byte
};

// The narrowed second-byte ranges reject bad encodings early: E0 and F0 exclude overlong forms, ED
// excludes surrogates and F4 excludes values above U+10FFFF. C0 and C1 could only start overlong
// forms, so they get length 0. ED must be tested before the E1 to EF range that contains it.
Lead lead_of(uint8_t b0) {
  if (b0 < 0x80) return {1, 0, 0};
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2, 0x80, 0xBF};
  if (b0 == 0xE0) return {3, 0xA0, 0xBF};
  if (b0 == 0xED) return {3, 0x80, 0x9F};
  if (b0 >= 0xE1 && b0 <= 0xEF) return {3, 0x80, 0xBF};
  if (b0 == 0xF0) return {4, 0x90, 0xBF};
  if (b0 >= 0xF1 && b0 <= 0xF3) return {4, 0x80, 0xBF};
  if (b0 == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Bytes of the sequence at pos that are well-formed so far: the whole
// sequence when it is complete, else the maximal ill-formed prefix (at least 1).
std::size_t scan(std::string_view s, std::size_t pos, bool& complete) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
  const Lead lead = lead_of(byte(pos));
  complete = false;
  if (lead.length == 0) return 1;
  if (lead.length == 1) {
    complete = true;
    return 1;
  }
  // Only the second byte has a special range; later ones need just the continuation pattern. E2 82
  // 41 stops at n = 2 of 3, so it is incomplete and the next scan starts at 41.
  std::size_t n = 1;
  if (pos + 1 < s.size() && byte(pos + 1) >= lead.low && byte(pos + 1) <= lead.high) {
    n = 2;
    while (n < lead.length && pos + n < s.size() && (byte(pos + n) & 0xC0) == 0x80) ++n;
  }
  complete = n == lead.length;
  return n;
}

// The code point of the well-formed sequence of `length` bytes at pos.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[pos + i]); };
  // Indexed by sequence length; slot 0 is unused. E2 82 AC gives 2, then 0x82, then 0x20AC.
  static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = byte(0) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    bool complete;
    const std::size_t len = scan(text, begin, complete);
    if (!complete || !is_unicode_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to a possible lead byte, but never into the part already
    // trimmed from the front.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    bool complete;
    const std::size_t len = scan(text, start, complete);
    // The sequence must end exactly at end; for 20 80 the scan from the space covers one byte of
    // two, so trimming stops.
    if (!complete || start + len != end || !is_unicode_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Eight ASCII bytes at a time: the common case for message texts.
    if (pos + 8 <= bytes.size()) {
      uint64_t block;
      std::memcpy(&block, bytes.data() + pos, 8);
      // The mask tests the top bit of all eight bytes, so byte order doesn't matter; memcpy
      // permits any alignment.
      if ((block & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    bool complete;
    pos += scan(bytes, pos, complete);
    if (!complete) return false;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
  if (pos >= bytes.size()) return 0;
  bool complete;
  const std::size_t len = scan(bytes, pos, complete);
  return complete ? len : 0;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    bool complete;
    const std::size_t len = scan(bytes, pos, complete);
    if (complete) {
      out.append(bytes.substr(pos, len));
    } else {
      // One replacement stands for the whole ill-formed prefix: E2 82 41 becomes U+FFFD followed
      // by "A". It takes three bytes, so the output can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
    }
    pos += len;
  }
  return out;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Counts the bytes that are not continuations, so 61 E2 82 AC counts as 2.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The caller must pass a valid scalar value, as surrogates and too large values are not rejected.
// U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace zev_common
