#include "privacy_mode/privacy_mode.h"

#include <gtest/gtest.h>

#include "fake_display_platform.h"
#include "privacy_mode/mac_privacy.h"

namespace privacy_mode {
namespace {

using platform::macos::testing::ManualMainQueue;
using testing::FakeDisplayPlatform;
using testing::FakeDisplays;
using testing::is_black;
using testing::normal_gamma;

// Counts the calls into the native side and answers what the test sets.
struct NativeCalls {
  std::vector<bool> calls;
  bool on_result = true;
  bool off_result = true;
  MacPrivacyMode::NativeSet set() {
    return [this](bool on) {
      calls.push_back(on);
      return on ? on_result : off_result;
    };
  }
};

std::string error_of(const PrivacyResult<bool>& r) { return r ? "" : r.error().message; }
std::string error_of(const PrivacyResult<void>& r) { return r ? "" : r.error().message; }

constexpr const char* kOccupied = "Privacy occupied by another one.";
constexpr const char* kSomeoneElses = "Failed to turn off privacy mode that belongs to someone else.";

// A sequence of calls on one implementation: each row says what the call
// returns, who owns the mode afterwards and whether the native side was called.
TEST(MacPrivacyModeTest, OwnerTable) {
  enum Op { On, Off, CheckOn, CheckOff, Clear };
  struct Row {
    Op op;
    std::int32_t conn;
    std::string error;
    std::int32_t owner_after;
    std::optional<bool> native_call;
  };
  const Row rows[] = {
      {CheckOn, 5, "", 0, std::nullopt},
      {On, 5, "", 5, true},
      {On, 5, "", 5, std::nullopt},  // the owner again: nothing to do
      {CheckOn, 5, "", 5, std::nullopt},
      {On, 7, kOccupied, 5, std::nullopt},
      {CheckOn, 7, kOccupied, 5, std::nullopt},
      {Off, 7, kSomeoneElses, 5, std::nullopt},
      {CheckOff, 7, kSomeoneElses, 5, std::nullopt},
      {CheckOff, 0, "", 5, std::nullopt},
      {Off, 0, "", 0, false},  // connection 0 may always turn it off
      {Off, 9, "", 0, false},  // nobody owns it: anyone may
      {On, 0, "", 0, std::nullopt},  // connection 0 "owns" the free mode already
      {On, 3, "", 3, true},
      {Off, 3, "", 0, false},
      {On, 4, "", 4, true},
      {Clear, 0, "", 0, false},
  };
  NativeCalls native;
  MacPrivacyMode mode("privacy_mode_impl_macos", native.set());
  int step = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(step++);
    native.calls.clear();
    std::string error;
    switch (row.op) {
      case On: {
        auto r = mode.turn_on(row.conn);
        error = error_of(r);
        if (r) {
          EXPECT_TRUE(*r);
        }
        break;
      }
      case Off: error = error_of(mode.turn_off(row.conn, PrivacyModeState::OffByPeer)); break;
      case CheckOn: {
        auto r = mode.check_turn_on(row.conn);
        error = error_of(r);
        if (r) {
          EXPECT_EQ(*r, row.conn == mode.owner_conn_id());
        }
        break;
      }
      case CheckOff: error = error_of(mode.check_turn_off(row.conn)); break;
      case Clear: mode.clear_conn(); break;
    }
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(mode.owner_conn_id(), row.owner_after);
    if (row.native_call) {
      EXPECT_EQ(native.calls, std::vector<bool>{*row.native_call});
    } else {
      EXPECT_TRUE(native.calls.empty());
    }
  }
  EXPECT_EQ(mode.impl_key(), "privacy_mode_impl_macos");
  EXPECT_FALSE(mode.is_async());
  EXPECT_TRUE(mode.init());
}

TEST(MacPrivacyModeTest, NativeFailuresKeepTheOwner) {
  NativeCalls native;
  native.on_result = false;
  {
    MacPrivacyMode mode("privacy_mode_impl_macos", native.set());
    EXPECT_EQ(error_of(mode.turn_on(5)), "Failed to turn on privacy mode");
    EXPECT_EQ(mode.owner_conn_id(), 0);
    native.on_result = true;
    ASSERT_TRUE(mode.turn_on(5));
    native.off_result = false;
    EXPECT_EQ(error_of(mode.turn_off(5, std::nullopt)), "Failed to turn off privacy mode");
    EXPECT_EQ(mode.owner_conn_id(), 5);
    native.calls.clear();
  }
  // Releasing turns the native side off.
  EXPECT_EQ(native.calls, std::vector<bool>{false});
}

// The registry's creators replaced by counting ones; the option is read
// through the settings hook.
class PrivacyModeRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_privacy_mode_for_testing();
    privacy_mode_settings().cached_option = [this](std::string key) {
      ++option_reads_;
      EXPECT_EQ(key, "privacy-mode-impl-key");
      return option_;
    };
    for (const char* key : {"privacy_mode_impl_macos", "privacy_mode_impl_other"}) {
      register_privacy_mode_for_testing(key, [this](const std::string& k) {
        created_.push_back(k);
        return std::make_unique<MacPrivacyMode>(k, native_.set());
      });
    }
  }
  void TearDown() override {
    reset_privacy_mode_for_testing();
    privacy_mode_settings() = PrivacyModeSettings{};
  }
  std::string current_key() {
    std::string key = "(none)";
    with_current_privacy_mode([&](PrivacyModeBackend* backend) {
      if (backend) key = backend->impl_key();
    });
    return key;
  }

  std::string option_;
  int option_reads_ = 0;
  std::vector<std::string> created_;
  NativeCalls native_;
};

