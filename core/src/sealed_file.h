// Files of the core whose whole text is a secret (the account caches hold the access token and
// the address book's password hashes). They are sealed the way the configuration store seals its
// secrets: "00" + Base64 of a box under this machine's key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvalis_core {

// Writes `text` sealed (mode 0600, replaced atomically); false when sealing or writing failed.
bool store_sealed_file(const std::filesystem::path& path, std::string_view text);
// The text of the file; nothing when it is missing or cannot be opened on this machine.
std::optional<std::string> load_sealed_file(const std::filesystem::path& path);

}  // namespace corvalis_core
