#pragma once
// Who owns the console: the user sitting at the machine, whose processes the
// protected service endpoint admits besides root's. The lookup lives in the
// per-platform source.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace ipc {

struct ConsoleOwnerSettings {
  // The login manager's record of the active session on the first seat; its
  // "ACTIVE_UID=" line names the user.
  std::filesystem::path seat_state = "/run/systemd/seats/seat0";
  // Without that record: the terminal shown now (its name, "tty2") and the
  // folder of its device, whose owner is the user logged in on it.
  std::filesystem::path active_terminal = "/sys/class/tty/tty0/active";
  std::filesystem::path device_folder = "/dev";
};
ConsoleOwnerSettings& console_owner_settings();

// The uid of the console's owner, read anew on every call; nullopt when no
// source names one.
std::optional<uint32_t> console_owner_uid();

}  // namespace ipc
