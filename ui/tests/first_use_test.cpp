// What a new user meets first: the main window's first frame, the end of the
// connection manager's process with its window, and the password dialog's
// answer to an empty password.
#include <QGuiApplication>
#include <QScreen>

#include "app_shell.h"
#include "app_test_support.h"
#include "base/platform_channel.h"
#include "engine/method_channel.h"
#include "std_dialogs_support.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog_inputs.h"
#include "window_support.h"

using app_test::AppFixture;
using app_test::calls_of;
using std_dialogs_test::press;
using std_dialogs_test::type_into;

namespace {

// Covers two starts of the application and one dialog. The start tests pass a callback that
// prepares the engine before the application runs: one gives the window a frame, the other answers
// the platform channel in the host's place. The dialog test uses its own fixture and runs the same
// steps over both password dialogs, reading the outcome from the field's error text and the
// recorded login calls.
APP_TEST_TEMP_HOME();

using app_test::started;

using FirstStart = AppFixture;

TEST_F(FirstStart, TheMainWindowOpensCentredWithoutAStoredFrame) {
  // The frame the window host gives the main window before App runs.
  auto& main = start({}, 0, [](engine::Engine& e) { e.window()->setGeometry(100, 100, 800, 600); });
  // The position is final only once startup is done, so it is not read before.
  ASSERT_TRUE(crv_test::run_until([&] { return started(main); }));
  auto* window = main.window();
  EXPECT_EQ(window->size(), QSize(800, 600));
  const QRect area = (window->screen() ? window->screen() : QGuiApplication::primaryScreen())->availableGeometry();
  // The size is kept and only the position changes. With an available area of 1920x1040 at 0,0,
  // QRect's centre is 959,519, so an 800x600 window belongs at 559,219.
  EXPECT_EQ(window->pos(), area.center() - QPoint(window->width() / 2, window->height() / 2))
      << "area " << area.x() << "," << area.y() << " " << area.width() << "x" << area.height() << ", window "
      << window->width() << "x" << window->height();
}

TEST_F(FirstStart, ClosingTheConnectionManagerWindowEndsItsProcess) {
  QStringList host_calls;
  auto& cm = start({QStringLiteral("--cm")}, 0, [&](engine::Engine& e) {
    // Set before the application runs so that no call is missed. Replying success keeps a caller
    // from waiting for an answer.
    e.messenger().set_handler(engine::ChannelEnd::host, ui::CrvPlatformChannel::kChannelName,
                              [&](const engine::MethodCall& call, engine::ReplyFn reply) {
                                host_calls << call.method;
                                reply(engine::MethodReply::success());
                              });
  });
  // The close must come after initialization, when the window is ready to handle it.
  ASSERT_TRUE(crv_test::run_until([&] { return ui::window_context(cm).cmWindowInitialized; }));
  cm.window()->close();
  EXPECT_TRUE(crv_test::run_until([&] { return host_calls.contains("terminate"); }));
}

class EmptyPassword : public std_dialogs_test::StdDialogsFixture {};

TEST_F(EmptyPassword, OkSaysWhyAndTypingClearsIt) {
  struct Row {
    const char* name;
    bool withAccount;
  };
  for (const Row row : {Row{"password alone", false}, Row{"account and password", true}}) {
    SCOPED_TRACE(row.name);
    // Calls recorded for the previous row would otherwise spoil the count of one login below.
    corvalis_core::test::clear_recorded_calls();
    auto shown = row.withAccount ? ui::enterUserLoginAndPasswordDialog(session_, *manager_)
                                 : ui::enterPasswordDialog(session_, *manager_);
    ASSERT_TRUE(crv_test::run_until([&] { return in_newest<ui::PasswordWidget>(QStringLiteral("password")); }));
    auto* password = in_newest<ui::PasswordWidget>(QStringLiteral("password"));
    // With the account filled in, the password is the only thing left to object to.
    if (row.withAccount) type_into(in_newest<ui::DialogTextField>(QStringLiteral("osUsername")), QStringLiteral("admin"));
    // Two spaces count as an empty password, so a plain check for an empty string would not be
    // enough.
    type_into(&password->textField(), QStringLiteral("  "));
    ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
    EXPECT_EQ(password->textField().errorText().value_or(QString()), QStringLiteral("Empty Password"));
    EXPECT_TRUE(in_newest<ui::PasswordWidget>(QStringLiteral("password"))) << "the dialog stays";
    type_into(&password->textField(), QStringLiteral("pw"));
    EXPECT_FALSE(password->textField().errorText().has_value());
    ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
    // The login is recorded some time after OK. Exactly one call, carrying "pw", shows that the
    // first OK sent nothing.
    ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_login").empty(); }));
    EXPECT_EQ(calls_of("wire_session_login").size(), 1u) << "only the password that was given";
    EXPECT_EQ(calls_of("wire_session_login")[0].args[3], "pw");
    // Clears the dialogs so that in_newest finds the next row's own dialog.
    manager_->dismissAll();
  }
}

}  // namespace
