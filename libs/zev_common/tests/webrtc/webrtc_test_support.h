#pragma once
// A temporary HOME with options from the override map, a fake WebRTC stack
// on the real WebRTC runtime, a log capture, and a thread of its own for the
// test's coroutines so that a test can start several and wait for each.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "test_support/temp_dir.h"
#include "webrtc/fake_webrtc_stack.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"
#include "zev_common/timing.h"
#include "zev_common/webrtc/webrtc_sessions.h"
#include "zev_common/webrtc/webrtc_setup.h"

namespace zev_common::testing {

inline std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class WebRtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace("amberlyn-webrtc");
    config::reset_settings_maps();
    config::reset_config2_state();
    LoggerSettings settings;
    settings.folder = home_->path() / "logs";
    settings.base_name = "webrtc";
    log_file_ = settings.folder / "webrtc_rCURRENT.log";
    auto logger = FileLogger::create(settings, parse_log_filter("debug").filter, false);
    ASSERT_TRUE(logger);
    logger_ = *logger;
    set_process_logger(logger_);
    runtime_ = WEBRTC_RUNTIME();
    ASSERT_NE(runtime_, nullptr);
    stack_ = std::make_shared<FakeStack>(runtime_->executor());
    set_webrtc_stack(stack_);
    clear_sessions();
  }

  void TearDown() override {
    clear_sessions();
    set_webrtc_stack(nullptr);
    webrtc_settings() = WebRtcSettings{};
    // Peers of this test may still be closing on the runtime: the stack they
    // point at stays alive.
    static auto* kept = new std::vector<std::shared_ptr<FakeStack>>();
    kept->push_back(std::move(stack_));
    set_process_logger(nullptr);
    config::reset_settings_maps();
    pool_.join();
    home_.reset();
  }

  template <typename T>
  std::future<T> start(asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(
        pool_,
        [](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) -> asio::awaitable<void> {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise->set_value();
          } else {
            promise->set_value(co_await std::move(task));
          }
        }(std::move(task), promise),
        [promise](std::exception_ptr e) {
          if (e) promise->set_exception(e);
        });
    return future;
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return start(std::move(task)).get();
  }

  void clear_sessions() {
    run([]() -> asio::awaitable<void> {
      auto& sessions = WEBRTC_SESSIONS();
      auto guard = co_await sessions.lock.lock();
      sessions.entries.clear();
    }());
  }

  void set_option(const std::string& key, const std::string& value) { config::OVERRIDE_SETTINGS().insert(key, value); }

  std::string log_text() {
    logger_->flush();
    std::ifstream in(log_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool logged(std::string_view line) { return log_text().find(line) != std::string::npos; }

  Result<WebRtcStream> connect(const std::string& endpoint, uint64_t ms = 5000, bool relay_only = false) {
    return run(webrtc_stream_connect(endpoint, ms, relay_only));
  }

  // Waits (bounded, as a failure guard) until the stream's channel is open.
  Status wait_open(const WebRtcStream& stream) {
    ConnStateReader reader = stream.state;
    return run([](ConnStateReader reader) -> asio::awaitable<Status> {
      co_return co_await timeout_ms(20000, reader.wait_open());
    }(reader));
  }

  // An offerer and the answerer that took up its offer, both open.
  std::pair<WebRtcStream, WebRtcStream> open_pair(uint64_t ms = 5000) {
    auto offer = connect("", ms);
    EXPECT_TRUE(offer) << offer.error().message;
    auto answer = connect(*offer->local_endpoint, ms);
    EXPECT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(wait_open(*offer));
    EXPECT_TRUE(wait_open(*answer));
    return {std::move(*offer), std::move(*answer)};
  }

  std::shared_ptr<FakePeer> fake_peer(const WebRtcStream& stream) {
    return std::dynamic_pointer_cast<FakePeer>(stream.peer_connection);
  }

  // Waits (bounded) until `peer` has closed.
  // The stream's send gate is handed back on the runtime's thread once a close
  // has finished, which can be after the peer saw the close.
  bool wait_gate_back(const std::shared_ptr<AsyncSemaphore>& gate) {
    return run([](std::shared_ptr<AsyncSemaphore> gate) -> asio::awaitable<bool> {
      auto taken = co_await timeout_ms(20000, gate->acquire());
      if (taken) gate->release();
      co_return taken.has_value();
    }(gate));
  }
  bool wait_closed(const std::shared_ptr<FakePeer>& peer) {
    return run([](std::shared_ptr<FakePeer> peer) -> asio::awaitable<bool> {
      auto closed = co_await timeout_ms(20000, peer->closed_signal.acquire());
      if (closed) peer->closed_signal.release();
      co_return closed.has_value();
    }(peer));
  }

  std::optional<test_support::TempHome> home_;
  std::filesystem::path log_file_;
  std::shared_ptr<FileLogger> logger_;
  WebRtcRuntime* runtime_ = nullptr;
  std::shared_ptr<FakeStack> stack_;
  asio::thread_pool pool_{1};
};

}  // namespace zev_common::testing
