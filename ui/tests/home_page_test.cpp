// The main window a user sees first, against the core library in this
// process: its tabs, the home page, the connection page, the service status
// line and the permanent-password dialog.
#include <QApplication>
#include <QDateTime>
#include <QEnterEvent>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "app_shell.h"
#include "app_test_support.h"
#include "base/formatter/id_formatter.h"
#include "base/window_events.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/session/pending_pages.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/widgets/online_status_widget.h"
#include "desktop/widgets/set_password_dialog.h"
#include "models/global_ffi.h"
#include "models/server_model.h"
#include "models/state_model.h"
#include "shell/open_connection.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog_inputs.h"
#include "widgets/menu_entries.h"
#include "widgets/overlay_dialog.h"
#include "widgets/remote_block.h"
#include "widgets/small_widgets.h"

using app_test::AppFixture;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

APP_TEST_TEMP_HOME();

// Generous: a loaded machine under the sanitizers.
constexpr auto kWait = std::chrono::seconds(30);

// ---- ID formatting -----------------------------------------------------------------------------

struct FormatCase {
  // Text fed to `formatID` as UTF-8. It is also streamed on failure, so the message says which row
  // broke.
  const char* typed;
  const char* shown;
};

// The short group ends up on the left: "1234" gives "1 234". Blanks among digits are dropped
// before grouping, so "123 45" regroups to "12 345" and " 12 3 " shrinks to "123". A suffix after
// the digits, such as "/r", is carried over as it is. Text like "  abc " comes back untouched,
// outer blanks included, so trimming must not be applied before the text is known to be an ID.
TEST(IdFormatting, GroupsDigitsInThreesFromTheRightAndKeepsOtherText) {
  const FormatCase cases[] = {
      {"123456789", "123 456 789"},
      {"1234", "1 234"},
      {"12345", "12 345"},
      {"123", "123"},
      {" 12 3 ", "123"},
      {"123 45", "12 345"},
      {"123456789/r", "123 456 789/r"},
      {"123456789\\r", "123 456 789\\r"},
      {"Office PC", "Office PC"},
      {"  abc ", "  abc "},
      {"", ""},
  };
  for (const auto& c : cases) {
    // A non-fatal check, so one bad row does not hide the rows after it.
    EXPECT_EQ(ui::formatID(QString::fromUtf8(c.typed)).toStdString(), c.shown) << c.typed;
  }
  // `trimID` must remove the tab as well as the blanks, inside the text and at its ends.
  EXPECT_EQ(ui::trimID(QStringLiteral(" 1 2\t3 ")), QStringLiteral("123"));
}

// The distance from the end is kept because grouping inserts blanks to the left of the cursor. The
// typed text is 5 long with the cursor at 4, so one character follows it; the grouped text is 6
// long, and 6 - 1 = 5.
TEST(IdFormatting, TheCursorKeepsItsDistanceFromTheEnd) {
  // "1234|5" typed as "12345" with the cursor before the 5: one from the end.
  const auto edit = ui::IDTextInputFormatter(QStringLiteral("1 234"), {QStringLiteral("12345"), 4});
  EXPECT_EQ(edit.text, QStringLiteral("12 345"));
  EXPECT_EQ(edit.cursor, 5);
  // Old and new text are equal here, so "1234" stays ungrouped although `formatID` would give "1
  // 234". Without this exit a mere cursor move would rewrite the text.
  const auto same = ui::IDTextInputFormatter(QStringLiteral("1234"), {QStringLiteral("1234"), 2});
  EXPECT_EQ(same.text, QStringLiteral("1234")) << "an unchanged text is left as it is";
}

// ---- the main window ----------------------------------------------------------------------------

class HomeFixture : public AppFixture {
 protected:
  // The flavour and the simulated machine are shared by the whole process, so both go back to
  // their defaults before a test body runs. A test changes them before `open_main` when the value
  // must already hold as the window is built, and afterwards when a poll is meant to pick up the
  // change.
  void SetUp() override {
    AppFixture::SetUp();
    corvalis_core::test::build_flavour() = {};
    corvalis_core::test::simulated_machine() = {};
  }
  // The base fixture is torn down first, then the shared state is cleared. The two options are
  // emptied here rather than in the tests, so a test that stops at a failed ASSERT still leaves
  // them clear. Other option keys are not covered: a test that sets one has to empty it itself.
  void TearDown() override {
    AppFixture::TearDown();
    corvalis_core::test::build_flavour() = {};
    corvalis_core::test::simulated_machine() = {};
    set_option("stop-service", "");
    set_option("approve-mode", "");
  }

  // Blocks until the core's task has finished, so a window opened on the next line already finds
  // the new value. Passing an empty string is how the tests put an option back.
  void set_option(const char* key, const char* value) {
    crv_test::await_task(core().mainSetOption(QString::fromLatin1(key), QString::fromLatin1(value)));
  }

