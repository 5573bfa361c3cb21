#include "raw_frame_read.h"

#include "call_record.h"

// No session produces frames yet: nothing is ever pending.
extern "C" const uint8_t* session_get_rgba(const char* session, int32_t display) {
  if (corvalis_core::call_recording_on()) {
    corvalis_core::record_call("session_get_rgba", nlohmann::json::array({session ? session : "", display}));
  }
  return nullptr;
}
