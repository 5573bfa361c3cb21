// The console owner from the seat record of the login manager, else from the
// owner of the active virtual terminal.
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <string>

#include "ipc/console_owner.h"

namespace ipc {

namespace {

std::optional<uint32_t> parse_uid(std::string_view text) {
  uint32_t uid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return uid;
}

std::optional<uint32_t> seat_active_uid(const std::filesystem::path& seat_state) {
  std::ifstream in(seat_state);
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kKey = "ACTIVE_UID=";
    if (line.starts_with(kKey)) return parse_uid(std::string_view(line).substr(kKey.size()));
  }
  return std::nullopt;
}

std::optional<uint32_t> active_terminal_owner(const ConsoleOwnerSettings& settings) {
  std::ifstream in(settings.active_terminal);
  std::string name;
  if (!std::getline(in, name)) return std::nullopt;
  // The kernel names a device of its own folder; anything else is not one.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  struct stat st {};
  if (::stat((settings.device_folder / name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    return std::nullopt;
  return static_cast<uint32_t>(st.st_uid);
}

}  // namespace

ConsoleOwnerSettings& console_owner_settings() {
  static ConsoleOwnerSettings settings;
  return settings;
}

std::optional<uint32_t> console_owner_uid() {
  const ConsoleOwnerSettings& settings = console_owner_settings();
  if (auto uid = seat_active_uid(settings.seat_state)) return uid;
  return active_terminal_owner(settings);
}

}  // namespace ipc
