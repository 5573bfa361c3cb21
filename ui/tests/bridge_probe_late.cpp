// An entry point that is missing from the process until a test loads this
// library, to show that a failed look-up is tried again at the next call.
// Records are made with calloc: free_WireSyncReturn of the probe frees them.
#include <cstdlib>

#include "corvalis_core/native_value_record.h"

namespace {
NativeValueRecord* record(int32_t kind) {
  auto* r = static_cast<NativeValueRecord*>(std::calloc(1, sizeof(NativeValueRecord)));
  r->kind = kind;
  return r;
}
}  // namespace

// Found in the process at load time: the probe library is loaded already.
extern "C" void probe_count_sync_result(void);

// [17, true]
extern "C" __attribute__((visibility("default"))) NativeValueRecord* wire_probe_late(void) {
  probe_count_sync_result();
  auto* payload = record(kNativeInt32);
  payload->value.as_int32 = 17;
  auto* ok = record(kNativeBool);
  ok->value.as_bool = true;
  auto* list = record(kNativeList);
  list->value.as_list.length = 2;
  list->value.as_list.values = static_cast<NativeValueRecord**>(std::calloc(2, sizeof(NativeValueRecord*)));
  list->value.as_list.values[0] = payload;
  list->value.as_list.values[1] = ok;
  return list;
}
