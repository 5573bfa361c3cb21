#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding required), through libsodium.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zev_common {

std::string base64_encode(std::span<const uint8_t> bytes);

// The decoded bytes, or nothing when the text has a character outside the
// alphabet, wrong padding or anything after the padding.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace zev_common
