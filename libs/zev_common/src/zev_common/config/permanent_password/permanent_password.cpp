/*
 * Stores, checks and describes the permanent password, which is either the one in Config or, when
 * that is empty, a preset from PRESET_SETTINGS. A new password is hashed with the salt, turned
 * into the inner "00" text, sealed with the machine key and saved with the prefix "01". Hash and
 * salt belong together: they are read in one CONFIG() access, and set_salt refuses to replace a
 * salt that a stored hash depends on.
 */
#include "zev_common/config/permanent_password/permanent_password.h"

#include <sodium.h>

#include "zev_common/base64.h"
#include "zev_common/config/config.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"

namespace zev_common::config {
namespace {

// Whether the new password is the preset one (plain, or hashed with the preset salt).
bool matches_preset(std::string_view password, const std::string& preset,
                    const std::string& preset_salt) {
  // An empty preset salt means that the preset is held as plain text; with a salt it must be an
  // inner hash text, and one that does not parse matches nothing.
  if (preset_salt.empty()) return password == preset;
  auto expected = parse_inner_hash_text(preset);
  if (!expected) return false;
  const PasswordHash actual = hash_permanent_password(password, preset_salt);
  // sodium_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // of the hash matched.
  return sodium_memcmp(actual.data(), expected->data(), actual.size()) == 0;
}

// "01" + Base64 of the sealed inner hash text; nothing when it cannot be made.
std::optional<std::string> hashed_storage(std::string_view password, std::string_view salt) {
  PasswordHash hash = hash_permanent_password(password, salt);
  std::string inner = inner_hash_text(hash);
  // The hash and its text are wiped as soon as they have served, since either one would allow
  // guesses at the password to be tested offline.
  sodium_memzero(hash.data(), hash.size());
  if (inner.size() > kMaxSealedChars) return std::nullopt;
  auto sealed = machine_key_crypt(
      std::span(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()), true);
  sodium_memzero(inner.data(), inner.size());
  if (!sealed) return std::nullopt;
  return "01" + base64_encode(*sealed);
}

// Errs towards "hashed", because set_salt relies on it to protect the salt. A text starting with
// "01" counts even if it cannot be decoded, and so does one that decrypt_versioned_string neither
// opens nor reports as plain.
bool looks_hashed(const std::string& password) {
  if (decode_hashed_password_storage(password)) return true;
  if (password.size() >= 2 && password.starts_with("01")) return true;
  if (password.size() <= 1) return false;
  auto opened = decrypt_versioned_string(password, kCurrentSealVersion);
  return !opened.decrypted && !opened.store_again;
}

}  // namespace

bool store_permanent_password(std::string_view password) {
  if (is_permanent_password_change_disabled()) return false;
  if (!password.empty()) {
    const auto [preset, preset_salt] = get_preset_password_storage();
    if (!preset.empty() && matches_preset(password, preset, preset_salt)) {
      // The preset already applies while nothing is stored, so no copy is made. If another
      // password is stored, the preset one must be written to replace it.
      const bool nothing_stored = CONFIG().read([](const Config& c) { return c.password.empty(); });
      if (nothing_stored) return true;
    }
  }
  return CONFIG().write([&](Config& config) {
    std::string stored;
    if (!password.empty()) {
      // Created in the same write as the hash, so both reach the file through one store_config
      // call.
      if (config.salt.empty()) config.salt = random_string_from(kSaltLength, kSaltAlphabet);
      auto hashed = hashed_storage(password, config.salt);
      if (!hashed) {
        ZEV_ERROR(kLogConfig, "Failed to compute permanent password storage; refusing update");
        return false;
      }
      stored = std::move(*hashed);
    }
    // Each sealing draws a fresh nonce, so even an unchanged password gives a new text and is
    // written. What this test spares is the write when an absent password is removed.
    if (stored != config.password) {
      config.password = std::move(stored);
      store_config(config);
    }
    return true;
  });
}

bool permanent_password_storage_is_usable(std::string_view stored, std::size_t salt_length) {
  if (stored.empty()) return false;
  // A hash cannot be checked without the salt it was made with, so an empty salt makes it
  // unusable.
  if (decode_hashed_password_storage(stored)) return salt_length != 0;
  if (stored.size() >= 2 && stored.starts_with("01")) {
    // An outer layer that opens around something other than a hash is rejected. If the layer does
    // not open, the text goes on to the checks below and passes there, as it does not start with
    // "00".
    if (open_hash_storage_layer(stored).opened) {
      ZEV_ERROR(kLogConfig,
                "Permanent password storage looks current but cannot be decoded as a hash");
      return false;
    }
  }
  auto opened = decrypt_versioned_string(stored, kCurrentSealVersion);
  if (opened.decrypted || opened.store_again || !stored.starts_with("00") || stored.size() == 1) {
    return true;
  }
  ZEV_ERROR(kLogConfig, "Permanent password storage looks encrypted but cannot be decrypted");
  return false;
}

std::pair<std::string, std::string> get_permanent_password_storage() {
  return CONFIG().read([](const Config& c) { return std::pair(c.password, c.salt); });
}

bool permanent_password_is_set() {
  const auto [stored, salt] = get_permanent_password_storage();
  // The preset counts only while nothing is stored; a stored text that is unusable gives false and
  // does not fall back to it.
  if (stored.empty()) return preset_password_exists();
  return permanent_password_storage_is_usable(stored, salt.size());
}

bool preset_password_exists() {
  const auto [preset, preset_salt] = get_preset_password_storage();
  if (preset.empty()) return false;
  // A plain preset needs no further check, while a salted one has to parse as a hash or no
  // password could ever match it.
  if (preset_salt.empty()) return true;
  return parse_inner_hash_text(preset).has_value();
}

bool permanent_password_is_preset() {
  const bool nothing_stored = CONFIG().read([](const Config& c) { return c.password.empty(); });
  return nothing_stored && preset_password_exists();
}

std::pair<std::string, std::string> get_preset_password_storage() {
  return PRESET_SETTINGS().read([](const OptionMap& map) {
    auto value = [&](const char* key) {
      auto it = map.find(key);
      return it == map.end() ? std::string() : it->second;
    };
    return std::pair(value("password"), value("salt"));
  });
}

void set_salt(const std::string& salt) {
  CONFIG().write([&](Config& config) {
    if (salt == config.salt) return;
    if (!config.password.empty() && looks_hashed(config.password)) {
      // The stored hash was computed with the present salt, so a new one would make the right
      // password fail. With no salt present there is nothing to lose, and the new salt is accepted
      // with a warning.
      if (!config.salt.empty()) {
        ZEV_ERROR(kLogConfig, "Refusing to set salt because permanent password is hashed");
        return;
      }
      ZEV_WARN(kLogConfig, "Salt is empty but permanent password is hashed and salt is empty");
    }
    config.salt = salt;
    store_config(config);
  });
}

std::string get_salt() {
  std::string salt = CONFIG().read([](const Config& c) { return c.salt; });
  if (!salt.empty()) return salt;
  salt = random_string_from(kSaltLength, kSaltAlphabet);
  set_salt(salt);
  return salt;
}

std::string random_string_from(std::size_t length, std::string_view alphabet) {
  std::string out;
  if (alphabet.empty()) return out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // randombytes_uniform avoids the bias that a plain modulo would bring. The 32 characters of
    // kSaltAlphabet carry 5 bits each, so a salt of 32 characters holds 160 random bits.
    out += alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))];
  }
  return out;
}

}  // namespace zev_common::config
