/*
 * Seals and opens short secrets with a libsodium secretbox key taken from the machine's ID. The
 * string functions add or strip a version prefix and base64 and hand the bytes to
 * machine_key_crypt, which asks machine_id_bytes for the key material. When the platform yields no
 * ID, the public key of the installed key pair takes its place, and opening tries that key second.
 * The ID and the key pair are cached for the process, each behind its own lock;
 * set_key_pair_source has to run before either fallback can work.
 */
#include "zev_common/config/machine_key.h"

#include <sodium.h>

#include <array>
#include <atomic>

#include "zev_common/base64.h"
#include "zev_common/config/platform.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"

namespace zev_common::config {
namespace {

using MachineKey = std::array<uint8_t, crypto_secretbox_KEYBYTES>;

// fetch_lock guards fetched and is held through the whole first fetch, so other callers wait for
// its outcome; lock guards only value and is held briefly. Where both are held, fetch_lock is the
// outer one.
struct MachineUid {
  std::mutex fetch_lock;
  bool fetched = false;
  std::mutex lock;
  std::optional<std::string> value;
};

MachineUid& MACHINE_UID() {
  static MachineUid cell;
  return cell;
}

std::atomic<int>& uid_failure_messages() {
  static std::atomic<int> count{0};
  return count;
}

constexpr int kMaxUidFailureMessages = 30;

// The first value stored stays for the life of the process.
std::string store_machine_uid(std::string uid) {
  auto& cell = MACHINE_UID();
  std::lock_guard guard(cell.lock);
  if (!cell.value) cell.value = std::move(uid);
  return *cell.value;
}

std::optional<std::string> machine_uid() {
  auto& cell = MACHINE_UID();
  std::lock_guard guard(cell.lock);
  return cell.value;
}

void fetch_machine_uid_with_retries() {
  auto& platform = config_platform();
  std::string user = platform.effective_user_name().value_or("Unknown");
  if (!is_valid_utf8(user)) user = "Unknown";
  while (!user.empty() && user.back() == '\0') user.pop_back();
  // Trailing NULs are cut above because "root" followed by one would fail this comparison. With 50
  // ms after each failure, root pauses for up to 800 ms in total and other users for 400 ms.
  const int attempts = user == "root" ? 16 : 8;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto uid = platform.platform_uuid();
    if (uid) {
      store_machine_uid(std::move(*uid));
      return;
    }
    ZEV_ERROR(kLogConfig, "Failed to get machine uid in macOS retry #{}: {}", attempt,
              uid.error().message);
    platform.sleep_for(std::chrono::milliseconds(50));
  }
}

// Fits an ID of any length to the 32-byte key: a 36-byte ID gives its first 32 bytes, a 10-byte
// one is followed by 22 zeros. Changing this would make existing sealed values unreadable.
MachineKey key_from(std::span<const uint8_t> bytes) {
  MachineKey key{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
  return key;
}

std::optional<std::vector<uint8_t>> open_box(const MachineKey& key, std::span<const uint8_t> box,
                                             const uint8_t* nonce) {
  // Without this check the subtraction below would wrap around for a box shorter than its 16-byte
  // tag.
  if (box.size() < crypto_secretbox_MACBYTES) return std::nullopt;
  std::vector<uint8_t> plain(box.size() - crypto_secretbox_MACBYTES);
  if (crypto_secretbox_open_easy(plain.data(), box.data(), box.size(), nonce, key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

// Steps 1 and 2 of opening: the versioned form, then the legacy form.
std::optional<std::vector<uint8_t>> open_with(const MachineKey& key,
                                              std::span<const uint8_t> data) {
  constexpr std::size_t kNonce = crypto_secretbox_NONCEBYTES;
  // The versioned form is one marker byte, a 24-byte nonce and a box of at least 16 bytes, hence
  // 41 or more. A legacy box may begin with 0x01 by chance, so a failed attempt goes on to the
  // legacy form.
  if (data.size() > 40 && data[0] == 0x01) {
    if (auto plain = open_box(key, data.subspan(1 + kNonce), data.data() + 1)) return plain;
  }
  const std::array<uint8_t, kNonce> zero_nonce{};
  return open_box(key, data, zero_nonce.data());
}

struct InstalledKeyPairSource {
  std::atomic<KeyPair (*)()> load_or_create{nullptr};
  std::atomic<KeyPair (*)()> stored{nullptr};
};

InstalledKeyPairSource& key_pair_source() {
  static InstalledKeyPairSource source;
  return source;
}

std::optional<KeyPair> stand_by_pair() {
  auto& cache = KEY_PAIR_CACHE();
  std::lock_guard guard(cache.lock);
  if (!cache.pair) {
    if (auto stored = key_pair_source().stored.load()) {
      KeyPair on_disk = stored();
      // A pair without a secret key is not cached, so the next call asks the source again.
      if (!on_disk.secret_key.empty()) cache.pair = std::move(on_disk);
    }
  }
  return cache.pair;
}

// Seals without the looks-sealed check; the 128-character limit still applies.
std::string seal_versioned(std::string_view text) {
  if (text.empty()) return {};
  // The limit counts characters, not bytes; a text above it gives an empty string.
  if (utf8_char_count(text) > kMaxSealedChars) return {};
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  auto sealed = machine_key_crypt(bytes, true);
  if (!sealed) return std::string(text);
  return std::string(kCurrentSealVersion) + base64_encode(*sealed);
}

}  // namespace

KeyPairCache& KEY_PAIR_CACHE() {
  static KeyPairCache cache;
  return cache;
}

// A null pointer switches the matching fallback off. The two pointers are stored one after the
// other, not as a unit.
void set_key_pair_source(KeyPairSource source) {
  key_pair_source().load_or_create.store(source.load_or_create);
  key_pair_source().stored.store(source.stored);
}

std::vector<uint8_t> machine_id_bytes() {
  auto& cell = MACHINE_UID();
  {
    std::lock_guard guard(cell.fetch_lock);
    if (!cell.fetched) {
      // Set before the fetch, so the retry loop runs once even if every attempt fails; later calls
      // make only the single attempt below.
      cell.fetched = true;
      fetch_machine_uid_with_retries();
    }
  }
  auto to_bytes = [](const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  if (auto uid = machine_uid()) return to_bytes(*uid);
  auto uid = config_platform().platform_uuid();
  if (uid) return to_bytes(store_machine_uid(std::move(*uid)));
  if (uid_failure_messages().fetch_add(1) < kMaxUidFailureMessages) {
    ZEV_ERROR(kLogConfig, "Failed to get machine uid: {}", uid.error().message);
  }
  // The public key is not stored as the machine ID, so a later call can still pick up the real
  // one. Values sealed in the meantime are then opened through stand_by_pair.
  auto load_or_create = key_pair_source().load_or_create.load();
  return load_or_create ? load_or_create().public_key : std::vector<uint8_t>{};
}

std::optional<std::vector<uint8_t>> machine_key_crypt(std::span<const uint8_t> data, bool encrypt) {
  const std::vector<uint8_t> id_bytes = machine_id_bytes();
  MachineKey key = key_from(id_bytes);
  if (encrypt) {
    // A 5-byte text gives 1 + 24 + 16 + 5 = 46 bytes. The nonce is random, so sealing the same
    // text twice gives different results.
    std::vector<uint8_t> out(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                             data.size());
    out[0] = 0x01;
    randombytes_buf(out.data() + 1, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + 1 + crypto_secretbox_NONCEBYTES, data.data(), data.size(),
                          out.data() + 1, key.data());
    sodium_memzero(key.data(), key.size());
    return out;
  }
  auto plain = open_with(key, data);
  sodium_memzero(key.data(), key.size());
  if (plain) return plain;

  auto pair = stand_by_pair();
  if (!pair) return std::nullopt;
  if (pair->public_key == id_bytes) return std::nullopt;  // already tried with this key
  MachineKey stand_by = key_from(pair->public_key);
  plain = open_with(stand_by, data);
  sodium_memzero(stand_by.data(), stand_by.size());
  // The pair is a copy, so wiping it leaves the cached one usable.
  sodium_memzero(pair->secret_key.data(), pair->secret_key.size());
  return plain;
}

// Judges the form only and tries no key: the prefix must be followed by base64 of at least 16
// bytes, the size of a bare tag.
bool looks_sealed(std::string_view text) {
  if (text.size() <= 2 || !text.starts_with(kCurrentSealVersion)) return false;
  auto decoded = base64_decode(text.substr(2));
  return decoded && decoded->size() > 15;
}

std::string encrypt_versioned_string(std::string_view text) {
  if (looks_sealed(text)) {
    ZEV_ERROR(kLogConfig, "Duplicate encryption!");
    return std::string(text);
  }
  return seal_versioned(text);
}

DecryptedString decrypt_versioned_string(std::string_view text, std::string_view current_version) {
  if (text.size() > 2 && text.starts_with("00")) {
    if (auto bytes = base64_decode(text.substr(2))) {
      if (auto plain = machine_key_crypt(*bytes, false)) {
        std::string_view raw(reinterpret_cast<const char*>(plain->data()), plain->size());
        DecryptedString out{utf8_lossy(raw), true, current_version != "00"};
        // The text in out was built from this buffer through raw, so the wipe has to come after
        // it.
        sodium_memzero(plain->data(), plain->size());
        return out;
      }
    }
  }
  if (text.empty()) return {};
  // A value that looks sealed but did not open is returned as it stands with both flags false;
  // ordinary plain text sets the last one.
  return {std::string(text), false, !looks_sealed(text)};
}

std::string encrypt_or_keep_stored(std::string_view plain, std::string_view stored) {
  auto opened = decrypt_versioned_string(stored, kCurrentSealVersion);
  // Sealing again would change the stored text through its new nonce, so an unchanged secret keeps
  // its present form.
  if (opened.decrypted && opened.text == plain) return std::string(stored);
  // A sealed value that this machine cannot open travels back unchanged.
  if (!plain.empty() && plain == stored && looks_sealed(plain)) return std::string(stored);
  // Anything else is a plain secret, sealed even when it merely looks sealed,
  // so that such a value never reaches the file in clear.
  return seal_versioned(plain);
}

void reset_machine_key_state() {
  auto& cell = MACHINE_UID();
  {
    // Both locks are taken together, so no fetch is under way while the ID is forgotten. The
    // installed key pair source stays.
    std::scoped_lock guard(cell.fetch_lock, cell.lock);
    cell.fetched = false;
    cell.value.reset();
  }
  uid_failure_messages() = 0;
  auto& cache = KEY_PAIR_CACHE();
  std::lock_guard guard(cache.lock);
  cache.pair.reset();
}

}  // namespace zev_common::config