  // A main window with short polls, once its home page is there.
  engine::Engine& open_main() {
    // The intervals are set in the callback given to `start_hosted`, on the window's own context.
    // At 50 ms a change in the simulated machine reaches the widgets well within `kWait`.
    auto& e = start_hosted({}, [](engine::Engine& w) {
      auto& c = ui::window_context(w);
      c.state<ui::OnlineStatusSettings>().pollInterval = 50ms;
      c.state<ui::HomePageSettings>().refreshInterval = 50ms;
      c.state<ui::HomePageSettings>().resizeDelay = 10ms;
    });
    // Both conditions matter: `home` dereferences the result of `tabs`, so the tab page must be
    // registered before a test goes on. EXPECT is used because a fatal ASSERT needs a function
    // that returns void, and this one returns the engine.
    EXPECT_TRUE(crv_test::run_until([&] { return e.window()->isVisible() && tabs(e) != nullptr; }, kWait));
    return e;
  }
  ui::DesktopTabPage* tabs(engine::Engine& e) {
    // Gives null while no tab page is registered, and also when the registration outlives its
    // page. That makes it usable as a polling condition, at startup and across a rebuild.
    auto* registration = ctx(e).lookup<ui::MainTabRegistration>();
    return registration ? registration->page.data() : nullptr;
  }
  // Unchecked: it needs a registered tab page with a "Home" tab, which `open_main` has waited for.
  // After a rebuild the page must be fetched again, since the old reference may point to a
  // destroyed widget.
  ui::DesktopHomePage& home(engine::Engine& e) {
    return *static_cast<ui::DesktopHomePage*>(tabs(e)->page(QStringLiteral("Home")));
  }
  engine::MultiWindowPlugin& multi_window(engine::Engine& e) { return *e.plugin<engine::MultiWindowPlugin>(); }
  // Call it only once a sub-window exists, because `front()` on an empty list is undefined. The
  // third boot argument holds the session's parameters as JSON text; text that does not parse
  // throws and fails the test.
  json first_window_argument(engine::Engine& e) {
    auto& mw = multi_window(e);
    auto& sub = *mw.engine_for(mw.sub_window_ids().front());
    return json::parse(ui::window_context(sub).kBootArgs.value(2).toStdString());
  }
};

// A new one-time password length, chosen as the settings choose it, shows on the home page at
// once with a password of that length, without ↻.
TEST_F(HomeFixture, ANewPasswordLengthShowsAPasswordOfThatLength) {
  auto& e = open_main();
  auto& page = home(e);
  // With the length option unset the password has 6 characters. Waiting for it first means the
  // lengths 8 and 10 below can only appear through the change made in the loop.
  ASSERT_TRUE(crv_test::run_until([&] { return page.passwordField()->text().size() == 6; }, kWait))
      << page.passwordField()->text().toStdString();
  auto& server = ui::globalFFI(ctx(e))->serverModel();
  for (const char* length : {"8", "10"}) {
    SCOPED_TRACE(length);
    // As the Security tab's radio does: the option, then a fresh read of the password state.
    crv_test::await_task([](ui::ServerModel& s, QString value) -> QCoro::Task<bool> {
      // The order counts: the model reads back what the first call stored, so refreshing first
      // would leave the old password on show.
      co_await s.setTemporaryPasswordLength(value);
      co_await s.updatePasswordModel();
      co_return true;
    }(server, QString::fromLatin1(length)), kWait);
    EXPECT_TRUE(crv_test::run_until([&] { return page.passwordField()->text().size() == std::atoi(length); }, kWait))
        << page.passwordField()->text().toStdString();
    // The whole password fits its field, clear of the refresh button.
    QLineEdit* field = page.passwordField();
    // The limit leaves 6 pixels spare: a contents width of 120 admits text up to 114 wide. It is
    // polled because font and layout may settle after the text has changed.
    EXPECT_TRUE(crv_test::run_until([&] {
      return QFontMetrics(field->font()).horizontalAdvance(field->text()) <= field->contentsRect().width() - 6;
    }, kWait)) << field->font().pixelSize() << " px in " << field->contentsRect().width();
  }
  // `TearDown` does not clear this key, so it is emptied here for the tests that follow.
  set_option("temporary-password-length", "");
}

// The expected ID and password are read from the core rather than from the page, so a match shows
// that the page displays the core's values and not some text of its own.
TEST_F(HomeFixture, ShowsTheMachineIdFormattedAndTheOneTimePasswordThatRotates) {
  auto& e = open_main();
  auto& page = home(e);
  const QString id = crv_test::await_task(core().mainGetMyId())->value_or(QString());
  ASSERT_FALSE(id.isEmpty());
  ASSERT_TRUE(crv_test::run_until([&] { return page.idField()->text() == ui::formatID(id); }, kWait))
      << page.idField()->text().toStdString();
  const QString first = crv_test::await_task(core().mainGetTemporaryPassword())->value_or(QString());
  ASSERT_TRUE(crv_test::run_until([&] { return page.passwordField()->text() == first; }, kWait));
  // Two empty strings would have satisfied the wait above; this rules that out.
  ASSERT_FALSE(first.isEmpty());

  // The click only starts the rotation, so the test waits for the text to differ from the first
  // password and then compares it with a fresh read from the core.
  QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(crv_test::run_until([&] { return page.passwordField()->text() != first; }, kWait));
  EXPECT_EQ(page.passwordField()->text(), crv_test::await_task(core().mainGetTemporaryPassword())->value_or(QString()));

  // The double click copies the text as shown, with its grouping blanks, not the bare ID.
  QTest::mouseDClick(page.idField(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), page.idField()->text());
}

TEST_F(HomeFixture, WithClickApprovalThereIsNoRefreshAndNothingIsCopied) {
  // Set before the window opens, so the page starts in click approval and no password needs to be
  // withdrawn first.
  set_option("approve-mode", "click");
  auto& e = open_main();
  auto& page = home(e);
  ASSERT_TRUE(crv_test::run_until(
      [&] { return !page.passwordField()->text().isEmpty() && page.refreshButton()->isHidden(); }, kWait));
  // A known text in the clipboard makes "nothing copied" observable. The password field is not
  // empty at this point, so a copy would have replaced it.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::mouseDClick(page.passwordField(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(HomeFixture, TypingAnIdAndPressingConnectOpensASessionWindowForIt) {
  auto& e = open_main();
  auto* connection = home(e).connectionPage();
  ASSERT_NE(connection, nullptr);
  auto& field = connection->idField();
  field.setFocus();
  // Field and controller are both emptied, so text left in either cannot mix with the typed
  // digits.
  field.clear();
  connection->idController().setText(QString());
  QTest::keyClicks(&field, QStringLiteral("123456789"));
  // One input, two forms: the field shows the grouped text while the controller's `id()` yields
  // the bare digits, which is the form the session window is given below.
  EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(connection->idController().id(), QStringLiteral("123456789"));

  QTest::mouseClick(&connection->connectButton(), Qt::LeftButton);
  // The window opens some time after the click, and `first_window_argument` needs at least one
  // sub-window.
  ASSERT_TRUE(crv_test::run_until([&] { return !multi_window(e).sub_window_ids().empty(); }, kWait));
  const json argument = first_window_argument(e);
  // The fallback 0 is not the expected value, so a missing "type" key fails the check instead of
  // passing unnoticed.
  EXPECT_EQ(argument.value("type", 0), 1) << "a remote desktop";
  EXPECT_EQ(argument.value("id", ""), "123456789");
  // The core now remembers the peer as the last one connected to.
  auto& sub = *multi_window(e).engine_for(multi_window(e).sub_window_ids().front());
  EXPECT_TRUE(crv_test::run_until([&] { return sub.window()->isVisible(); }, kWait));
}

