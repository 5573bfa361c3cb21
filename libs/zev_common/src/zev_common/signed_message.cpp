/*
 * Verifies a signed message with libsodium and returns a copy of the bytes behind the signature.
 */
#include "zev_common/signed_message.h"

#include <sodium.h>

namespace zev_common {

static_assert(crypto_sign_PUBLICKEYBYTES == 32);

std::optional<std::vector<uint8_t>> open_signed(std::span<const uint8_t> signed_message,
                                                std::span<const uint8_t, 32> public_key) {
  static const int sodium_ready = sodium_init();
  // Checking the size first keeps the subtraction below from wrapping around; an input of exactly
  // crypto_sign_BYTES passes and leaves an empty buffer.
  if (sodium_ready < 0 || signed_message.size() < crypto_sign_BYTES) return std::nullopt;
  std::vector<uint8_t> opened(signed_message.size() - crypto_sign_BYTES);
  unsigned long long opened_size = 0;
  if (crypto_sign_open(opened.data(), &opened_size, signed_message.data(), signed_message.size(),
                       public_key.data()) != 0) {
    return std::nullopt;
  }
  opened.resize(static_cast<size_t>(opened_size));
  return opened;
}

}  // namespace zev_common
