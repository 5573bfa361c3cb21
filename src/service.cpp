// The root background service.
#include <string>
#include <vector>

#include "service_entry.h"
#include "webrtc_native/native_stack.h"
#include "zev_common/webrtc/webrtc_stack.h"

int main(int argc, char** argv) {
  // "webrtc://" targets reach peers through our own stack.
  zev_common::set_webrtc_stack(webrtc_native::make_native_webrtc_stack_on_runtime());
  return service::service_main(std::vector<std::string>(argv, argv + argc));
}
