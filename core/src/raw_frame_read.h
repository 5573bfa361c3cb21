// The raw frame read: the UI reads a display's pending RGBA frame in place,
// outside the bridge.
#pragma once

#include <cstdint>

#include "core_export.h"

extern "C" {

// The bytes of the display's pending frame, valid until the UI asks for the
// next frame of that display; null when none is pending. `session` is the
// session ID's UUID text, NUL-terminated.
CORVALIS_CORE_EXPORT const uint8_t* session_get_rgba(const char* session, int32_t display);

}  // extern "C"
