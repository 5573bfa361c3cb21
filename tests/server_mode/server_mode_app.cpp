// The application's side of the server-mode tests: the core's entry points called as the UI
// calls them, one command per line of standard input, and "ok" (or "failed <answer>") printed
// for each once the core has answered it.
//
//   set <key> <value>   stores an option (mainSetOption)
//   pin <pin>           stores the unlock PIN (mainSetUnlockPin)
//   open <peer id>      adds a session of that peer (sessionAddSync)
//   close               closes it (sessionClose)
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "corvalis_core/test_interface.h"
#include "corvalis_core/wire_entry_points.h"
#include "raw_wire_args.h"
#include "wire_client.h"

namespace {

using namespace bridge_test;

constexpr const char* kSession = "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";

// Whether the one reply posted on `port` is a success.
bool answered_ok(int64_t port) {
  corvalis_core::test::wait_for_replies();
  const auto replies = posted_to(port);
  return replies.size() == 1 && replies[0][0] == 0;
}

}  // namespace

int main() {
  raw::lookup<void (*)(NativePostFunction)>("store_ui_post_cobject")(&collect_post);
  int64_t port = 1;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, first, second;
    words >> command >> first >> second;
    bool ok = false;
    std::string answer;
    if (command == "set") {
      wire_main_set_option(++port, raw::text(first), raw::text(second));
      ok = answered_ok(port);
    } else if (command == "pin") {
      const json result = take_sync_result(wire_main_set_unlock_pin(raw::text(first)));
      ok = result[1] == true && result[0] == "";
      answer = result.dump();
    } else if (command == "open") {
      const json result = take_sync_result(wire_session_add_sync(
          raw::session_id(kSession), raw::text(first), false, false, false, false, false, raw::text(""), false,
          raw::text(""), false, nullptr, raw::text("")));
      ok = result[1] == true && result[0] == "";
      answer = result.dump();
    } else if (command == "close") {
      wire_session_close(++port, raw::session_id(kSession));
      ok = answered_ok(port);
    }
    std::cout << (ok ? "ok" : "failed " + answer) << std::endl;
  }
  return 0;
}