TEST_F(HomeFixture, ConnectWithAnEmptyFieldOpensNothingAndSaysAnIdIsNeeded) {
  auto& e = open_main();
  auto* connection = home(e).connectionPage();
  connection->idController().setText(QString());
  QTest::mouseClick(&connection->connectButton(), Qt::LeftButton);
  auto toast_text = [&] {
    // Returns the first toast found. With none on screen the loop body never runs and the result
    // is empty, which lets the wait below poll it without an index check.
    for (auto* toast : e.window()->findChildren<QLabel*>(QStringLiteral("toast"))) return toast->text();
    return QString();
  };
  ASSERT_TRUE(crv_test::run_until([&] { return !toast_text().isEmpty(); }, kWait));
  EXPECT_EQ(toast_text(), QStringLiteral("Enter the ID of the device to connect to"));
  // The refused click also moves the focus to the field, so the user can type straight away.
  EXPECT_TRUE(connection->idField().hasFocus());
  // Return in the field after typing opens one window: the first click opened none.
  connection->idField().setFocus();
  QTest::keyClicks(&connection->idField(), QStringLiteral("42"));
  QTest::keyClick(&connection->idField(), Qt::Key_Return);
  ASSERT_TRUE(crv_test::run_until([&] { return !multi_window(e).sub_window_ids().empty(); }, kWait));
  // The exact count matters: had the empty click opened a window late, there would be two.
  EXPECT_EQ(multi_window(e).sub_window_ids().size(), 1u);
  EXPECT_EQ(first_window_argument(e).value("id", ""), "42");
}

TEST_F(HomeFixture, RequestApprovalThenTransferFileOpensAFileTransferAskingForApproval) {
  auto& e = open_main();
  auto* connection = home(e).connectionPage();
  // The ID goes in through the controller, as this test is about the menu and not about typing.
  connection->idController().setId(QStringLiteral("777888999"));
  auto& button = connection->menuButton();
  QTest::mouseClick(&button, Qt::LeftButton);
  ASSERT_NE(connection->menu(), nullptr);
  EXPECT_TRUE(button.menuOpen()) << "the arrow turns while the menu is open";
  // The sub-menu opens on a click, and its row closes both menus before it connects.
  auto label_of = [](QWidget* row) {
    // A row without such a label yields an empty string, which matches no wanted title, so the
    // loops can run over rows of any kind.
    auto* label = row->findChild<QLabel*>(QStringLiteral("menuEntryLabel"));
    return label ? label->text() : QString();
  };
  ui::PopupSubMenuItem* approval = nullptr;
  for (auto* row : connection->menu()->body()->items()) {
    if (label_of(row) == QLatin1String("Request approval")) approval = qobject_cast<ui::PopupSubMenuItem*>(row);
  }
  // Catches both failures at once: no row with that title, and a row with it that is not a
  // sub-menu, for which `qobject_cast` gives null.
  ASSERT_NE(approval, nullptr);
  QTest::mouseClick(approval, Qt::LeftButton);
  ASSERT_TRUE(approval->submenuOpen());
  QStringList labels;
  for (auto* row : approval->panel()->body()->items()) labels << label_of(row);
  // This also fixes the order, on which the click on index 1, "Transfer file", depends.
  EXPECT_EQ(labels, (QStringList{"Connect", "Transfer file", "View camera", "Terminal (beta)", "TCP tunneling"}));
  QTest::mouseClick(approval->panel()->body()->items().at(1), Qt::LeftButton);
  // Checked without waiting: the menu has to be gone by the time the click returns, while the
  // session window may come later.
  EXPECT_EQ(connection->menu(), nullptr);
  EXPECT_FALSE(button.menuOpen()) << "the arrow turns back when the menu closes";
  ASSERT_TRUE(crv_test::run_until([&] { return !multi_window(e).sub_window_ids().empty(); }, kWait));
  const json argument = first_window_argument(e);
  // A file transfer carries type 2, where the plain Connect button gives 1. The login method
  // travels in the same argument.
  EXPECT_EQ(argument.value("type", 0), 2);
  EXPECT_EQ(argument.value("id", ""), "777888999");
  EXPECT_EQ(argument.value("loginMethod", ""), "request-approval");
}

TEST_F(HomeFixture, ConnectShowsTheIdItOpensInTheField) {
  auto& e = open_main();
  auto* connection = home(e).connectionPage();
  // The context is a parameter, not a capture: parameters are kept in the coroutine's own frame,
  // whereas captures stay in the lambda object and would dangle if the coroutine outlived it.
  crv_test::await_task([](ui::WindowContext& c) -> QCoro::Task<bool> {
    co_await ui::connect(c, QStringLiteral("555666777"));
    co_return true;
  }(ctx(e)));
  EXPECT_EQ(connection->idField().text(), QStringLiteral("555 666 777"));
}

// ---- the service status line ---------------------------------------------------------------------

