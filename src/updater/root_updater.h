#pragma once
// The root updater's scheduler: about once a day it looks for a new release
// of the stock application and, when one is offered, verified and
// downloaded, hands it to the silent root install. An update waits while any
// logged-in user's server process is serving a connection.
#include <chrono>

#include "updater/root_update_settings.h"

namespace updater {

// The thread body: the start-up wait and back-off, then passes for ever.
[[noreturn]] void root_update_scheduler(const RootUpdaterSettings& settings = {});

// The start-up phase: 30 s, then what remains of the back-off after a failed
// update transaction, whose marker is then removed.
void root_update_thread_start(const RootUpdaterSettings& settings);

// One pass; returns how long to wait before the next.
std::chrono::seconds run_update_pass(const RootUpdaterSettings& settings);

}  // namespace updater
