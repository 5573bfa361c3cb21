// Asynchronous bridge calls whose engine goes away before the core answers,
// against the core library in this process. A leaked coroutine frame fails
// the program under LeakSanitizer at exit; the checks here show when and how
// each call completed.
#include <QPointer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app_test_support.h"
#include "bridge/corvalis_impl.h"
#include "corvalis_core/test_interface.h"
#include "corvalis_core/wire_results.h"

namespace {

APP_TEST_TEMP_HOME();

// Stands between the core's reply worker and the engine's post function: while
// held, the worker waits here, so a reply reaches the UI only when released.
class ReplyGate {
 public:
  static ReplyGate& instance() {
    static ReplyGate gate;
    return gate;
  }
  static bool post(int64_t port, NativeValueRecord* record) { return instance().pass(port, record); }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
    arrived_ = 0;
    outcomes_.clear();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  // Whether the engine took each reply that passed, in order.
  std::vector<bool> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  bool pass(int64_t port, NativeValueRecord* record) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.wait(lock, [&] { return !held_; });
    const bool accepted = engine::post_native_value(port, record);
    outcomes_.push_back(accepted);
    return accepted;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int arrived_ = 0;
  std::vector<bool> outcomes_;
};

// What a caller saw when its awaited calls completed.
struct CallerLog {
  std::vector<ui::BridgeResult<QString>> results;
  std::vector<bool> engine_whole;  // the engine and its window still there at each resumption
};

// A caller as App code would be one: it awaits a bridge call and, once that
// completed, makes another on the same engine. `alive` lives as long as its frame.
QCoro::Task<void> caller(ui::CorvalisImpl& impl, engine::Engine& engine, CallerLog& log, std::shared_ptr<int> alive) {
  QPointer<engine::Engine> watched(&engine);
  for (int i = 0; i < 2; ++i) {
    auto result = co_await impl.getVoiceCallInputDevice(false);
    log.engine_whole.push_back(watched && watched->window() != nullptr);
    log.results.push_back(std::move(result));
  }
  (void)alive;
}

class EngineGone : public ::testing::Test {
 protected:
  void SetUp() override { open_window(); }
  void TearDown() override {
    ReplyGate::instance().release();
    corvalis_core::test::wait_for_replies();
    store_ui_post_cobject(&engine::post_native_value);
    corvalis_core::test::reset();
  }

  void open_window() {
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
    impl.reset();
    window = std::make_unique<engine::Engine>(0, 0, engine::Engine::Entry{});
    auto created = ui::CorvalisImpl::create(*window);
    ASSERT_TRUE(created) << created.error().to_string().toStdString();
    impl = std::move(*created);
    // After the bridge's set-up, which handed the engine's own function over.
    store_ui_post_cobject(&ReplyGate::post);
  }
  std::unique_ptr<engine::Engine> window;
  std::unique_ptr<ui::CorvalisImpl> impl;
};

TEST_F(EngineGone, PendingCallsCompleteWhileTheEngineIsWholeAndLateRepliesAreRefused) {
  struct Case {
    const char* name;
    bool reply_queued_first;  // posted to the engine before it goes, but never delivered
  };
  const Case cases[] = {{"reply held at the core", false}, {"reply queued at the engine", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!window) open_window();
    auto& gate = ReplyGate::instance();
    gate.hold();
    CallerLog log;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> frame_alive = alive;
    const auto open_before = engine::PortRegistry::instance().open_count();
    // Started and dropped, as a fire-and-forget caller does: only completion frees it.
    (void)caller(*impl, *window, log, std::move(alive));
    EXPECT_EQ(engine::PortRegistry::instance().open_count(), open_before + 1);
    ASSERT_TRUE(crv_test::run_until([&] { return gate.arrived() == 1; })) << "the core never answered";
    if (c.reply_queued_first) {
      gate.release();
      corvalis_core::test::wait_for_replies();
      ASSERT_EQ(gate.outcomes(), std::vector<bool>{true});
    }
    EXPECT_TRUE(log.results.empty());

    window.reset();  // no events processed: the reply was not delivered

    ASSERT_EQ(log.results.size(), 2u) << "a call was left waiting";
    for (const auto& result : log.results) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, "ENGINE_GONE");
      EXPECT_TRUE(result.error().message.contains("get_voice_call_input_device"))
          << result.error().message.toStdString();
    }
    EXPECT_EQ(log.engine_whole, (std::vector<bool>{true, true}));
    EXPECT_TRUE(frame_alive.expired()) << "the caller's frame was not freed";
    EXPECT_EQ(engine::PortRegistry::instance().open_count(), open_before);
    // The second call was made while the engine was going away: it still reached the core.
    EXPECT_EQ(app_test::calls_of("wire_get_voice_call_input_device").size(), 2u);

    // The replies that come now find no port: the engine takes nothing, so
    // the core keeps and frees its records, and no caller runs again.
    gate.release();
    corvalis_core::test::wait_for_replies();
    crv_test::drain_events();
    const std::vector<bool> expected = c.reply_queued_first ? std::vector<bool>{true, false}
                                                            : std::vector<bool>{false, false};
    EXPECT_EQ(gate.outcomes(), expected);
    EXPECT_EQ(log.results.size(), 2u);
  }
}

TEST_F(EngineGone, AStreamListenedToOnAnEngineGoingAwayFailsAtOnce) {
  // Listens to a stream when its port's handler is dropped, as work resumed
  // by the engine's destruction would.
  struct ListenOnDrop {
    ui::CorvalisImpl* impl;
    std::optional<ui::BridgeError>* heard;
    ~ListenOnDrop() {
      auto subscription = impl->startGlobalEventStream(QStringLiteral("main")).listen(
          {.on_item = {}, .on_error = [out = heard](const ui::BridgeError& e) { *out = e; }, .on_done = {}});
      EXPECT_EQ(subscription.port(), 0);
    }
  };
  std::optional<ui::BridgeError> heard;
  auto port = window->open_port("listens when dropped",
                                [dropper = std::make_shared<ListenOnDrop>(impl.get(), &heard)](engine::NativeValue) {});
  window.reset();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->code, "ENGINE_GONE");
  // The core took the call and its argument records; what it posts is refused.
  EXPECT_EQ(app_test::calls_of("wire_start_global_event_stream").size(), 1u);
  EXPECT_FALSE(corvalis_core::test::inject_global_event("main", R"({"name":"late"})"));
}

}  // namespace
