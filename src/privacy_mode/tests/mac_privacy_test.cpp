/*
 * Drives NativePrivacy through turn-on, turn-off, display changes and tap events, and checks the
 * result in the fake display system: gamma tables, tap, callback, counters and log lines. The
 * fixture shares the fakes with the module, so a test can change the hardware's behaviour between
 * calls. Deferred work and monitor ticks run only when the test advances or drains the manual
 * queue, which makes the timing exact. Log texts are compared literally, so rewording a message in
 * the module breaks these tests.
 */
#include "privacy_mode/mac_privacy.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "enigo/injection_marker.h"
#include "fake_display_platform.h"

namespace privacy_mode {
namespace {

using namespace std::chrono_literals;
using platform::macos::testing::ManualMainQueue;
using testing::FakeDisplayPlatform;
using testing::FakeDisplays;
using testing::is_black;
using testing::normal_gamma;

class NativePrivacyTest : public ::testing::Test {
 protected:
  // Also called by hand inside a test to start over with new fakes. privacy_ must be reset first,
  // or privacy() would go on returning the module bound to the old ones.
  void SetUp() override {
    displays_ = std::make_shared<FakeDisplays>();
    queue_ = std::make_shared<ManualMainQueue>();
    displays_->queue = queue_;
  }
  void TearDown() override {
    // Tasks hold only weak references; drop what is left before the module.
    privacy_.reset();
    queue_->run_ready();
  }
  // Creates the module on first use and returns the same one until privacy_ is reset.
  NativePrivacy& privacy() {
    if (!privacy_) privacy_ = NativePrivacy::create(std::make_unique<FakeDisplayPlatform>(displays_), queue_);
    return *privacy_;
  }
  // A tap blocks input only when it exists, is enabled and sits in the run loop, so a missing step
  // in any of the three shows up as not installed.
  bool tap_installed() {
    std::lock_guard guard(displays_->lock);
    return displays_->tap_exists && displays_->tap_enabled && displays_->tap_in_run_loop;
  }
  bool callback_registered() {
    std::lock_guard guard(displays_->lock);
    return static_cast<bool>(displays_->callback);
  }

