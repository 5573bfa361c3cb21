/*
 * Makes throwaway Ed25519 keys and the JSON of a release, so that tests can sign their own files
 * at run time. The metadata is turned into text first, because a signature covers its exact bytes;
 * the signature file is then built from that same text, and trusted() gives the verifier the
 * matching public key. A test that reformats the metadata after signing therefore breaks the
 * signature.
 */
#pragma once
// Update-signing keys made by the tests, and the release files they sign.
#include <sodium.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "updater/update_metadata.h"
#include "zev_common/base64.h"

namespace updater::testing {

struct TestSigner {
  explicit TestSigner(std::string id = "test-key") : key_id(std::move(id)) {
    // sodium_init() returns 1 when the library is already set up, so a second signer in one
    // process is fine and just a negative result is fatal.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }
  TrustedUpdateKey trusted() const { return {key_id, "ed25519", public_key}; }
  // The raw signature over the context followed by `metadata`.
  std::vector<uint8_t> sign_raw(std::string_view metadata, bool with_context = true) const {
    // Without the context the result is still a valid Ed25519 signature, but of a different
    // message, which a verifier that prepends the context must refuse.
    std::string message = with_context ? std::string(update_metadata_context()) : std::string();
    message.append(metadata);
    std::vector<uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key.data());
    return signature;
  }
  nlohmann::ordered_json signature_file(std::string_view metadata, bool with_context = true) const {
    return {{"schema_version", 1},
            {"algorithm", "ed25519"},
            {"key_id", key_id},
            {"signature", zev_common::base64_encode(sign_raw(metadata, with_context))}};
  }

  std::string key_id;
  std::array<uint8_t, 32> public_key{};
  std::array<uint8_t, 64> secret_key{};
};

inline nlohmann::ordered_json artifact_json(std::string url, std::string file_name, uint64_t size,
                                            std::string sha256, std::string platform = "macos") {
  // ordered_json keeps members in the order written here, so equal arguments dump to equal text.
  return {{"platform", std::move(platform)}, {"arch", "aarch64"},  {"format", "dmg"},
          {"url", std::move(url)},           {"file_name", std::move(file_name)},
          {"size", size},                    {"sha256", std::move(sha256)}};
}

inline nlohmann::ordered_json metadata_json(const std::string& key_id, const std::string& release_id,
                                            const std::string& version, nlohmann::ordered_json artifacts) {
  return {{"schema_version", 1},       {"app", "corvalis"},       {"package_id", "corvalis"},
          {"version", version},        {"release_id", release_id}, {"published_at", "2026-12-01T00:00:00Z"},
          {"signature_key_id", key_id}, {"artifacts", std::move(artifacts)}};
}

inline std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Two hex digits for each of the 32 bytes and a closing zero: 65 characters.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
  return hex;
}

}  // namespace updater::testing
