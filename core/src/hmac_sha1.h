#pragma once
// HMAC-SHA1 for the time-based sign-in codes. It lives here so that the core
// does not load a whole crypto library at start-up for one digest.

#include <array>
#include <cstdint>
#include <span>

namespace corvalis_core {

using Sha1Digest = std::array<uint8_t, 20>;

Sha1Digest sha1(std::span<const uint8_t> data);
Sha1Digest hmac_sha1(std::span<const uint8_t> key, std::span<const uint8_t> message);

}  // namespace corvalis_core