  std::shared_ptr<FakeDisplays> displays_;
  std::shared_ptr<ManualMainQueue> queue_;
  std::shared_ptr<NativePrivacy> privacy_;
};

TEST_F(NativePrivacyTest, NoOnlineDisplayStillBlocksInput) {
  ASSERT_TRUE(privacy().set_privacy_mode(true));
  EXPECT_TRUE(privacy().state().active);
  EXPECT_TRUE(tap_installed());
  EXPECT_TRUE(callback_registered());
  // Mouse buttons, moves and drags, keys and the scroll wheel; not modifier changes.
  std::uint64_t expected = 0;
  // One bit per event type: type 22 sets bit 22, which is 0x400000. The shift is done in 64 bits
  // to match the mask's type.
  for (int type : {1, 2, 3, 4, 5, 6, 7, 10, 11, 22, 25, 26, 27}) expected |= std::uint64_t{1} << type;
  EXPECT_EQ(displays_->tap_mask, expected);
  EXPECT_EQ(privacy_event_tap_mask(), expected);
}

TEST_F(NativePrivacyTest, TurningOnBlacksOutEveryDisplayAndOffRestoresThem) {
  displays_->add(1, "UUID-A");
  // A different capacity from display 1, so a table size taken from the wrong display would be
  // noticed.
  displays_->add(2, "UUID-B", 8);
  ASSERT_TRUE(privacy().set_privacy_mode(true));
  EXPECT_TRUE(is_black(displays_->gamma(1)));
  EXPECT_TRUE(is_black(displays_->gamma(2)));
  auto state = privacy().state();
  ASSERT_EQ(state.saved_gamma_tables.size(), 2u);
  const auto b = normal_gamma(8);
  // The saved form is one flat vector per UUID, red then green then blue. For capacity 8 that is
  // 24 floats: red at 0 to 7, green at 8 to 15, blue at 16 to 23.
  std::vector<float> expected_b = b.red;
  expected_b.insert(expected_b.end(), b.green.begin(), b.green.end());
  expected_b.insert(expected_b.end(), b.blue.begin(), b.blue.end());
  EXPECT_EQ(state.saved_gamma_tables.at("UUID-B"), expected_b);
  EXPECT_TRUE(privacy().set_privacy_mode(true));  // already on: nothing more happens
  EXPECT_EQ(displays_->callbacks_registered, 1);

  ASSERT_TRUE(privacy().set_privacy_mode(false));
  EXPECT_EQ(displays_->gamma(1).red, normal_gamma(4).red);
  EXPECT_EQ(displays_->gamma(2).blue, normal_gamma(8).blue);
  // The colour profile is restored once on a successful turn-off as well, not only after a
  // failure.
  EXPECT_EQ(displays_->color_sync_restores, 1);
  EXPECT_FALSE(tap_installed());
  EXPECT_FALSE(callback_registered());
  EXPECT_TRUE(privacy().state().saved_gamma_tables.empty());

  // Writing the same table again would not show in the gamma values, so the set counter is what
  // proves that a second turn-off touches nothing.
  const int sets = displays_->gamma_sets;
  EXPECT_TRUE(privacy().set_privacy_mode(false));
  EXPECT_EQ(displays_->gamma_sets, sets);
  EXPECT_EQ(displays_->color_sync_restores, 1);
}

TEST_F(NativePrivacyTest, OneOfTwoDisplaysFailingToBlackOutUndoesEverything) {
  displays_->add(1, "UUID-A");
  displays_->add(2, "UUID-B");
  // Display 1 still accepts its table, so the turn-on gets halfway (1 of 2) before it fails and
  // has something to undo. The error value reappears in the log line checked below.
  displays_->displays.at(2).set_error = -67;
  EXPECT_FALSE(privacy().set_privacy_mode(true));
  EXPECT_FALSE(privacy().state().active);
  EXPECT_EQ(displays_->gamma(1).red, normal_gamma().red);  // blacked out, then restored
  EXPECT_FALSE(tap_installed());
  EXPECT_FALSE(callback_registered());
  EXPECT_TRUE(privacy().state().saved_gamma_tables.empty());
  EXPECT_EQ(displays_->count_logged("MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: UUID-B, error: -67)"), 1);
  EXPECT_EQ(displays_->count_logged("MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"), 1);
  // The failing display cannot take its table back either: the colour profile is restored.
  EXPECT_EQ(displays_->count_logged("Some displays failed to restore gamma during cleanup"), 1);
  EXPECT_EQ(displays_->color_sync_restores, 1);
}

TEST_F(NativePrivacyTest, DisplaysThatCannotBeBlackenedAreSkipped) {
  struct Row {
    const char* name;
    std::uint32_t capacity;
    bool read_fails;
    const char* log;
  };
  // Each row stops display 2's table from being saved in a different way. Such a display is left
  // as it is, and the turn-on still succeeds on the strength of display 1.
  const Row rows[] = {
      {"zero capacity", 0, false, "MacSetPrivacyMode: Display 2 (UUID: UUID-B) has zero gamma table capacity, not supported"},
      {"unreadable tables", 4, true, "MacSetPrivacyMode: Failed to get gamma table for display 2 (UUID: UUID-B)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The old module goes before SetUp replaces the fakes, so that the next privacy() call builds
    // one on the new state.
    privacy_.reset();
    SetUp();
    displays_->add(1, "UUID-A");
    displays_->add(2, "UUID-B", row.capacity);
    displays_->displays.at(2).read_fails = row.read_fails;
    EXPECT_TRUE(privacy().set_privacy_mode(true));
    EXPECT_TRUE(is_black(displays_->gamma(1)));
    // In the first row the table is empty, which is_black counts as not black; in the second the
    // normal ramp is still showing.
    EXPECT_FALSE(is_black(displays_->gamma(2)));
    EXPECT_EQ(displays_->count_logged(row.log), 1);
    EXPECT_EQ(privacy().state().saved_gamma_tables.count("UUID-B"), 0u);
  }
  // No display could be saved at all: nothing was attempted, which counts as done.
  privacy_.reset();
  SetUp();
  displays_->add(1, "UUID-A");
  // With the only display unreadable, zero blackouts out of zero attempts is not a failure, unlike
  // one out of two in the test above.
  displays_->displays.at(1).read_fails = true;
  EXPECT_TRUE(privacy().set_privacy_mode(true));
  EXPECT_TRUE(privacy().state().active);
}

TEST_F(NativePrivacyTest, ADisplayWithoutUuidOrAnUnreadableListRefusesTurnOn) {
  displays_->add(1, "UUID-A");
  // A missing UUID is stricter than a missing gamma table: it refuses the whole turn-on instead of
  // skipping the display. Saved tables are keyed by UUID, so this display's table would have no
  // key of its own.
  displays_->add(2, "");
  EXPECT_FALSE(privacy().set_privacy_mode(true));
  EXPECT_EQ(displays_->count_logged(
                "MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays"),
            1);
  EXPECT_EQ(displays_->gamma(1).red, normal_gamma().red);
  EXPECT_FALSE(tap_installed());
  // Undoing this refusal reports no restore failure, since no display here rejects a table.
  EXPECT_EQ(displays_->count_logged("Some displays failed"), 0);

  // Removes the display without a UUID so that the unreadable list is the only cause left for the
  // second refusal.
  displays_->displays.erase(2);
  displays_->list_fails = true;
  EXPECT_FALSE(privacy().set_privacy_mode(true));
  EXPECT_FALSE(privacy().state().active);
  EXPECT_FALSE(tap_installed());
}

TEST_F(NativePrivacyTest, NoTapNoPrivacy) {
  displays_->add(1, "UUID-A");
  displays_->tap_fails = true;
  EXPECT_FALSE(privacy().set_privacy_mode(true));
  EXPECT_EQ(displays_->count_logged("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled."), 1);
  EXPECT_FALSE(callback_registered());
  // Failed sets would count as well, so zero means that no display was touched: a missing tap
  // stops the turn-on before any blackout.
  EXPECT_EQ(displays_->gamma_sets, 0);
}

TEST_F(NativePrivacyTest, TapLetsOnlyMarkedOrNonHardwareEventsThrough) {
  ASSERT_TRUE(privacy().set_privacy_mode(true));
  struct Row {
    const char* name;
    std::uint32_t type;
    TapEvent event;
    bool passes;
  };
  // The two values of an event are its marker field and its source state. An event is dropped only
  // when it comes from the hardware state and does not carry the injection marker; 12345 shows
  // that some other value in the marker field does not help.
  const Row rows[] = {
      {"physical key down", kTapKeyDown, {0, kHidSystemStateId}, false},
      {"physical click", kTapLeftMouseDown, {0, kHidSystemStateId}, false},
      {"physical scroll", kTapScrollWheel, {12345, kHidSystemStateId}, false},
      {"injected key up", kTapKeyUp, {enigo::kInjectionMarker, kHidSystemStateId}, true},
      {"injected move", kTapMouseMoved, {enigo::kInjectionMarker, 0}, true},
      {"another program's event", kTapKeyDown, {0, 0}, true},
      {"private source state", kTapKeyDown, {0, 2}, true},
  };
  for (const auto& row : rows) EXPECT_EQ(displays_->tap_passes(row.type, row.event), row.passes) << row.name;

  // The system turns a slow tap off; the filter turns it back on.
  {
    std::lock_guard guard(displays_->lock);
    // The fake tap does not switch itself off, so the test clears the flag as the system would
    // before sending the notice.
    displays_->tap_enabled = false;
  }
  EXPECT_TRUE(displays_->tap_passes(kTapDisabledByTimeout, {}));
  EXPECT_TRUE(tap_installed());
  EXPECT_EQ(displays_->count_logged("EventTap was disabled by timeout, re-enabling"), 1);
  // The tap is still enabled at this point, so this half checks the separate log message and that
  // the notice passes.
  EXPECT_TRUE(displays_->tap_passes(kTapDisabledByUserInput, {}));
  EXPECT_EQ(displays_->count_logged("EventTap was disabled by user input, re-enabling"), 1);
}

TEST_F(NativePrivacyTest, MonitorReblackensForFiveSecondsAfterTheLastChange) {
  displays_->add(1, "UUID-A");
  ASSERT_TRUE(privacy().set_privacy_mode(true));

  displays_->reconfigure(1, kDisplayBeginConfiguration | kDisplaySetMode);  // the begin phase is ignored
  EXPECT_EQ(displays_->count_logged("Starting blackout monitor"), 0);
  // The same change without the begin flag is the one acted on: it blackens again and starts the
  // monitor at queue time 0.
  displays_->reconfigure(1, kDisplaySetMode);
  EXPECT_EQ(displays_->count_logged("Display 1 mode changed during privacy mode, reapplying blackout"), 1);
  EXPECT_EQ(displays_->count_logged("Starting blackout monitor: after display mode change"), 1);
  EXPECT_TRUE(privacy().state().monitor_running);

  // The system puts the colours back; the next tick blackens again.
  queue_->advance(1000ms);
  {
    std::lock_guard guard(displays_->lock);
    // Written straight into the fake, with no reconfiguration event, so only a monitor tick can
    // discover it.
    displays_->displays.at(1).gamma = normal_gamma();
  }
  // Queue time is now 1200 ms, well inside the window, and 200 ms is enough for a tick to fall
  // due.
  queue_->advance(200ms);
  EXPECT_TRUE(is_black(displays_->gamma(1)));
  EXPECT_EQ(displays_->count_logged("Gamma was restored by system, reapplying blackout"), 1);

  // A second change 3 s after the first moves the window's start.
  queue_->advance(1800ms);
  displays_->reconfigure(1, kDisplaySetMode);
  // The second change, at 3000 ms, must extend the running chain. A second chain would show as two
  // pending tasks and double the ticks.
  EXPECT_EQ(queue_->pending(), 1u);  // still one chain of ticks
  // Reaches 7800 ms: past the 5000 ms at which the first window would have closed, but short of
  // the 8000 ms set by the second change.
  queue_->advance(4800ms);
  EXPECT_TRUE(privacy().state().monitor_running);
  EXPECT_EQ(displays_->count_logged("Blackout monitoring period ended"), 0);
  // Reaches 8200 ms, so a tick has seen the extended window expire and has not queued another.
  queue_->advance(400ms);
  EXPECT_FALSE(privacy().state().monitor_running);
  EXPECT_EQ(displays_->count_logged("Blackout monitoring period ended"), 1);
  EXPECT_EQ(queue_->pending(), 0u);

  // After the window, a restore by the system goes unnoticed.
  {
    std::lock_guard guard(displays_->lock);
    displays_->displays.at(1).gamma = normal_gamma();
  }
  queue_->advance(1000ms);
  EXPECT_FALSE(is_black(displays_->gamma(1)));
}

TEST_F(NativePrivacyTest, TurningOffStopsTheMonitorAtItsNextTick) {
  displays_->add(1, "UUID-A");
  ASSERT_TRUE(privacy().set_privacy_mode(true));
  displays_->reconfigure(1, kDisplaySetMode);
  ASSERT_TRUE(privacy().set_privacy_mode(false));
  // The state says stopped at once, although the tick queued earlier is still waiting in the
  // queue.
  EXPECT_FALSE(privacy().state().monitor_running);
  // Lets that leftover tick run. It must neither queue a successor nor blacken the display that
  // was just restored.
  queue_->advance(400ms);
  EXPECT_EQ(queue_->pending(), 0u);
  EXPECT_EQ(displays_->gamma(1).red, normal_gamma().red);
}

TEST_F(NativePrivacyTest, AddedDisplayIsBlackenedAndRemovedOneKeepsItsTable) {
  displays_->add(1, "UUID-A");
  ASSERT_TRUE(privacy().set_privacy_mode(true));
  // Adding to the fake notifies nobody; the module learns of the display from the reconfigure call
  // that follows.
  displays_->add(2, "UUID-B");
  displays_->reconfigure(2, kDisplayAdd);
  EXPECT_TRUE(is_black(displays_->gamma(2)));
  EXPECT_EQ(displays_->count_logged("Display 2 added during privacy mode, applying blackout"), 1);
  EXPECT_EQ(displays_->count_logged("Starting blackout monitor: after new display added"), 1);
  EXPECT_EQ(privacy().state().saved_gamma_tables.count("UUID-B"), 1u);

  {
    std::lock_guard guard(displays_->lock);
    // Erased before the removal event, so the display is already absent from the online list when
    // the module handles it.
    displays_->displays.erase(2);
  }
  displays_->reconfigure(2, kDisplayRemove);
  EXPECT_EQ(displays_->count_logged("Starting blackout monitor: after display removal"), 1);
  // The saved table outlives the removal, so the turn-off below meets an entry with no display
  // behind it.
  EXPECT_EQ(privacy().state().saved_gamma_tables.count("UUID-B"), 1u);

  // The display that went away is skipped without making the turn-off fail.
  EXPECT_TRUE(privacy().set_privacy_mode(false));
  EXPECT_EQ(displays_->count_logged("Display with UUID UUID-B no longer online, skipping gamma restore"), 1);
  EXPECT_EQ(displays_->gamma(1).red, normal_gamma().red);
}

TEST_F(NativePrivacyTest, AddedDisplayThatCannotBeBlackenedEndsPrivacyModeOnce) {
  displays_->add(1, "UUID-A");
  ASSERT_TRUE(privacy().set_privacy_mode(true));
  // Two displays that fail for different reasons, no UUID and zero capacity, so that two shutdown
  // requests arrive before the queue runs.
  displays_->add(2, "");
  displays_->add(3, "UUID-C", 0);
  displays_->reconfigure(2, kDisplayAdd);
  displays_->reconfigure(3, kDisplayAdd);
  EXPECT_EQ(displays_->count_logged("Failed to get UUID for newly added display 2, exiting privacy mode"), 1);
  EXPECT_EQ(displays_->count_logged("DisplayReconfigurationCallback: Display 3 (UUID: UUID-C) has zero gamma table "
                                    "capacity, exiting privacy mode"),
            1);
  // Both failures are logged, but only the first request is recorded and queued; the next check
  // shows that its reason is the one kept.
  EXPECT_EQ(displays_->count_logged("Privacy mode shutdown requested"), 1);
  EXPECT_EQ(displays_->count_logged(
                "Privacy mode shutdown requested: Failed to get UUID for newly added display"),
            1);
  EXPECT_TRUE(privacy().state().active);  // deferred until the main queue runs

  // The shutdown takes the normal way off: tap removed, gamma restored. The request flag is
  // cleared as well, so that a later session does not start with it set.
  queue_->run_ready();
  EXPECT_EQ(displays_->count_logged("Executing deferred privacy mode shutdown"), 1);
  auto state = privacy().state();
  EXPECT_FALSE(state.active);
  EXPECT_FALSE(state.shutdown_requested);
  EXPECT_FALSE(tap_installed());
  EXPECT_EQ(displays_->gamma(1).red, normal_gamma().red);
  EXPECT_TRUE(privacy().set_privacy_mode(false));  // already off
}

// A caller on another thread hands the work to the main thread without
// holding the state's lock; the main thread meanwhile handles a display
// change, which needs that lock. Holding it while waiting would deadlock.
TEST_F(NativePrivacyTest, OtherThreadsWaitForTheMainThreadWithoutTheLock) {
  displays_->add(1, "UUID-A");
  // Creates the module before the thread starts. privacy() fills privacy_ without a lock, so the
  // worker uses the pointer directly and never creates it.
  privacy();
  auto worker = std::async(std::launch::async, [this] { return privacy_->set_privacy_mode(true); });
  // Returns once the worker has queued its task. Without it, run_ready could find the queue empty
  // and leave the worker waiting.
  queue_->wait_for_task();
  displays_->reconfigure(1, kDisplaySetMode);  // takes the lock on the main thread
  // Runs the worker's turn-on here, on the test's thread, which stands in for the main thread; its
  // result then goes back to the worker.
  queue_->run_ready();
  ASSERT_EQ(worker.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(worker.get());
  EXPECT_TRUE(is_black(displays_->gamma(1)));
}

}  // namespace
}  // namespace privacy_mode
