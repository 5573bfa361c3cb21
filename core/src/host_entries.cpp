/*
 * Gives a host program C entry points into the core: two only record their call while recording is
 * on, one runs the server mode, and one hands a link over.
 */
#include "corvalis_core/host_entries.h"

#include "call_record.h"
#include "server_mode.h"
#include "url_endpoint.h"

namespace {
void note(const char* symbol) {
  if (corvalis_core::call_recording_on()) corvalis_core::record_call(symbol, nlohmann::json::array());
}
}  // namespace

extern "C" void corvalis_core_main(void) { note("corvalis_core_main"); }

extern "C" int corvalis_core_server_main(void) { return corvalis_core::run_server_mode(); }

extern "C" void handle_applicationShouldOpenUntitledFile(void) { note("handle_applicationShouldOpenUntitledFile"); }

extern "C" bool corvalis_core_hand_over_link(const char* link) {
  // False here means nothing was sent.
  if (!link || corvalis_core::this_process_takes_links()) return false;
  return corvalis_core::send_url_to_endpoint(link, corvalis_core::test::url_endpoint_settings()).has_value();
}
