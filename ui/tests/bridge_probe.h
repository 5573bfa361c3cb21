// A small library of native entry points built only for the bridge's tests
// and benchmark: the machinery symbols with counters, and probes that echo,
// fail, reply twice or stream on request.
#pragma once

#include <stdint.h>

#include "corvalis_core/native_value_record.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PROBE_EXPORT __attribute__((visibility("default")))

// What the last wire_probe_describe_args call received.
typedef struct ProbeArgs {
  int text_is_null;
  int32_t text_len;
  char text[64];
  int opt_text_is_null;
  int32_t opt_text_len;
  int list_is_null;
  int32_t list_len;
  char list_joined[128]; /* entries joined with '|' */
  int32_t ints_len;
  int32_t ints[8];
  int flag;
  int32_t i32;
  uint64_t word;
  uint32_t u32;
  int32_t uuid_len;
  uint8_t uuid[16];
} ProbeArgs;

PROBE_EXPORT ProbeArgs probe_last_args(void);
// Argument records allocated and not yet taken back by an entry point.
PROBE_EXPORT int64_t probe_live_arg_records(void);
// Synchronous results handed out and freed.
PROBE_EXPORT int64_t probe_sync_results(void);
PROBE_EXPORT int64_t probe_sync_frees(void);
// Counts a synchronous result made outside this library.
PROBE_EXPORT void probe_count_sync_result(void);
// How often an entry point ran.
PROBE_EXPORT int64_t probe_calls(const char* symbol);
// The port of the last streaming call.
PROBE_EXPORT int64_t probe_last_stream_port(void);
// Whether the second reply of wire_probe_async_twice was accepted by the post function.
PROBE_EXPORT int probe_second_reply_accepted(void);
// Waits until every reply thread started so far has finished.
PROBE_EXPORT void probe_join_threads(void);
PROBE_EXPORT void probe_reset(void);

#ifdef __cplusplus
}
#endif
