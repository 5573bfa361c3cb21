// The UI end of the host channel, against a host end in the same engine.
#include <QVariantMap>

#include "app_test_support.h"
#include "base/platform_channel.h"
#include "desktop/session/macos_full_screen_focus_recovery.h"

namespace {

// Tests the calls the UI makes over the platform channel by playing the host on the other end of
// the same engine's messenger. The handler set in SetUp records each call's method and arguments
// and replies with whatever answer holds at that moment, so a test sets answer first and reads
// calls and arguments afterwards. The last test uses no channel: it checks how numbered recovery
// requests are queued, consumed and cancelled.
class HostChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.messenger().set_handler(engine::ChannelEnd::host, ui::CrvPlatformChannel::kChannelName,
                                   [this](const engine::MethodCall& call, engine::ReplyFn reply) {
                                     calls << call.method;
                                     arguments << call.arguments;
                                     reply(engine::MethodReply::success(answer));
                                   });
  }

  engine::Engine engine{0, 0, {}};
  ui::CrvPlatformChannel& channel = ui::platformChannel(ui::window_context(engine));
  QStringList calls;
  QVariantList arguments;
  QVariant answer;
};

TEST_F(HostChannel, ThemeAndTerminateReachTheHost) {
  ASSERT_TRUE(crv_test::await_task([&]() -> QCoro::Task<bool> {
    co_await channel.changeSystemWindowTheme(ui::SystemWindowTheme::dark);
    co_await channel.terminate();
    co_return true;
  }()));
  EXPECT_EQ(calls, (QStringList{"setWindowTheme", "terminate"}));
  EXPECT_EQ(arguments[0].toMap(), (QVariantMap{{"themeName", "dark"}}));
  EXPECT_EQ(ui::to_string(ui::SystemWindowTheme::light), "SystemWindowTheme.light");
}

TEST_F(HostChannel, BumpMouseAnswersTheHostsBooleanAndFalseForNothing) {
  struct Case {
    QVariant answer;
    bool expected;
  };
  for (const auto& c : {Case{QVariant(true), true}, Case{QVariant(false), false}, Case{QVariant(), false}}) {
    answer = c.answer;
    EXPECT_EQ(crv_test::await_task(channel.bumpMouse(-3, 7)), c.expected);
  }
  // The sign survives the trip, and each delta arrives under its own key.
  EXPECT_EQ(arguments.back().toMap(), (QVariantMap{{"dx", qint64(-3)}, {"dy", qint64(7)}}));
}

// No handler is set on the host end here, so the call must still finish, with false as its result.
TEST(HostChannelMissing, AnUnservedChannelCountsAsFalse) {
  engine::Engine engine{0, 0, {}};
  EXPECT_EQ(crv_test::await_task(ui::platformChannel(ui::window_context(engine)).bumpMouse(1, 1)), false);
}

TEST(FullScreenFocusRecovery, OnlyTheNewestRequestIsCarriedOutAndOnlyOnce) {
  ui::MacOSFullScreenFocusRecovery recovery;
  EXPECT_EQ(recovery.queue(), 1);
  EXPECT_EQ(recovery.queue(), 2);
  EXPECT_FALSE(recovery.consume(1));
  EXPECT_TRUE(recovery.consume(2));
  EXPECT_FALSE(recovery.consume(2));

  // Being the newest is not enough: g is the last number handed out, yet after the cancel it is
  // refused.
  const int g = recovery.queue();
  recovery.cancel();
  EXPECT_FALSE(recovery.consume(g));
}

}  // namespace