TEST_F(PrivacyModeRegistryTest, EveryOptionValueStartsWithTheMacosImplementation) {
  for (const char* option : {"", "privacy_mode_impl_other", "no_such_impl"}) {
    SCOPED_TRACE(option);
    SetUp();
    option_reads_ = 0;
    option_ = option;
    EXPECT_EQ(current_key(), "privacy_mode_impl_macos");
    EXPECT_EQ(option_reads_, 1);
    EXPECT_EQ(current_key(), "privacy_mode_impl_macos");
    EXPECT_EQ(option_reads_, 1);  // created once
  }
}

TEST_F(PrivacyModeRegistryTest, TurnOffCurrentCreatesItFirst) {
  auto result = privacy_mode_turn_off_current(0, PrivacyModeState::OffByPeer);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
  EXPECT_EQ(option_reads_, 1);
  EXPECT_EQ(created_, std::vector<std::string>{"privacy_mode_impl_macos"});
  EXPECT_EQ(native_.calls, std::vector<bool>{false});
}

TEST_F(PrivacyModeRegistryTest, SwitchingImplementations) {
  with_current_privacy_mode([](PrivacyModeBackend* backend) { ASSERT_TRUE(backend->turn_on(5)); });
  native_.calls.clear();

  // The key already current: the mode stays on with its owner.
  switch_privacy_mode_impl("privacy_mode_impl_macos");
  EXPECT_TRUE(native_.calls.empty());
  with_current_privacy_mode([](PrivacyModeBackend* backend) { EXPECT_EQ(backend->owner_conn_id(), 5); });

  // An unregistered key changes nothing.
  switch_privacy_mode_impl("privacy_mode_impl_missing");
  EXPECT_TRUE(native_.calls.empty());
  EXPECT_EQ(current_key(), "privacy_mode_impl_macos");

  // Another registered key: the old one is released, which turns the mode off.
  switch_privacy_mode_impl("privacy_mode_impl_other");
  EXPECT_EQ(native_.calls, std::vector<bool>{false});
  EXPECT_EQ(current_key(), "privacy_mode_impl_other");
  with_current_privacy_mode([](PrivacyModeBackend* backend) { EXPECT_EQ(backend->owner_conn_id(), 0); });
}

// The real native module under the macOS implementation: a display added
// while on that cannot be blackened ends privacy mode behind the owner's back.
TEST(MacPrivacyModeNativeTest, DeferredShutdownKeepsTheOwnerUntilTurnedOff) {
  auto displays = std::make_shared<FakeDisplays>();
  auto queue = std::make_shared<ManualMainQueue>();
  displays->queue = queue;
  displays->add(1, "UUID-A");
  set_native_privacy(NativePrivacy::create(std::make_unique<FakeDisplayPlatform>(displays), queue));
  {
    MacPrivacyMode mode("privacy_mode_impl_macos");
    ASSERT_TRUE(mode.turn_on(5));
    EXPECT_TRUE(is_black(displays->gamma(1)));

    displays->add(2, "");
    displays->reconfigure(2, kDisplayAdd);
    queue->run_ready();
    EXPECT_FALSE(native_privacy()->state().active);
    EXPECT_EQ(displays->gamma(1).red, normal_gamma().red);

    EXPECT_EQ(mode.owner_conn_id(), 5);
    EXPECT_TRUE(mode.turn_on(5));  // reported on, though the screens are back
    EXPECT_FALSE(native_privacy()->state().active);
    EXPECT_EQ(error_of(mode.turn_on(7)), kOccupied);
    EXPECT_TRUE(mode.turn_off(5, PrivacyModeState::OffSucceeded));
    EXPECT_EQ(mode.owner_conn_id(), 0);
  }
  set_native_privacy(nullptr);
}

}  // namespace
}  // namespace privacy_mode
