// The entry points the window host calls.
#pragma once

#include "corvalis_core/core_export.h"

extern "C" {

// Runs before any window content exists; returns when the host may go on.
CORVALIS_CORE_EXPORT void corvalis_core_main(void);
// The core's server mode, for a process started with "--server" as its first argument: runs
// without windows until SIGTERM or SIGINT and ends the process with its exit status. Call it
// before anything else of the process runs (no QApplication, no threads).
CORVALIS_CORE_EXPORT int corvalis_core_server_main(void);
// The application was asked to open an untitled file (after launching).
CORVALIS_CORE_EXPORT void handle_applicationShouldOpenUntitledFile(void);
// Hands `link` to the main window of another running instance of the
// application, through the endpoint that takes its links. False when no other
// instance takes links (also when this process is the one that does).
CORVALIS_CORE_EXPORT bool corvalis_core_hand_over_link(const char* link);

}  // extern "C"
