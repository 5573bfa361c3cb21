/* The value record that native code hands to the UI engine: asynchronous replies and stream
 * items travel in it through the engine's post function, synchronous results are returned in
 * it. Plain C so that both sides of the bridge can share the layout. */
#ifndef CORVALIS_CORE_NATIVE_VALUE_RECORD_H
#define CORVALIS_CORE_NATIVE_VALUE_RECORD_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum NativeValueKind {
  kNativeNull = 0,
  kNativeBool = 1,
  kNativeInt32 = 2,
  kNativeInt64 = 3,
  kNativeDouble = 4,
  kNativeText = 5,
  kNativeList = 6,
  kNativeBytes = 7,
  kNativeExternalBytes = 8,
} NativeValueKind;

/* Element type of byte data: plain bytes or 32-bit integers. */
typedef enum NativeDataType {
  kNativeDataUint8 = 0,
  kNativeDataInt32 = 1,
} NativeDataType;

typedef struct NativeValueRecord NativeValueRecord;

struct NativeValueRecord {
  int32_t kind; /* NativeValueKind */
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char* as_text; /* NUL-terminated UTF-8 */
    struct {
      intptr_t length;
      NativeValueRecord** values;
    } as_list;
    struct {
      int32_t type; /* NativeDataType */
      intptr_t length; /* elements, not bytes */
      const uint8_t* values;
    } as_bytes;
    struct {
      int32_t type; /* NativeDataType */
      intptr_t length; /* elements, not bytes */
      uint8_t* data;
      void* peer;
      void (*release)(void* peer); /* runs once, when the receiver drops the data */
    } as_external_bytes;
  } value;
};

/* The engine's post function: queues a copy of `record` to `port`; false when the port is
 * unknown or closed. The caller keeps ownership of `record`. */
typedef bool (*NativePostFunction)(int64_t port, NativeValueRecord* record);

#ifdef __cplusplus
}
#endif

#endif
