// The root background service.
#include <signal.h>

#include <string>
#include <vector>

#include "service_entry.h"
#include "webrtc_native/native_stack.h"
#include "zev_common/webrtc/webrtc_stack.h"

namespace {

// A stop request that comes before main, while the program's own
// initialisers run (a second or more in an instrumented build), waits until
// the service can catch it rather than killing it with nothing cleaned up.
void block_stop_signals(int, char**, char**) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const block_before_initialisers)(int, char**, char**) =
    block_stop_signals;

}  // namespace

int main(int argc, char** argv) {
  // "webrtc://" targets reach peers through our own stack.
  zev_common::set_webrtc_stack(webrtc_native::make_native_webrtc_stack_on_runtime());
  return service::service_main(std::vector<std::string>(argv, argv + argc));
}
