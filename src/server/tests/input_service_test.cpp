#include "server/input_service.h"

#include <gtest/gtest.h>

#include <future>

#include "enigo/macos_input_backend.h"
#include "enigo_testing/fake_keyboard_platform.h"
#include "enigo_testing/log_capture.h"
#include "platform/macos/testing/manual_main_queue.h"

namespace server::input_service {
namespace {

using namespace std::chrono_literals;
using enigo::InputKey;
using enigo::Key;
using enigo::testing::FakeKeyboardPlatform;
using enigo::testing::FakeKeyboardState;
using enigo::testing::LogCapture;
using platform::macos::testing::ManualMainQueue;
using Clock = std::chrono::steady_clock;

// Keys are timed on a clock the test moves; releases run on a main queue the
// test services; key-ups go to a fake keyboard through the shared back end.
class HeldKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_input_service_for_testing();
    enigo::reset_key_up_log_throttles();
    input_service_settings().now = [this] { return now_; };
    input_service_settings().log_now = [this] { return now_; };
    queue_ = std::make_shared<ManualMainQueue>();
    platform::macos::set_main_queue(queue_);
    keyboard_ = std::make_shared<FakeKeyboardState>();
    auto& shared = enigo::shared_input_backend();
    std::lock_guard guard(shared.lock);
    shared.backend = enigo::create_input_backend(std::make_unique<FakeKeyboardPlatform>(keyboard_));
  }
  void TearDown() override {
    queue_->run_ready();
    platform::macos::set_main_queue(nullptr);
    input_service_settings() = InputServiceSettings{};
    reset_input_service_for_testing();
    auto& shared = enigo::shared_input_backend();
    std::lock_guard guard(shared.lock);
    shared.backend = enigo::create_input_backend(enigo::make_default_keyboard_platform());
  }
  // Key codes of the key-ups the fake keyboard saw.
  std::vector<std::uint16_t> released_codes() {
    std::vector<std::uint16_t> codes;
    for (const auto& event : keyboard_->posted_events()) {
      EXPECT_FALSE(event.key_down);
      codes.push_back(event.key_code);
    }
    return codes;
  }

  // The process's back end is made before the capture starts: its start-up
  // line about the platform is not what these tests read.
  bool backend_made_ = (enigo::shared_input_backend(), true);
  LogCapture log_;
  Clock::time_point now_ = Clock::time_point{} + 10h;
  std::shared_ptr<ManualMainQueue> queue_;
  std::shared_ptr<FakeKeyboardState> keyboard_;
};

TEST_F(HeldKeysTest, SweepReleasesKeysHeldForTheTimeoutAndNoSooner) {
  record_key_state(KeyCode{29}, true);  // Shift
  now_ += 1ms;
  record_key_state(KeyCode{27}, true);  // Return, one millisecond later
  now_ += 359'999ms;                    // Shift: 360,000 ms; Return: 359,999 ms
  fix_key_down_timeout(false);
  EXPECT_EQ(held_keys(), std::vector<HeldKey>{KeyCode{27}});
  EXPECT_TRUE(released_codes().empty());  // queued, not yet run
  EXPECT_EQ(queue_->run_ready(), 1);
  EXPECT_EQ(released_codes(), std::vector<std::uint16_t>{0x38});
  EXPECT_EQ(log_.matching("Fixed Shift timeout").size(), 1u);

  now_ += 1ms;
  fix_key_down_timeout(false);
  queue_->run_ready();
  EXPECT_TRUE(held_keys().empty());
  EXPECT_EQ(released_codes(), (std::vector<std::uint16_t>{0x38, 0x24}));
}

TEST_F(HeldKeysTest, RecordingAKeyAgainRestartsItsTime) {
  record_key_state(KeyCode{29}, true);
  now_ += 300s;
  record_key_state(KeyCode{29}, true);
  now_ += 300s;
  fix_key_down_timeout(false);
  EXPECT_EQ(held_keys(), std::vector<HeldKey>{KeyCode{29}});
  record_key_state(KeyCode{29}, false);
  EXPECT_TRUE(held_keys().empty());
  // A down time ahead of the clock counts as no time held.
  record_key_state(KeyCode{31}, true);
  now_ -= 1h;
  fix_key_down_timeout(false);
  EXPECT_EQ(held_keys(), std::vector<HeldKey>{KeyCode{31}});
}

