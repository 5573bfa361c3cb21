// Argument records the UI fills for a bridge call. The core allocates them (the allocators below
// are exported for the UI) and owns them from the call on: every entry point takes each record
// back and frees it.
#pragma once

#include <stdint.h>

#include "corvalis_core/core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct wire_uint_8_list {
  uint8_t* ptr;
  int32_t len;
};

struct wire_int_32_list {
  int32_t* ptr;
  int32_t len;
};

struct wire_StringList {
  struct wire_uint_8_list** ptr;
  int32_t len;
};

// Each returns a record of `len` zeroed elements (StringList entries null); null for a negative
// length or when the memory cannot be had (nothing is then left allocated).
CORVALIS_CORE_EXPORT struct wire_uint_8_list* new_uint_8_list_0(int32_t len);
CORVALIS_CORE_EXPORT struct wire_int_32_list* new_int_32_list_0(int32_t len);
CORVALIS_CORE_EXPORT struct wire_StringList* new_StringList_0(int32_t len);

#ifdef __cplusplus
}  // extern "C"
#endif
