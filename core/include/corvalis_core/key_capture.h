// The keys the core captures itself. With "Input source 1" the UI sends no keys: a real core
// takes them from the system's keyboard hook while the pointer is over a session's view. This
// process has no such hook, so the session view hands each of its key events here instead; they
// go to the session the UI last named with set_cur_session_id, while its view has the input.
#pragma once

#include <stdint.h>

#include "corvalis_core/core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// `character`: the UTF-8 text the key types (may be empty); `usb_hid`: the key's USB HID usage;
// `down`: non-zero for a press or repeat.
CORVALIS_CORE_EXPORT void session_capture_key(const char* character, int32_t usb_hid, int32_t down);

#ifdef __cplusplus
}  // extern "C"
#endif
