#pragma once
// The users logged in with a GUI session, and whether any of their server
// processes is serving a connection: what both the scheduler and the install
// ask before they go on.
#include <cstdint>
#include <vector>

#include "updater/root_update_settings.h"

namespace updater {

// True when a GUI user's server process has an active connection, and also
// when that cannot be determined.
bool has_active_connections(const RootUpdaterSettings& settings);

// True when no GUI user has a main IPC endpoint (its socket) to ask: where no
// user's server runs, there is nobody whose connections could be told.
bool no_user_endpoint(const RootUpdaterSettings& settings);

// Uids of the users that own a GUI launchd domain, ascending, without
// duplicates, never empty (0 stands for the login window).
std::vector<uint32_t> gui_session_uids(const RootUpdaterSettings& settings);

}  // namespace updater
