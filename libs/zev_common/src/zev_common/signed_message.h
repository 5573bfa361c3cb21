#pragma once
// Messages signed with an Ed25519 key (signature first, then the message).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zev_common {

// The message inside a signed message, or none when it is too short or its
// signature does not verify under the 32-byte `public_key`.
std::optional<std::vector<uint8_t>> open_signed(std::span<const uint8_t> signed_message,
                                                std::span<const uint8_t, 32> public_key);

}  // namespace zev_common
