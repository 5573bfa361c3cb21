/*
 * Keeps a one-time password in process memory and works out which permanent-password hash applies.
 * The one-time password sits in one lock-guarded cell: reading fills it on first use, updating
 * replaces it and resetting empties it. Permanent passwords come from the stored text first and
 * from the preset only when nothing is stored. The check for whether a new password would change
 * anything reuses that resolution with an empty stored text, so it compares against the preset
 * alone.
 */
#include "zev_common/password_security/password_security.h"

#include <sodium.h>

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "zev_common/config/config.h"
#include "zev_common/config/options.h"
#include "zev_common/config/settings_maps.h"

namespace zev_common::password_security {
namespace {

struct TemporaryPassword {
  std::shared_mutex lock;
  // Empty until the first read or update, and again after a reset.
  std::optional<std::string> value;
};

TemporaryPassword& TEMPORARY_PASSWORD() {
  static TemporaryPassword cell;
  return cell;
}

}  // namespace

// Any length option other than "10" or "8", an empty one included, gives 6 characters; "12" does
// too.
std::string generate_temporary_password() {
  const std::string length_option = config::get_option("temporary-password-length");
  const std::size_t length = length_option == "10" ? 10 : length_option == "8" ? 8 : 6;
  const bool numeric = config::get_option("allow-numeric-one-time-password") == "Y";
  return config::random_string_from(length, numeric ? kDigitsOnly : kLettersAndDigits);
}

// The password is made before the lock is taken, so readers wait only for the assignment.
void update_temporary_password() {
  std::string fresh = generate_temporary_password();
  auto& cell = TEMPORARY_PASSWORD();
  std::unique_lock guard(cell.lock);
  cell.value = std::move(fresh);
}

std::string get_temporary_password() {
  auto& cell = TEMPORARY_PASSWORD();
  {
    std::shared_lock guard(cell.lock);
    if (cell.value) return *cell.value;
  }
  // Generated outside the lock, so two threads may both get here. The second check under the
  // exclusive lock keeps the first value stored, and both callers return that one.
  std::string fresh = generate_temporary_password();
  std::unique_lock guard(cell.lock);
  if (!cell.value) cell.value = std::move(fresh);
  return *cell.value;
}

void reset_temporary_password() {
  auto& cell = TEMPORARY_PASSWORD();
  std::unique_lock guard(cell.lock);
  cell.value.reset();
}

bool hide_cm_enabled() {
  return config::get_option("approve-mode") == "password" &&
         config::get_option("verification-method") == "use-permanent-password" &&
         config::get_option("allow-hide-cm") == "Y";
}

// Only the salt's length enters the check, not its content.
bool permanent_password_storage_is_valid(std::string_view stored, std::string_view salt) {
  return config::permanent_password_storage_is_usable(stored, salt.size());
}

std::optional<std::vector<uint8_t>> hash_from_password_storage(std::string_view stored) {
  return config::decode_hashed_password_storage(stored);
}

PermanentPasswordHash resolve_permanent_password_hash(std::string stored, std::string salt,
                                                      bool decrypt_legacy) {
  PermanentPasswordHash out;
  out.salt = salt;
  if (decrypt_legacy && stored.size() >= 2 && stored.starts_with("00")) {
    auto opened = config::decrypt_versioned_string(stored, config::kCurrentSealVersion);
    // A text that does not open stays as it is and goes through the checks below.
    if (opened.decrypted) stored = std::move(opened.text);
  }
  if (!stored.empty()) {
    // An unusable stored text gives "not present"; it does not fall back to the preset.
    if (!permanent_password_storage_is_valid(stored, salt)) return out;
    if (auto hash = hash_from_password_storage(stored)) {
      out.present = true;
      std::copy(hash->begin(), hash->end(), out.hash.begin());
    } else {
      out.present = true;
      // A usable text that holds no decodable hash is taken as the password itself and hashed with
      // the given salt.
      out.hash = config::hash_permanent_password(stored, salt);
    }
    sodium_memzero(stored.data(), stored.size());
    return out;
  }
  const auto [preset, preset_salt] = get_preset_password_and_salt();
  if (preset.empty()) return out;
  // Without a salt of its own the preset is a plain password, hashed with the caller's salt. With
  // one, it must parse as a hash, and the result carries the preset's salt instead.
  if (preset_salt.empty()) {
    out.present = true;
    out.hash = config::hash_permanent_password(preset, salt);
    return out;
  }
  if (auto hash = config::parse_inner_hash_text(preset)) {
    out.present = true;
    out.hash = *hash;
    out.salt = preset_salt;
  }
  return out;
}

bool permanent_password_would_change(std::string_view new_password) {
  if (config::is_permanent_password_change_disabled()) return false;
  auto [stored, salt] = config::get_permanent_password_storage();
  if (new_password.empty()) return !stored.empty();
  // With something stored, any non-empty password counts as a change, without comparing the two.
  if (!stored.empty()) return true;
  const auto resolved = resolve_permanent_password_hash("", salt, false);
  if (!resolved.present) return true;
  // Uses the resolved salt, which may be the preset's; hashing with the stored salt could make
  // equal passwords look different.
  const auto candidate = config::hash_permanent_password(new_password, resolved.salt);
  return sodium_memcmp(candidate.data(), resolved.hash.data(), candidate.size()) != 0;
}

}  // namespace zev_common::password_security
