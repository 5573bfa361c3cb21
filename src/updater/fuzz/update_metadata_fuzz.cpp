// Update metadata and its signature file as a release server (or someone in
// between) serves them. The first byte picks what is fuzzed: the signature
// file over fixed metadata, or metadata that a test key signed, so the
// metadata reader is reached past the signature check.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/update_metadata.h"
#include "zev_common/base64.h"

namespace {

struct TestKey {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  TestKey() {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES] = {7, 1, 4};
    crypto_sign_seed_keypair(public_key, secret_key, seed);
  }
};

const TestKey& test_key() {
  static const TestKey key;
  return key;
}

std::string signature_file(std::string_view metadata) {
  std::string message(updater::update_metadata_context());
  message.append(metadata);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       test_key().secret_key);
  return R"({"schema_version":1,"algorithm":"ed25519","key_id":"fuzz","signature":")" +
         zev_common::base64_encode(std::span<const uint8_t>(signature, sizeof signature)) + "\"}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  updater::UpdateExpectation expected;
  expected.version = "1.4.2";
  expected.release_id = "1.4.2";
  expected.platform = "linux";
  expected.arch = "x86_64";
  expected.format = "deb";
  expected.package_id = "amberlyn";
  expected.release_prefix = "https://example.invalid/releases/1.4.2/";
  updater::TrustedUpdateKey key{"fuzz", "ed25519", {}};
  std::copy(test_key().public_key, test_key().public_key + 32, key.public_key.begin());
  expected.trusted_keys.push_back(key);
  if (data[0] & 1) {
    (void)updater::verify_update_metadata(text, signature_file(text), expected);
  } else {
    static const std::string metadata =
        R"({"schema_version":1,"app":"corvalis","package_id":"amberlyn","version":"1.4.2","release_id":"1.4.2",)"
        R"("published_at":"","signature_key_id":"fuzz","artifacts":[]})";
    (void)updater::verify_update_metadata(metadata, text, expected);
  }
  return 0;
}
