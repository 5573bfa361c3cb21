// How answers reach the UI: asynchronous replies and stream items through the engine's post
// function, synchronous results as a returned record.
#pragma once

#include "corvalis_core/core_export.h"
#include "corvalis_core/native_value_record.h"

#ifdef __cplusplus
extern "C" {
#endif

// A synchronous entry point's result: a record holding the list [payload, ok].
typedef NativeValueRecord* WireSyncReturn;

// Keeps the engine's post function; every engine calls this once at its set-up.
CORVALIS_CORE_EXPORT void store_ui_post_cobject(NativePostFunction post);

// Releases a synchronous result together with every record it holds.
CORVALIS_CORE_EXPORT void free_WireSyncReturn(WireSyncReturn result);

#ifdef __cplusplus
}  // extern "C"
#endif
