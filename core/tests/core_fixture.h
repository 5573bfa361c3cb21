// The fixture of the core's tests: one UI engine's view of the library, with entry points reached
// by name, replies and stream items collected per port, and HOME in a temporary folder that is
// emptied after every test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>

#include "corvalis_core/session_frames.h"
#include "corvalis_core/test_interface.h"
#include "corvalis_core/wire_entry_points.h"
#include "raw_wire_args.h"
#include "temp_home.h"
#include "wire_client.h"

namespace bridge_test {

namespace core_test_api = corvalis_core::test;

inline constexpr const char* kSession = "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";
inline constexpr const char* kOtherSession = "1a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";

// Waits (bounded) until `done` holds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline json sync_payload(WireSyncReturn result) {
  json answer = take_sync_result(result);
  EXPECT_EQ(answer[1], true) << answer;
  return answer[0];
}

// The single reply of an asynchronous call made on `port`.
inline json reply_on(int64_t port) {
  core_test_api::wait_for_replies();
  auto replies = posted_to(port);
  EXPECT_EQ(replies.size(), 1u) << "port " << port;
  if (replies.size() != 1) return nullptr;
  EXPECT_EQ(replies[0][0], 0) << replies[0];
  return replies[0][1];
}

// The single message posted on `port` by a call whose reply may come from another thread:
// [0, payload] or [1, code, message, details].
inline json await_reply(int64_t port) {
  EXPECT_TRUE(eventually([&] { return !posted_to(port).empty(); })) << "no reply on " << port;
  corvalis_core::test::wait_for_replies();
  auto replies = posted_to(port);
  EXPECT_EQ(replies.size(), 1u) << "port " << port;
  return replies.empty() ? json(nullptr) : replies[0];
}

inline int64_t next_port() {
  static int64_t port = 100000;
  return ++port;
}

// The single reply of the asynchronous entry point `call`, made on a fresh port with `args`.
template <class... Args>
json reply_of(void (*call)(int64_t, Args...), std::type_identity_t<Args>... args) {
  int64_t port = next_port();
  call(port, args...);
  return reply_on(port);
}

inline std::string session_event_name(const json& item) {
  if (item[0] != 0 || item[1][0] != 0) return "";
  std::string text = item[1][1];
  if (text == "close") return "close";
  return json::parse(text).value("name", "");
}

class CoreLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    raw::lookup<void (*)(NativePostFunction)>("store_ui_post_cobject")(&collect_post);
    core_test_api::simulated_peer_settings().frame_interval = std::chrono::microseconds(0);
  }
  void TearDown() override {
    core_test_api::reset();
    core_test_api::simulated_peer_settings() = {};
    for (const auto& entry : std::filesystem::directory_iterator(core_test::temp_home->home()))
      std::filesystem::remove_all(entry.path());
  }

  WireSyncReturn add_session(const char* session, const char* peer, const char* password = "") {
    return wire_session_add_sync(raw::session_id(session), raw::text(peer), false, false, false, false, false,
                                 raw::text(""), false, raw::text(password), false, nullptr, raw::text(""));
  }

  int64_t start_session(const char* session, const char* peer) {
    EXPECT_EQ(sync_payload(add_session(session, peer)), "");
    int64_t port = next_port();
    wire_session_start(port, raw::session_id(session), raw::text(peer));
    return port;
  }
};

}  // namespace bridge_test
