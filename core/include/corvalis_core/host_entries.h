// The two entry points the window host calls.
#pragma once

#include "corvalis_core/core_export.h"

extern "C" {

// Runs before any window content exists; returns when the host may go on.
CORVALIS_CORE_EXPORT void corvalis_core_main(void);
// The application was asked to open an untitled file (after launching).
CORVALIS_CORE_EXPORT void handle_applicationShouldOpenUntitledFile(void);

}  // extern "C"