struct StatusCase {
  const char* label;
  // Value placed in the simulated machine's `connect_status`. The rows cover 0, 1 and -1, and also
  // 2, which is shown like -1.
  int status;
  // Drives the test and is checked too: true stores "Y" in "stop-service", and the page's
  // `stopService` must then agree.
  bool stopped;
  QColor dot;
  const char* text;
  // Whether the link that starts the service is expected; among the rows that is so just for the
  // stopped one.
  bool startLink;
  // Whether the server tip is expected, which holds for a ready status while the service is not
  // stopped.
  bool tip;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }


// Takes its windows and cleanup from the home fixture and adds one status row per test run.
class StatusLine : public HomeFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLine, DotTextLinkAndTipFollowTheStatus) {
  const auto& c = GetParam();
  // Status and option are in place before the window opens. In the "stopped" row the status is 1,
  // which alone would show a green "Ready"; the stop option takes precedence and gives the orange
  // dot, the start link and no tip.
  corvalis_core::test::simulated_machine().connect_status = c.status;
  if (c.stopped) set_option("stop-service", "Y");
  auto& e = open_main();
  auto* line = home(e).connectionPage()->statusLine();
  ASSERT_NE(line, nullptr);
  // Text, dot and stop flag are awaited together, because one alone is ambiguous: the connecting
  // and stopped rows share the orange dot. Link and tip are read only after these have settled.
  ASSERT_TRUE(crv_test::run_until(
      [&] {
        return line->statusText() == QLatin1String(c.text) && line->dotColor() == c.dot &&
               home(e).stopService().value() == c.stopped;
      },
      kWait))
      << c.label << ": " << line->statusText().toStdString();
  EXPECT_EQ(line->startServiceShown(), c.startLink) << c.label;
  EXPECT_EQ(line->serverTipShown(), c.tip) << c.label;
}

// The label becomes part of the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusLine,
    ::testing::Values(
        StatusCase{"connecting", 0, false, ui::OnlineStatusWidget::kOrange, "connecting_status", false, false},
        StatusCase{"ready", 1, false, ui::OnlineStatusWidget::kGreen, "Ready", false, true},
        StatusCase{"not_ready", -1, false, ui::OnlineStatusWidget::kRed, "not_ready_status", false, false},
        StatusCase{"unknown_number", 2, false, ui::OnlineStatusWidget::kRed, "not_ready_status", false, false},
        StatusCase{"stopped", 1, true, ui::OnlineStatusWidget::kOrange, "Service is not running", true, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HomeFixture, TheVideoConnectionCountIsPublished) {
  // The test only sets the number; it has to reach the window's global state through the window's
  // own polling.
  corvalis_core::test::simulated_machine().video_conn_count = 3;
  auto& e = open_main();
  EXPECT_TRUE(crv_test::run_until([&] { return ui::stateGlobal(ctx(e)).videoConnCount() == 3; }, kWait));
}

TEST_F(HomeFixture, ARebuildLeavesExactlyOnePollRunning) {
  auto& e = open_main();
  // A guarded pointer turns null when the widget is destroyed, so the wait below can tell that the
  // old line is really gone and not merely hidden.
  QPointer<ui::OnlineStatusWidget> before = home(e).connectionPage()->statusLine();
  ASSERT_TRUE(before);
  ui::appShell(ctx(e))->rebuild();
  // Both halves are needed: the new tab page must exist and the old line must be dead, or the
  // count below could still include the old one.
  ASSERT_TRUE(crv_test::run_until([&] { return tabs(e) != nullptr && !before; }, kWait));
  // The search covers the whole window, so a leftover line anywhere in it, with its own timer,
  // would make the count 2.
  const auto lines = e.window()->findChildren<ui::OnlineStatusWidget*>();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines.front()->pollTimer()->isActive());
  // The new line polls: a changed status reaches it.
  corvalis_core::test::simulated_machine().connect_status = 0;
  EXPECT_TRUE(crv_test::run_until([&] { return lines.front()->statusText() == "connecting_status"; }, kWait));
}

// ---- the freeze while this machine is controlled from afar -------------------------------------

TEST_F(HomeFixture, AccessModeAndRemoteConfigChangesDecideWhetherPagesMayFreeze) {
  auto& e = open_main();
  struct Case {
    const char* access_mode;
    const char* allow_remote_config;
    bool may_block;
  };
  // Full access rules out blocking with or without the permission, and "view" may be blocked even
  // with "Y". The empty mode and "custom" follow the second option, where only a capital "Y"
  // counts: "custom" with "y" may still be blocked.
  const Case cases[] = {
      {"", "", true},      {"", "Y", false},      {"full", "", false},  {"full", "Y", false},
      {"view", "Y", true}, {"custom", "", true},  {"custom", "Y", false}, {"custom", "y", true},
  };
  for (const auto& c : cases) {
    // Both options are written on each pass, empty ones included, so no row inherits a value from
    // the row before it.
    set_option("access-mode", c.access_mode);
    set_option("allow-remote-config-modification", c.allow_remote_config);
    EXPECT_EQ(crv_test::await_task(ui::canBeBlocked(ctx(e))), c.may_block)
        << "access-mode=" << c.access_mode << " allow=" << c.allow_remote_config;
  }
  // These two keys are not part of the fixture's cleanup.
  set_option("access-mode", "");
  set_option("allow-remote-config-modification", "");
}