TEST_F(HeldKeysTest, KeyCodesBecomeControlKeysOrCharacters) {
  struct Row {
    std::uint64_t code;
    std::optional<std::uint16_t> released;  // nothing: dropped silently
    std::string log;
  };
  const Row rows[] = {
      {27, 0x24, "Fixed Return timeout"},
      {1, 0x3A, "Fixed Alt timeout"},
      {45, 0x3A, "Fixed Alt timeout"},
      {75, 0x3D, "Fixed RightAlt timeout"},
      {10064, 0xFFFF, "Fixed Layout('A') timeout"},  // no ANSI key types a capital
      {9999 + 'a', 0x00, "Fixed Layout('a') timeout"},
      {9999 + 0xD800, 0xFFFF, "Fixed Layout('\\0') timeout"},
      {9000, std::nullopt, ""},
      {0, std::nullopt, ""},
      {76, std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    const auto lines_before = log_.lines().size();
    const auto posted_before = keyboard_->posted_events().size();
    release_stuck_keys(KeyCode{row.code});
    auto posted = keyboard_->posted_events();
    if (row.released) {
      ASSERT_EQ(posted.size(), posted_before + 1);
      EXPECT_EQ(posted.back().key_code, *row.released);
      EXPECT_EQ(log_.matching(row.log).size(), 1u + (row.code == 45));
    } else {
      EXPECT_EQ(posted.size(), posted_before);
      EXPECT_EQ(log_.lines().size(), lines_before);
    }
  }
}

TEST_F(HeldKeysTest, ControlKeyTableCoversItsSeventyFiveNumbers) {
  struct Row {
    std::uint64_t number;
    Key key;
  };
  const Row rows[] = {{1, Key::Alt}, {9, Key::F1}, {10, Key::F10}, {13, Key::F2}, {23, Key::Meta},
                      {31, Key::Tab}, {32, Key::UpArrow}, {33, Key::Numpad0}, {42, Key::Numpad9},
                      {43, Key::Cancel}, {45, Key::Alt}, {57, Key::Snapshot}, {62, Key::Scroll},
                      {64, Key::RWin}, {72, Key::NumpadEnter}, {75, Key::RightAlt}};
  for (const auto& row : rows) EXPECT_EQ(control_key(row.number), InputKey::named(row.key)) << row.number;
  int mapped = 0;
  for (std::uint64_t n = 0; n <= 200; ++n) mapped += control_key(n).has_value();
  EXPECT_EQ(mapped, 75);
}

TEST_F(HeldKeysTest, ExitReleasesEverythingOnce) {
  record_key_state(KeyCode{29}, true);
  record_key_state(KeyCode{9999 + 'q'}, true);
  record_key_state(RawKey{0x7A}, true);
  fix_key_down_timeout_at_exit();
  EXPECT_TRUE(held_keys().empty());
  EXPECT_EQ(log_.matching("INFO fix_key_down_timeout_at_exit").size(), 1u);
  EXPECT_EQ(queue_->run_ready(), 3);
  EXPECT_EQ(released_codes().size(), 2u);
  // No simulator is configured for raw keys: only the error says so.
  EXPECT_EQ(log_.matching("ERROR Failed to inject macOS key-up: virtual input is not initialized").size(), 1u);

  record_key_state(KeyCode{29}, true);
  fix_key_down_timeout_at_exit();
  EXPECT_EQ(held_keys().size(), 1u);
  EXPECT_EQ(log_.matching("fix_key_down_timeout_at_exit").size(), 1u);
  EXPECT_EQ(queue_->pending(), 0u);
}

TEST_F(HeldKeysTest, EmptyRecordAtExitOnlyLogs) {
  fix_key_down_timeout_at_exit();
  EXPECT_EQ(queue_->pending(), 0u);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"INFO fix_key_down_timeout_at_exit"});
}

TEST_F(HeldKeysTest, RawKeysGoToTheSimulatorWhenThereIsOne) {
  release_raw_key({RawKey{5}, false});
  now_ += 4s;
  release_raw_key({RawKey{5}, false});
  release_raw_key({RawKey{5}, true});  // a press is neither reported nor counted
  now_ += 1s;
  release_raw_key({RawKey{5}, false});
  auto lines = log_.matching("virtual input is not initialized");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "ERROR Failed to inject macOS key-up: virtual input is not initialized (x2)");

  std::vector<std::pair<std::uint32_t, bool>> simulated;
  set_keyboard_simulator([&](const RawKeyEvent& event) { simulated.emplace_back(event.key.value, event.down); });
  record_key_state(RawKey{0x38}, true);
  fix_key_down_timeout(true);
  queue_->run_ready();
  EXPECT_EQ(simulated, (std::vector<std::pair<std::uint32_t, bool>>{{0x38, false}}));
}

// A release that records the key-up again, as the input service does for the
// keys it posts, runs while a sweep goes on from another thread: the record's
// lock is never held across a release, nor the back end's across the record.
TEST_F(HeldKeysTest, ReleasesAndRecordsDoNotHoldEachOthersLocks) {
  set_keyboard_simulator([](const RawKeyEvent& event) { record_key_state(event.key, event.down); });
  for (std::uint32_t k = 0; k < 50; ++k) record_key_state(RawKey{k}, true);
  for (std::uint64_t c = 1; c <= 50; ++c) record_key_state(KeyCode{c}, true);

  std::promise<void> sweeping;
  auto sweeper = std::async(std::launch::async, [&] {
    sweeping.set_value();
    for (int i = 0; i < 20; ++i) {
      for (std::uint64_t c = 1; c <= 5; ++c) record_key_state(KeyCode{c}, true);
      fix_key_down_timeout(true);
    }
  });
  sweeping.get_future().wait();
  for (int i = 0; i < 20; ++i) {
    queue_->run_ready();
    auto& shared = enigo::shared_input_backend();
    std::lock_guard guard(shared.lock);
    record_key_state(KeyCode{60}, true);  // the record under the back end's lock
  }
  ASSERT_EQ(sweeper.wait_for(60s), std::future_status::ready);
  queue_->run_ready();
  EXPECT_GE(released_codes().size(), 50u);
}

}  // namespace
}  // namespace server::input_service
