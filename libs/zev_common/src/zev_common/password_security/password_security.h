#pragma once
// The one-time password, and the permanent-password hash in effect (stored or
// preset) as the service core checks it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zev_common/config/permanent_password/permanent_password.h"

namespace zev_common::password_security {

// The digits 2 to 9 and the lower-case letters without "l" and "o".
inline constexpr std::string_view kLettersAndDigits = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::string_view kDigitsOnly = "0123456789";

// A new one-time password: 6, 8 or 10 characters ("temporary-password-length"),
// digits only when "allow-numeric-one-time-password" is "Y".
std::string generate_temporary_password();
void update_temporary_password();
std::string get_temporary_password();
bool hide_cm_enabled();

struct PermanentPasswordHash {
  bool present = false;
  config::PasswordHash hash{};
  std::string salt;
};

// The hash a peer's password is checked against: from the stored text, or
// from the preset when nothing is stored. `decrypt_legacy` opens a "00" text first.
PermanentPasswordHash resolve_permanent_password_hash(std::string stored, std::string salt,
                                                      bool decrypt_legacy);
// Whether storing `new_password` would change the password in effect.
bool permanent_password_would_change(std::string_view new_password);

// Names under which the service core asks for the stored-form checks.
bool permanent_password_storage_is_valid(std::string_view stored, std::string_view salt);
std::optional<std::vector<uint8_t>> hash_from_password_storage(std::string_view stored);
inline config::PasswordHash permanent_password_hash(std::string_view password,
                                                    std::string_view salt) {
  return config::hash_permanent_password(password, salt);
}
inline std::pair<std::string, std::string> get_preset_password_and_salt() {
  return config::get_preset_password_storage();
}

// Forgets the one-time password (tests).
void reset_temporary_password();

}  // namespace zev_common::password_security