TEST_F(HomeFixture, TheHomePageFreezesWhileARemoteMouseJustMovedAndThawsWhenThePointerLeaves) {
  auto& e = open_main();
  auto& page = home(e);
  auto* block = page.remoteBlock();
  ASSERT_NE(block, nullptr);
  auto* shield = block->findChild<QWidget*>(QStringLiteral("remoteBlockShield"));
  ASSERT_NE(shield, nullptr);
  auto now_ms = [] { return QDateTime::currentMSecsSinceEpoch(); };

  // A controller keeps moving the mouse: entering the page freezes and dims it. The
  // move is kept current while the page checks, so a slow machine cannot age it
  // past the short window the check allows.
  auto keep_moving = [&] { corvalis_core::test::simulated_machine().remote_mouse_time_ms = now_ms(); };
  // The time has to be fresh before the enter event, since that event starts the check.
  keep_moving();
  // The event is sent straight to the block, so the test does not depend on where the real pointer
  // is.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(block, &enter);
  ASSERT_TRUE(crv_test::run_until([&] { keep_moving(); return block->block()->value(); }, kWait));
  EXPECT_TRUE(shield->isVisible());
  // The shield must cover the whole block; a gap would let clicks through to the page. The click
  // further down also relies on this.
  EXPECT_EQ(shield->geometry(), block->rect());
  // Clicks and keys no longer reach the connection page: no session opens.
  auto* connection = page.connectionPage();
  // With a valid ID in place, a click that got through to Connect would open a window, so finding
  // none at the end means something.
  connection->idController().setId(QStringLiteral("123456789"));
  // The button's centre is mapped to the block's coordinates, where `childAt` must find the shield
  // on top. As the shield fills the block, the same point serves as a position inside the shield
  // for the click.
  const QPoint centre = connection->connectButton().mapTo(block, connection->connectButton().rect().center());
  EXPECT_EQ(block->childAt(centre), shield);
  QTest::mouseClick(shield, Qt::LeftButton, {}, centre);
  EXPECT_FALSE(connection->idField().hasFocus());

  // Leaving always thaws.
  QEvent leave(QEvent::Leave);
  // `sendEvent` delivers before it returns, so the thaw is checked at once, with no wait.
  QApplication::sendEvent(block, &leave);
  EXPECT_FALSE(block->block()->value());
  EXPECT_FALSE(shield->isVisible());

  // A resume re-checks: the last remote move is an hour old, so a frozen page thaws.
  block->block()->set(true);
  // 3600 * 1000 ms is one hour, far too old to count as a recent move.
  corvalis_core::test::simulated_machine().remote_mouse_time_ms = now_ms() - 3600 * 1000;
  // Passing through inactive first makes the next call a real change to resumed, and that change
  // triggers the check.
  ui::sessionWindowEvents(ctx(e)).setLifecycleState(ui::AppLifecycleState::inactive);
  ui::sessionWindowEvents(ctx(e)).setLifecycleState(ui::AppLifecycleState::resumed);
  ASSERT_TRUE(crv_test::run_until([&] { return !block->block()->value(); }, kWait));
  // Asked last, after several waits, so a window that opened late would be noticed too.
  EXPECT_TRUE(multi_window(e).sub_window_ids().empty()) << "the frozen click opened nothing";
}

TEST_F(HomeFixture, WithFullAccessTheHomePageNeverFreezes) {
  set_option("access-mode", "full");
  auto& e = open_main();
  auto* block = home(e).remoteBlock();
  // Frozen by hand, with a mouse time of this very moment. In the previous test such a fresh time
  // keeps the page frozen, so here the thaw can only come from the access mode.
  block->block()->set(true);
  corvalis_core::test::simulated_machine().remote_mouse_time_ms = QDateTime::currentMSecsSinceEpoch();
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(block, &enter);
  // The condition says no before the mouse time is even read: the page thaws.
  EXPECT_TRUE(crv_test::run_until([&] { return !block->block()->value(); }, kWait));
  set_option("access-mode", "");
}

TEST_F(HomeFixture, ThePresetPasswordWarningShowsOnlyForAPresetPasswordWhenTheBuildAsksForIt) {
  struct Case {
    const char* preset_password;
    const char* remove_warning;
    ui::PresetPasswordWarning::State expected;
  };
  // The warning needs both a preset password and an explicit "N"; an empty option hides it just as
  // "Y" does.
  const Case cases[] = {
      {"preset-secret", "N", ui::PresetPasswordWarning::State::warning},
      {"preset-secret", "", ui::PresetPasswordWarning::State::none},
      {"preset-secret", "Y", ui::PresetPasswordWarning::State::none},
      {"", "N", ui::PresetPasswordWarning::State::none},
  };
  auto& e = open_main();
  for (const auto& c : cases) {
    // Both settings are written before the widget is created, as its check begins with its
    // construction. The one open window serves all the rows.
    corvalis_core::test::set_preset_setting("password", c.preset_password);
    corvalis_core::test::set_buildin_option("remove-preset-password-warning", c.remove_warning);
    auto* warning = new ui::PresetPasswordWarning(ctx(e));
    // The answer arrives asynchronously, so right after construction the state is still `waiting`;
    // the loop below then runs until it leaves that state.
    EXPECT_EQ(warning->state(), ui::PresetPasswordWarning::State::waiting);
    EXPECT_TRUE(crv_test::run_until(
        [&] { return warning->state() != ui::PresetPasswordWarning::State::waiting; }, kWait));
    EXPECT_EQ(warning->state(), c.expected) << c.preset_password << " / " << c.remove_warning;
    // The alert widget must exist in the warning state and be absent otherwise, so a state that
    // disagrees with what is on screen fails here.
    EXPECT_EQ(warning->findChild<QWidget*>(QStringLiteral("presetPasswordAlert")) != nullptr,
              c.expected == ui::PresetPasswordWarning::State::warning);
    // Created with `new` on each pass and deleted here; the checks above are non-fatal, so a
    // failing row still gets this far.
    delete warning;
  }
  // Neither of these is reset by the fixture, and a preset password left behind would show in
  // later tests.
  corvalis_core::test::set_preset_setting("password", "");
  corvalis_core::test::set_buildin_option("remove-preset-password-warning", "");
}

// ---- build flavours -----------------------------------------------------------------------------

