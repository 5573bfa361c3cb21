/*
 * Computes the salted SHA-256 of a password and converts it to and from the "00" text that the
 * permanent password code seals or compares with a preset.
 */
#include "zev_common/config/password_hash.h"

#include <sodium.h>

#include <algorithm>

#include "zev_common/base64.h"

namespace zev_common::config {

PasswordHash hash_permanent_password(std::string_view password, std::string_view salt) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Password first, then salt: swapping the two updates would change the hashes, and passwords
  // stored earlier would no longer match.
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                            password.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(salt.data()),
                            salt.size());
  PasswordHash hash;
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

std::string inner_hash_text(const PasswordHash& hash) {
  return "00" + base64_encode(hash);
}

std::optional<PasswordHash> parse_inner_hash_text(std::string_view text) {
  if (!text.starts_with("00")) return std::nullopt;
  auto bytes = base64_decode(text.substr(2));
  // The exact size matters for the copy below, which would write past the 32-byte array if more
  // bytes were decoded.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  PasswordHash hash;
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

}  // namespace zev_common::config
