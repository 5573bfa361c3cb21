#pragma once
// The hash of a permanent password and the text form it takes inside the
// sealed layer of the stored "01" form. Reading the stored form needs these
// in the configuration record itself, below the password's store.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zev_common::config {

using PasswordHash = std::array<uint8_t, 32>;

// SHA-256 of the password's bytes followed by the salt's bytes.
PasswordHash hash_permanent_password(std::string_view password, std::string_view salt);

// "00" + Base64 of the hash (the text inside the sealed layer, 46 characters).
std::string inner_hash_text(const PasswordHash& hash);
// The hash of an inner hash text: "00" + Base64 of exactly 32 bytes; else nothing.
std::optional<PasswordHash> parse_inner_hash_text(std::string_view text);

}  // namespace zev_common::config