TEST_F(HomeFixture, IncomingOnlyHasNoConnectionPageAndEndsWithQuit) {
  // The flavour is set before the window opens, because it decides which parts the home page is
  // built from.
  corvalis_core::test::build_flavour().incoming_only = true;
  auto& e = open_main();
  auto& page = home(e);
  // Tests written for the usual build call straight into the connection page; in this flavour it
  // is null and has to be checked.
  EXPECT_EQ(page.connectionPage(), nullptr);
  EXPECT_EQ(page.leftPane()->width(), 280);
  ASSERT_NE(page.statusLine(), nullptr) << "the status line sits in the left pane";
  EXPECT_TRUE(page.leftPane()->isAncestorOf(page.statusLine()));
  EXPECT_EQ(page.helpCard(), ui::HelpCard::quit);
  EXPECT_TRUE(tabs(e)->settingsButton().isHidden());
  ASSERT_NE(page.idField(), nullptr);
  // The settings tab takes the settings size; home takes the home size back.
  ui::DesktopTabPage::onAddSetting(ctx(e));
  // The window is resized within the call itself, so its size can be compared directly. The
  // settings size is a constant, while the home size below is computed for the context.
  EXPECT_EQ(e.window()->size(), ui::kIncomingOnlySettingsSize);
  tabs(e)->jumpToByKey(QStringLiteral("Home"));
  EXPECT_EQ(e.window()->size(), ui::getIncomingOnlyHomeSize(ctx(e)));
}

TEST_F(HomeFixture, OutgoingOnlyShowsNoBoardsButTheInputMonitoringCard) {
  corvalis_core::test::build_flavour().outgoing_only = true;
  // Both permissions are missing, so the card shown later tells which one this flavour cares
  // about.
  corvalis_core::test::simulated_machine().screen_recording_granted = false;
  corvalis_core::test::simulated_machine().input_monitoring_granted = false;
  auto& e = open_main();
  auto& page = home(e);
  EXPECT_EQ(page.idField(), nullptr);
  EXPECT_EQ(page.passwordField(), nullptr);
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("yourDesktop")), nullptr);
  auto* tip = page.findChild<QLabel*>(QStringLiteral("deskTip"));
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->text(), QStringLiteral("This build can only connect to other devices; others cannot connect to it."));
  EXPECT_EQ(page.helpCard(), ui::HelpCard::inputMonitoring) << "no screen-recording card in such a build";
  ASSERT_NE(page.connectionPage(), nullptr);
  // The connection page is there, but without a status line, so callers in this flavour must
  // expect null.
  EXPECT_EQ(page.connectionPage()->statusLine(), nullptr);
}

// ---- help cards -------------------------------------------------------------------------------

TEST_F(HomeFixture, TheServiceErrorComesBeforeAMissingPermission) {
  // Two reasons for a card at once: the service error must win while it lasts, and the permission
  // card has to appear once the error is cleared.
  corvalis_core::test::simulated_machine().screen_recording_granted = false;
  corvalis_core::test::simulated_machine().service_error = "the service failed";
  auto& e = open_main();
  auto& page = home(e);
  ASSERT_TRUE(crv_test::run_until([&] { return page.helpCard() == ui::HelpCard::serviceError; }, kWait));
  // Taken while the error card is up. With a refresh every 50 ms the page may see the same error
  // many times, yet the count may grow by just one, for the switch to the next card.
  const int rebuilds = page.rebuildCount();
  corvalis_core::test::simulated_machine().service_error.clear();
  ASSERT_TRUE(crv_test::run_until([&] { return page.helpCard() == ui::HelpCard::screenRecording; }, kWait));
  EXPECT_EQ(page.rebuildCount(), rebuilds + 1) << "the same error on later ticks rebuilt nothing";
}

TEST_F(HomeFixture, ConfigureAsksForThePermissionAndTheCardGoesOnceGranted) {
  // Denied before the window opens, so the card is expected right away and is asserted without a
  // wait.
  corvalis_core::test::simulated_machine().process_trusted = false;
  auto& e = open_main();
  auto& page = home(e);
  ASSERT_EQ(page.helpCard(), ui::HelpCard::accessibility);
  auto* button = page.helpCardWidget()->findChild<QWidget*>(QStringLiteral("cardButton"));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  // The click itself grants the simulated permission. The card goes only after a later refresh has
  // seen the new value, hence the wait below.
  EXPECT_TRUE(corvalis_core::test::simulated_machine().process_trusted) << "asked with the prompt";
  EXPECT_TRUE(crv_test::run_until([&] { return page.helpCard() == ui::HelpCard::none; }, kWait));
}

