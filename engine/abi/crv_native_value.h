/* The record that native code hands to the UI engine: replies and stream
 * items posted to a port, and the results of synchronous bridge calls.
 * Plain C so that the core library can build records without Qt. */
#ifndef CRV_NATIVE_VALUE_H
#define CRV_NATIVE_VALUE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum crv_value_kind {
  crv_kind_null = 0,
  crv_kind_bool = 1,
  crv_kind_int32 = 2,
  crv_kind_int64 = 3,
  crv_kind_double = 4,
  crv_kind_text = 5,           /* NUL-terminated UTF-8 */
  crv_kind_list = 6,           /* count and array of pointers to records */
  crv_kind_bytes = 7,          /* copied into the UI when read */
  crv_kind_external_bytes = 8, /* wrapped; release(peer) runs when the UI drops it */
} crv_value_kind;

/* Element type of byte data: the same bytes read as octets or as 32-bit integers. */
typedef enum crv_bytes_type {
  crv_bytes_uint8 = 0,
  crv_bytes_int32 = 1,
} crv_bytes_type;

typedef void (*crv_release_fn)(void* peer);

typedef struct crv_value {
  crv_value_kind kind;
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    const char* as_text;
    struct {
      intptr_t count;
      struct crv_value** items;
    } as_list;
    struct {
      crv_bytes_type type;
      intptr_t count; /* elements, not bytes */
      const uint8_t* data;
    } as_bytes;
    struct {
      crv_bytes_type type;
      intptr_t count; /* elements, not bytes */
      uint8_t* data;
      void* peer;
      crv_release_fn release;
    } as_external_bytes;
  } value;
} crv_value;

/* The engine's post function. Callable from any thread. The record is read
 * (copied, external data wrapped) before it returns; the caller keeps the
 * record itself. Answers false for an unknown or closed port, in which case
 * external data stays with the caller. */
typedef bool (*crv_post_fn)(int64_t port, crv_value* message);

#ifdef __cplusplus
}
#endif

#endif
