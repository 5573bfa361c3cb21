#pragma once
/* The network module's entry table. App loads libApp_net.so on its first
   HTTP request, so that starting the application does not load the network
   libraries. Plain C types only: the table is all the two sides share.

   Threading: a call is started, answered and cancelled on one thread, which
   runs a Qt event loop; the answer comes from that loop, never from inside
   `start`. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the table or a record changes shape. */
#define APP_NET_ABI_VERSION 2u
/* The one symbol the module exports. */
#define APP_NET_ENTRY "app_net_api"

typedef struct AppNetBytes {
  const char* data;
  size_t size;
} AppNetBytes;

typedef struct AppNetHeader {
  AppNetBytes name;
  AppNetBytes value;
} AppNetHeader;

typedef struct AppNetRequest {
  AppNetBytes url;    /* fully encoded */
  AppNetBytes method; /* "GET", "POST", "PUT", "DELETE" */
  const AppNetHeader* headers;
  size_t header_count;
  AppNetBytes body;      /* sent with POST, PUT and DELETE */
  int64_t timeout_ms;    /* whole request; 0: none */
  int64_t max_body_bytes; /* the most the body may hold, as received and decoded; 0: no bound */
  int32_t public_only;    /* nonzero: refused unless every address of the host is a public one */
} AppNetRequest;

typedef enum AppNetOutcome {
  APP_NET_RESPONSE = 0,  /* a response with an HTTP status, error statuses included */
  APP_NET_FAILED = 1,    /* no response; `error` says why */
  APP_NET_TIMED_OUT = 2, /* aborted after timeout_ms */
  APP_NET_TOO_LARGE = 3, /* aborted: the body grew past max_body_bytes */
  APP_NET_REFUSED = 4,   /* not sent: the host has an address that is not public; `error` names it */
} AppNetOutcome;

/* Valid only during the answer callback. */
typedef struct AppNetResponse {
  int32_t outcome; /* AppNetOutcome */
  int32_t status;
  AppNetBytes error; /* UTF-8 */
  const AppNetHeader* headers;
  size_t header_count;
  AppNetBytes body;
  int32_t has_reason;
  AppNetBytes reason; /* UTF-8 */
} AppNetResponse;

typedef struct AppNetCall AppNetCall;
typedef void (*AppNetAnswer)(void* user, const AppNetResponse* response);

typedef struct AppNetApi {
  uint32_t abi_version;
  /* Starts a request; `answer` runs once with `user`, after which the call
     is gone. Everything in `request` is copied before this returns. */
  AppNetCall* (*start)(const AppNetRequest* request, AppNetAnswer answer, void* user);
  /* Aborts a call that has not answered yet; it will not answer. */
  void (*cancel)(AppNetCall* call);
} AppNetApi;

typedef const AppNetApi* (*AppNetEntry)(void);

#ifdef __cplusplus
}
#endif
