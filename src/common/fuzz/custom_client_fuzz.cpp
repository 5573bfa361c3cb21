// The custom-client settings file: its text as it lies in the bundle, and the
// JSON inside a correctly signed file (signed here with a key of the fuzz
// target's own, so that the reader behind the signature check is reached).
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/custom_client.h"
#include "zev_common/base64.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"

namespace {

struct SigningKey {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  SigningKey() {
    if (sodium_init() < 0) __builtin_trap();
    unsigned char seed[crypto_sign_SEEDBYTES] = {1, 2, 3};
    crypto_sign_seed_keypair(public_key, secret_key, seed);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SigningKey key;
  common::CustomClientSettings settings;
  settings.executable = "/nonexistent/fuzz";
  settings.public_key = zev_common::base64_encode(std::span(key.public_key, sizeof key.public_key));

  common::apply_custom_client_config(std::string_view(reinterpret_cast<const char*>(data), size), settings);

  std::vector<std::uint8_t> signed_message(size + crypto_sign_BYTES);
  unsigned long long length = 0;
  crypto_sign(signed_message.data(), &length, data, size, key.secret_key);
  signed_message.resize(length);
  common::apply_custom_client_config(zev_common::base64_encode(signed_message), settings);

  zev_common::config::reset_settings_maps();
  zev_common::config::set_app_name(std::string(zev_common::config::kBuiltinAppName));
  return 0;
}
