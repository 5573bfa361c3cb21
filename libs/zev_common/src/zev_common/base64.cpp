/*
 * Wraps libsodium's Base64 functions for the standard variant, sizing their output buffers and
 * trimming them to the real length.
 */
#include "zev_common/base64.h"

#include <sodium.h>

namespace zev_common {

std::string base64_encode(std::span<const uint8_t> bytes) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // An upper bound: four characters give at most three bytes, and the extra three cover an
  // incomplete last group.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Given an end pointer, libsodium reports success even when it stops early, so full consumption
  // is tested here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace zev_common