TEST_F(HomeFixture, HiddenHelpCardsStillShowTheBackgroundServiceCard) {
  // The daemon card needs this pair: installed, but without its daemon.
  corvalis_core::test::simulated_machine().installed = true;
  corvalis_core::test::simulated_machine().daemon_installed = false;
  auto& e = open_main();
  auto& page = home(e);
  ASSERT_EQ(page.helpCard(), ui::HelpCard::installDaemon);
  auto* text = page.helpCardWidget()->findChild<QLabel*>(QStringLiteral("cardText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("Install the system service to allow connections while no one is signed in."));
  QTest::mouseClick(page.helpCardWidget()->findChild<QWidget*>(QStringLiteral("cardButton")), Qt::LeftButton);
  // The button's action takes effect during the click, so the simulated machine is read without a
  // wait.
  EXPECT_TRUE(corvalis_core::test::simulated_machine().daemon_installed);
}

// ---- tabs --------------------------------------------------------------------------------------

TEST_F(HomeFixture, TheSettingsIconTwiceLeavesOneSelectedSettingsTab) {
  auto& e = open_main();
  auto* strip = tabs(e);
  EXPECT_TRUE(ui::isInHomePage(ctx(e)));
  QTest::mouseClick(&strip->settingsButton(), Qt::LeftButton);
  // Going back to Home in between makes the second click a real request to show the settings: it
  // has to select the existing tab, not add another.
  strip->jumpToByKey(QStringLiteral("Home"));
  QTest::mouseClick(&strip->settingsButton(), Qt::LeftButton);
  EXPECT_EQ(strip->tabKeys(), (QStringList{"Home", "Settings"}));
  EXPECT_EQ(strip->selectedKey(), QStringLiteral("Settings"));
  EXPECT_FALSE(ui::isInHomePage(ctx(e)));
  EXPECT_FALSE(strip->closable(QStringLiteral("Home")));
  EXPECT_TRUE(strip->closable(QStringLiteral("Settings")));
  // Home is not closable, so this request changes nothing. Closing Settings, the selected tab,
  // removes it and brings the selection back to Home.
  strip->closeByKey(QStringLiteral("Home"));
  strip->closeByKey(QStringLiteral("Settings"));
  EXPECT_EQ(strip->tabKeys(), (QStringList{"Home"}));
  EXPECT_TRUE(ui::isInHomePage(ctx(e)));
}

TEST_F(HomeFixture, TheHomePagesButtonsOpenTheSettingsTabAtTheirPage) {
  auto& e = open_main();
  auto* strip = tabs(e);
  auto initial_page = [&] {
    // Gives an empty string if the Settings tab is missing or of another type, so the comparison
    // fails with a readable message instead of a crash.
    auto* page = qobject_cast<ui::DesktopSettingPage*>(strip->page(QStringLiteral("Settings")));
    return page ? ui::toString(page->selectedTab()) : QString();
  };
  struct Press {
    const char* button;
    // Decides whether the settings page is built anew. "idSettings" opens "general" on a new page,
    // but on the last pass the page stays at "safety" from the press before.
    bool closeFirst;
    const char* initialPage;
  };
  // The last press finds the tab open and only selects it.
  for (const Press p : {Press{"idSettings", true, "general"}, Press{"changePassword", true, "safety"},
                        Press{"idSettings", false, "safety"}}) {
    SCOPED_TRACE(p.button);
    // On the first pass there is no Settings tab yet, and the call then has nothing to close.
    if (p.closeFirst) strip->closeByKey(QStringLiteral("Settings"));
    // The buttons sit on the home page, so it has to be the visible tab before they are clicked.
    strip->jumpToByKey(QStringLiteral("Home"));
    auto* button = home(e).findChild<QWidget*>(QString::fromLatin1(p.button));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(strip->tabKeys(), (QStringList{"Home", "Settings"}));
    EXPECT_EQ(strip->selectedKey(), QStringLiteral("Settings"));
    EXPECT_FALSE(ui::isInHomePage(ctx(e)));
    EXPECT_EQ(initial_page(), QString::fromLatin1(p.initialPage));
  }
}

// ---- the permanent-password dialog ------------------------------------------------------------------

class PasswordDialog : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    // The password is kept by the core and not by the window, so it is cleared before each test
    // and again afterwards. Most checks here start from "nothing set".
    crv_test::await_task(core().mainSetPermanentPasswordWithResult(QString()));
  }
  void TearDown() override {
    // Runs before the base teardown, while the fixture is still fully set up.
    crv_test::await_task(core().mainSetPermanentPasswordWithResult(QString()));
    HomeFixture::TearDown();
  }
  // The awaited call returns once the dialog is up, not when it closes, so the dialog can be
  // looked up right after it. The last tag is the newest dialog; null means that none opened. The
  // result belongs to the dialog manager's entry and must not be used after the dialog has been
  // dismissed.
  ui::SetPasswordDialogContent* open(engine::Engine& e) {
    auto& manager = sessionDialogs(*ui::globalFFI(ctx(e)));
    crv_test::await_task([](ui::WindowContext& c) -> QCoro::Task<bool> {
      co_await ui::setPasswordDialog(c);
      co_return true;
    }(ctx(e)), kWait);
    if (manager.tags().empty()) return nullptr;
    return manager.entry(manager.tags().back())->findChild<ui::SetPasswordDialogContent*>();
  }
  bool open_dialogs(engine::Engine& e) { return !sessionDialogs(*ui::globalFFI(ctx(e))).tags().empty(); }
  // A missing answer becomes an empty string. Flags come back as text, so compare with "true" or
  // "false".
  QString common(const char* key) {
    return crv_test::await_task(core().mainGetCommon(QString::fromLatin1(key)))->value_or(QString());
  }
};

// A person types the password first: the dialog opens with the keyboard focus in "Password".
TEST_F(PasswordDialog, OpensWithTheFocusInThePasswordField) {
  auto& e = open_main();
  auto* dialog = open(e);
  ASSERT_NE(dialog, nullptr);
  auto* password = dialog->findChild<ui::DialogTextField*>(QStringLiteral("password"));
  ASSERT_NE(password, nullptr);
  // Waits for any focus at all and leaves the exact widget to the check below. A wrong focus then
  // fails with its location instead of running into the time limit.
  ASSERT_TRUE(crv_test::run_until([&] { return dialog->isVisible() && QApplication::focusWidget() != nullptr; }));
  auto where = [](const QWidget* w) {
    std::string path;
    // Walks up to the topmost widget and adds one "Class#objectName < " piece per level, the
    // innermost first.
    for (; w; w = w->parentWidget()) path += std::string(w->metaObject()->className()) + "#" + w->objectName().toStdString() + " < ";
    return path;
  };
  EXPECT_EQ(QApplication::focusWidget(), &password->field()) << "the focus is in " << where(QApplication::focusWidget());
  sessionDialogs(*ui::globalFFI(ctx(e))).dismissAll();
}

struct SubmitCase {
  const char* label;
  const char* password;
  const char* confirmation;
  const char* passwordError;      // empty: none
  const char* confirmationError;  // empty: none
  // True when the password must be saved and the dialog closed; false when the dialog must stay
  // open with its messages.
  bool stored;
};

