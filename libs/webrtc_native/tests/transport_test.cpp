// The transport's set-up and sends over the real stack.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

#include "test_support/temp_dir.h"
#include "webrtc_native/native_stack.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/webrtc/webrtc_runtime.h"
#include "zev_common/webrtc/webrtc_sessions.h"
#include "zev_common/webrtc/webrtc_setup.h"
#include "zev_common/webrtc/webrtc_stream.h"

namespace {

namespace asio = boost::asio;
using namespace zev_common;

class NativeTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::reset_settings_maps();
    config::reset_config2_state();
    auto* runtime = WEBRTC_RUNTIME();
    ASSERT_NE(runtime, nullptr);
    set_webrtc_stack(webrtc_native::make_native_webrtc_stack(runtime->executor()));
  }
  void TearDown() override {
    run([]() -> asio::awaitable<void> {
      auto& sessions = WEBRTC_SESSIONS();
      auto guard = co_await sessions.lock.lock();
      sessions.entries.clear();
    }());
    set_webrtc_stack(nullptr);
    config::reset_settings_maps();
  }
  template <typename T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(pool_, std::move(work), asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      std::abort();
    }
    return future.get();
  }

  test_support::TempHome home_{"amberlyn-webrtc-native"};
  asio::thread_pool pool_{2};
};

TEST_F(NativeTransportTest, RelayOnlyWithoutTurnServerFailsWithTheConnectTimeout) {
  auto offerer = run(webrtc_stream_connect("", 2000, true));
  ASSERT_TRUE(offerer) << offerer.error().message;
  auto answerer = run(webrtc_stream_connect(*offerer->local_endpoint, 2000, true));
  ASSERT_TRUE(answerer) << answerer.error().message;
  const uint8_t byte = 1;
  auto sent = run(webrtc_stream_send(*answerer, std::span(&byte, 1)));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(sent.error().message, "WebRTC connect timeout");
}

}  // namespace
