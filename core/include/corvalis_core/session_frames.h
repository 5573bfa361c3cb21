// The raw frame read of a session's simulated peer: the UI reads the pixels in place instead of
// receiving them as a record.
#pragma once

#include <stdint.h>

#include "corvalis_core/core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The pending frame of `display` of the session whose UUID text is `session_id`; null when none.
// The bytes stay readable until session_next_rgba for that display.
CORVALIS_CORE_EXPORT const uint8_t* session_get_rgba(const char* session_id, int32_t display);

#ifdef __cplusplus
}  // extern "C"
#endif