TEST_F(PasswordDialog, SubmitChecksTheRulesInOrderThenTheConfirmation) {
  // "abc" has its lowercase letter, so the prompt lists only digit, uppercase and length.
  // "Abcdefgh" has 8 characters and lacks just the digit. An empty password gets no rule message
  // and fails on the confirmation alone. In the last row the trailing blank is ignored, so both
  // texts count as equal. That row must stay last: once a password is stored, the flag would no
  // longer read "false" for a row after it.
  const SubmitCase cases[] = {
      {"three_lowercase", "abc", "abc", "Prompt: digit, uppercase, length>=8", "", false},
      {"no_digit", "Abcdefgh", "Abcdefgh", "Prompt: digit", "", false},
      {"empty_password", "", "x", "", "Prompt: The confirmation is not identical.", false},
      {"mismatch", "Abcdefg1", "Abcdefg2", "", "Prompt: The confirmation is not identical.", false},
      {"trailing_space", "Abcdefg1", "Abcdefg1 ", "", "", true},
  };
  auto& e = open_main();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto* dialog = open(e);
    ASSERT_NE(dialog, nullptr);
    dialog->passwordController().setText(QString::fromUtf8(c.password));
    dialog->confirmationController().setText(QString::fromUtf8(c.confirmation));
    // Submitting is allowed even for rows that break a rule or leave the password empty; the
    // refusal comes from `submit`.
    ASSERT_TRUE(dialog->canSubmit());
    // A successful submit closes the dialog and may destroy it. The guarded pointer lets the
    // rejected rows prove that the dialog is still there before it is read.
    QPointer<ui::SetPasswordDialogContent> alive(dialog);
    crv_test::await_task([](ui::SetPasswordDialogContent* d) -> QCoro::Task<bool> {
      co_await d->submit();
      co_return true;
    }(dialog), kWait);
    if (c.stored) {
      EXPECT_FALSE(open_dialogs(e));
      EXPECT_EQ(common("local-permanent-password-set"), QStringLiteral("true"));
      continue;
    }
    ASSERT_TRUE(alive);
    EXPECT_EQ(dialog->passwordError().value_or(QString()).toStdString(), c.passwordError);
    EXPECT_EQ(dialog->confirmationError().value_or(QString()).toStdString(), c.confirmationError);
    EXPECT_EQ(common("local-permanent-password-set"), QStringLiteral("false"));
    // Closed by hand, so the next row opens a new dialog with no text or errors from this one.
    sessionDialogs(*ui::globalFFI(ctx(e))).dismissAll();
  }
}

TEST_F(PasswordDialog, SpacesOnlyLeaveOkDisabledAndRulesFollowThePassword) {
  auto& e = open_main();
  auto* dialog = open(e);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->removeButton(), nullptr) << "nothing set: nothing to remove";
  EXPECT_EQ(dialog->passwordField().field().maxLength(), 128);
  // Blanks alone count as no input, so OK stays off for three of them.
  dialog->passwordController().setText(QStringLiteral("   "));
  EXPECT_FALSE(dialog->canSubmit());
  EXPECT_FALSE(dialog->okButton().isEnabled());
  // "aB3" meets digit, uppercase and lowercase, but its length of 3 misses the last rule. OK is
  // enabled all the same, as the rules only guide the user until submit.
  dialog->passwordController().setText(QStringLiteral("aB3"));
  const auto chips = dialog->ruleChips();
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_EQ(chips[0], std::make_pair(QStringLiteral("digit"), true));
  EXPECT_EQ(chips[1], std::make_pair(QStringLiteral("uppercase"), true));
  EXPECT_EQ(chips[2], std::make_pair(QStringLiteral("lowercase"), true));
  EXPECT_EQ(chips[3], std::make_pair(QStringLiteral("length>=8"), false));
  EXPECT_TRUE(dialog->okButton().isEnabled());
}

TEST_F(PasswordDialog, RemoveClearsTheStoredPasswordWithoutTheCallback) {
  // Stored before the dialog opens, since the dialog offers its remove button only when a password
  // exists. A missing answer counts as a failure.
  ASSERT_TRUE(crv_test::await_task(core().mainSetPermanentPasswordWithResult(QStringLiteral("Abcdefg1")))->value_or(false));
  auto& e = open_main();
  auto* dialog = open(e);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->tip(), QStringLiteral("A permanent password is set and hidden."));
  ASSERT_NE(dialog->removeButton(), nullptr);
  QTest::mouseClick(dialog->removeButton(), Qt::LeftButton);
  // Removal ends with the dialog closing, so the flag is read only after that.
  ASSERT_TRUE(crv_test::run_until([&] { return !open_dialogs(e); }, kWait));
  EXPECT_EQ(common("local-permanent-password-set"), QStringLiteral("false"));
}

TEST_F(PasswordDialog, ACallbackRunsOnlyAfterANonEmptyPasswordWasStored) {
  auto& e = open_main();
  int called = 0;
  crv_test::await_task([](ui::WindowContext& c, int& n) -> QCoro::Task<bool> {
    // The callback outlives this coroutine, which is done as soon as the dialog is up. It stays
    // valid because `n` refers to `called` in the test body, which lasts until the OK click has
    // been handled.
    co_await ui::setPasswordDialog(c, [&n] { ++n; });
    co_return true;
  }(ctx(e), called), kWait);
  auto& manager = sessionDialogs(*ui::globalFFI(ctx(e)));
  // `back()` below needs at least one tag.
  ASSERT_FALSE(manager.tags().empty());
  auto* dialog = manager.entry(manager.tags().back())->findChild<ui::SetPasswordDialogContent*>();
  dialog->passwordController().setText(QStringLiteral("Abcdefg1"));
  dialog->confirmationController().setText(QStringLiteral("Abcdefg1"));
  // Goes through the real button, so the path from click to submit is covered as well.
  QTest::mouseClick(&dialog->okButton(), Qt::LeftButton);
  ASSERT_TRUE(crv_test::run_until([&] { return !open_dialogs(e); }, kWait));
  // Read after the dialog has closed. The exact count also catches a callback that runs twice.
  EXPECT_EQ(called, 1);
}

}  // namespace
