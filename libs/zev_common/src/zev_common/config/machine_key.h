#pragma once
// Secrets in the configuration files are sealed with a key that belongs to this
// machine (XSalsa20-Poly1305 secret box), and written as "00" + Base64.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zev_common::config {

// The machine's Ed25519 key pair: 64-byte secret key (seed, then public key), 32-byte public key.
struct KeyPair {
  std::vector<uint8_t> secret_key;
  std::vector<uint8_t> public_key;
  bool operator==(const KeyPair&) const = default;
};

// The process-wide copy of the key pair; its public key is the stand-by
// machine key when the machine identifier is unavailable.
struct KeyPairCache {
  std::mutex lock;
  std::optional<KeyPair> pair;
};
KeyPairCache& KEY_PAIR_CACHE();

// Where the key pair comes from. The pair lives in the configuration record,
// whose file is sealed with this key, so the record lies above this module and
// hands its functions down when the program starts (config.cpp).
struct KeyPairSource {
  // The pair: cached, else from the file, else generated and stored.
  KeyPair (*load_or_create)() = nullptr;
  // The pair the file holds now (empty when it holds none).
  KeyPair (*stored)() = nullptr;
};
void set_key_pair_source(KeyPairSource source);

inline constexpr std::string_view kCurrentSealVersion = "00";
inline constexpr std::size_t kMaxSealedChars = 128;

// The machine identifier's bytes; the key pair's public key when the platform
// cannot tell the identifier. The first call may block for the platform's retries.
std::vector<uint8_t> machine_id_bytes();

// Seals (encrypt = true) in the versioned form 0x01 + nonce + box, or opens the
// versioned or the legacy (zero nonce) form; nothing when it cannot be opened.
std::optional<std::vector<uint8_t>> machine_key_crypt(std::span<const uint8_t> data, bool encrypt);

// "00" + Base64 of the sealed text. The empty text stays empty; a text of more
// than 128 characters gives the empty text; a text that already looks sealed is
// returned unchanged (logged as "Duplicate encryption!").
std::string encrypt_versioned_string(std::string_view text);

struct DecryptedString {
  std::string text;
  bool decrypted = false;    // a sealed value was opened
  bool store_again = false;  // the caller holds plain text that should be written sealed
};
DecryptedString decrypt_versioned_string(std::string_view text, std::string_view current_version);

// Whether a text has the shape of a sealed value: "00" followed by Base64 of more than 15 bytes.
bool looks_sealed(std::string_view text);

// The sealed form of `plain` to write where `stored` is on disk now: `stored`
// itself when it already holds this value, so that an unchanged secret keeps
// its file text although every sealing draws a fresh nonce.
std::string encrypt_or_keep_stored(std::string_view plain, std::string_view stored);

// Forgets the machine identifier, its retry state and the key-pair cache (tests).
void reset_machine_key_state();

}  // namespace zev_common::config
