#pragma once
// The permanent password kept in Config.password as a salted SHA-256 hash that
// is itself sealed with the machine key ("01" + Base64), and its salt.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zev_common/config/password_hash.h"

namespace zev_common::config {

// Digits 2 to 9, then a to z without l and o.
inline constexpr std::string_view kSaltAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::size_t kSaltLength = 32;

// Stores a new permanent password in hashed form; the empty text removes it.
// False when changing is disabled or the stored form cannot be computed.
bool store_permanent_password(std::string_view password);

// Whether a stored Config.password text can serve as a permanent password.
bool permanent_password_storage_is_usable(std::string_view stored, std::size_t salt_length);

// (Config.password, Config.salt), read together.
std::pair<std::string, std::string> get_permanent_password_storage();
bool permanent_password_is_set();
bool preset_password_exists();
bool permanent_password_is_preset();
// (password, salt) of PRESET_SETTINGS, each empty when absent.
std::pair<std::string, std::string> get_preset_password_storage();

// The stored salt; makes and stores one when it is empty.
std::string get_salt();
// Replaces the salt unless the stored password is hashed with a salt.
void set_salt(const std::string& salt);

// `length` characters, each drawn uniformly from the alphabet with a
// cryptographically secure generator.
std::string random_string_from(std::size_t length, std::string_view alphabet);

}  // namespace zev_common::config
