#include "corvalis_core/host_entries.h"

#include "call_record.h"

namespace {
void note(const char* symbol) {
  if (corvalis_core::call_recording_on()) corvalis_core::record_call(symbol, nlohmann::json::array());
}
}  // namespace

extern "C" void corvalis_core_main(void) { note("corvalis_core_main"); }

extern "C" void handle_applicationShouldOpenUntitledFile(void) { note("handle_applicationShouldOpenUntitledFile"); }
