// The windows of one process against the core library: the main window's
// multi-window manager opening, reusing, moving and closing session windows,
// the messages the main window answers, and those the session windows answer.
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <iostream>

#include "app_shell.h"
#include "app_test_support.h"
#include "desktop/session/connection_tab_page.h"
#include "desktop/session/pending_session_tabs.h"
#include "desktop/session/session_window_messages.h"
#include "log_capture.h"
#include "models/state_model.h"
#include "shell/multi_window_manager.h"
#include "shell/window_placement.h"
#include "window_support.h"

using app_test::AppFixture;
using nlohmann::json;

namespace {

// Drives a hosted main window and the real session windows its manager creates, all inside one
// process. Requests enter either through the manager's own methods or as messages between window
// ids, where 0 is the main window. Their effects are read back from the plugin's window list, the
// manager's active and inactive sets, each window's tabs and the captured log. Windows start
// asynchronously, so tests wait until a window has started before they close it or send it
// messages. The fixture restores the tab option and ends the sessions before the windows are torn
// down.
APP_TEST_TEMP_HOME();

// Upper limit for one wait. The waits poll a condition, so a generous value mainly costs time when
// a test is about to fail.
constexpr std::chrono::seconds kPatience{30};

using app_test::await;
using app_test::started;

// Gives the text form that open_monitor_session takes as its argument. QJsonObject keeps its keys
// sorted, so the order in which a test lists them does not matter.
QString compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// {1, 2} gives "1,2" and an empty list gives empty text, which is why expected snapshots hold two
// spaces in "terminal  active" when no terminal window exists.
QString ids_text(const std::vector<qint64>& ids) {
  QStringList out;
  for (qint64 id : ids) out << QString::number(id);
  return out.join(QLatin1Char(','));
}

// A hosted main window and the session windows its manager makes.
class MultiWindow : public AppFixture {
 protected:
  // Sets the tab option before the main window starts, so that each test begins with new
  // connections opening as tabs whatever ran before.
  void SetUp() override {
    AppFixture::SetUp();
    set_open_in_tabs(true);
    main_ = &start_hosted({});
    ASSERT_TRUE(crv_test::run_until([&] { return started(*main_); }, kPatience));
  }
  void TearDown() override {
    // The option is stored under the HOME that the whole process shares, so a test that switched
    // it off must not leave it that way for the next one.
    set_open_in_tabs(true);
    // The sessions' streams end before the windows go, once every window
    // has started the session it was made for.
    if (main_) {
      // main_ is still null if set-up stopped before the main window was made, and mw() would
      // dereference it.
      for (qint64 id : mw().sub_window_ids()) {
        EXPECT_TRUE(crv_test::run_until([&] { return ui::appShell(ctx(sub(id))) != nullptr; }, kPatience));
      }
    }
    // Has to come before the base tear-down, which takes the windows away while open sessions
    // would still be streaming to them.
    corvalis_core::test::close_all_sessions();
    AppFixture::TearDown();
  }

  // Empty text stands for on and "N" for off. The write is awaited, so the next connection request
  // already sees the new value.
  void set_open_in_tabs(bool on) {
    await(core().mainSetLocalOption(QStringLiteral("enable-open-new-connections-in-tabs"),
                                    on ? QString() : QStringLiteral("N")));
  }

  engine::MultiWindowPlugin& mw() { return *main_->plugin<engine::MultiWindowPlugin>(); }
  ui::CorvalisMultiWindowManager& manager() { return ui::corvalisWinManager(ctx(*main_)); }
  // Dereferences the lookup, so the window must exist. Waits therefore test the window count or
  // engine_for(id) first and rely on && to skip this call until then.
  engine::Engine& sub(qint64 id) { return *mw().engine_for(id); }

  // Yields null when the window keeps its tabs in another implementation than PendingSessionTabs;
  // marked_keys then turns to the tab controller.
  std::shared_ptr<ui::PendingSessionTabs> tabs_of(qint64 id) {
    return std::dynamic_pointer_cast<ui::PendingSessionTabs>(ui::sessionWindowTabs(ctx(sub(id))));
  }
  // Returns the common interface, so it serves windows of different kinds where only remoteList or
  // isEmpty is needed.
  std::shared_ptr<ui::SessionWindowTabs> session_tabs(qint64 id) { return ui::sessionWindowTabs(ctx(sub(id))); }
  // The session ID of the peer's tab in a remote or camera window.
  QString session_of(qint64 id, const char* peer) {
    // Either lookup can come back null while the window is still starting or after its tab has
    // left; the result is then an empty string, not a failure.
    auto tabs = ui::sessionTabsState(ctx(sub(id)));
    auto* page = tabs ? tabs->page(QString::fromLatin1(peer)) : nullptr;
    return page ? page->sessionId().toString(QUuid::WithoutBraces) : QString();
  }
  // The window's tab keys, the selected one marked with "*".
  QStringList marked_keys(qint64 id) {
    // Reads whichever holder of tabs the window currently has, so the result looks the same in
    // both cases. With tabs 111, 222 and 333 and index 2 selected it gives 111, 222, 333*; a
    // window with neither holder gives an empty list.
    QStringList keys;
    if (auto tabs = tabs_of(id)) {
      for (std::size_t i = 0; i < tabs->tabs().size(); ++i) {
        keys << tabs->tabs()[i].key + (static_cast<int>(i) == tabs->selected() ? QStringLiteral("*") : QString());
      }
    } else if (auto controller = ui::desktopTabController(ctx(sub(id)))) {
      const auto& state = controller->state();
      for (int i = 0; i < static_cast<int>(state.tabs.size()); ++i) {
        keys << state.tabs[i].key + (i == state.selected ? QStringLiteral("*") : QString());
      }
    }
    return keys;
  }

  // A message from window `from` to window `to`, and its reply.
  engine::MethodReply send(qint64 from, qint64 to, const char* method, QVariant argument = {}) {
    // The reply arrives through a callback, so the call pumps events until it is there and tests
    // can treat a message as synchronous. If none comes in time the test is marked failed and
    // not_implemented is returned, which lets the caller go on.
    std::optional<engine::MethodReply> reply;
    mw().invoke_method(from, to, QString::fromLatin1(method), std::move(argument),
                       [&](engine::MethodReply r) { reply = std::move(r); });
    EXPECT_TRUE(crv_test::run_until([&] { return reply.has_value(); }, kPatience)) << method;
    return reply.value_or(engine::MethodReply::not_implemented());
  }

  // Every session window: id, kind, shown or hidden, tabs (the selected one
  // marked *); then the manager's sets.
  std::string snapshot() {
    // Puts the whole state into one text, so a single comparison also catches side effects on
    // windows a step should not have touched. Windows appear in the order of sub_window_ids, and
    // the last line holds the sets the manager keeps.
    QStringList lines;
    for (qint64 id : mw().sub_window_ids()) {
      auto& e = sub(id);
      const QStringList keys = marked_keys(id);
      lines << QStringLiteral("window %1 %2 %3 [%4]")
                   .arg(id)
                   .arg(ui::windowTypeName(ui::window_type_from_index(e.window_type())))
                   .arg(e.window()->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))
                   .arg(keys.join(QLatin1Char(',')));
    }
    lines << QStringLiteral("remote %1 terminal %2 active %3 inactive %4")
                 .arg(ids_text(manager()._findWindowsByType(ui::WindowType::RemoteDesktop)),
                      ids_text(manager()._findWindowsByType(ui::WindowType::Terminal)),
                      ids_text(manager().activeIds()), ids_text(manager().inactiveIds()));
    return lines.join(QLatin1Char('\n')).toStdString();
  }

  // Waits for the windows to settle into `expected`, and prints them.
  void expect_snapshot(const char* step, const std::string& expected) {
    // Keeps the last state polled, so that a timeout shows how far the windows got next to what
    // was expected.
    std::string seen;
    const bool reached = crv_test::run_until(
        [&] {
          seen = snapshot();
          return seen == expected;
        },
        kPatience);
    // Printed on success too, which leaves a readable trace of the steps that led up to a later
    // failure.
    std::cout << "--- " << step << "\n" << seen << "\n";
    // A mismatch does not stop the test, so the later steps of a script still run and print their
    // states.
    EXPECT_TRUE(reached) << step << "\nexpected:\n" << expected << "\nseen:\n" << seen;
  }

  engine::Engine* main_ = nullptr;
};

// ---- a scripted run of the manager ------------------------------------------------------------

TEST_F(MultiWindow, ScriptedRunOfWindowsTabsAndIdSets) {
  // Capturing starts before the first connection, so the password check at the end covers the
  // whole run.
  ui_test::LogCapture log;
  auto& m = manager();
  // The first connection carries a password whose text is searched for in the log afterwards; the
  // other fields are left unset or empty.
  await(m.newRemoteDesktop(QStringLiteral("111"), {.forceRelay = std::nullopt,
                                                   .loginMethod = QString(),
                                                   .password = QStringLiteral("s3cret-one"),
                                                   .isSharedPassword = std::nullopt,
                                                   .connToken = std::nullopt,
                                                   .switchUuid = std::nullopt}));
  // The count is tested first because sub(1) may not be called before window 1 exists.
  ASSERT_TRUE(crv_test::run_until([&] { return mw().sub_window_ids().size() == 1 && started(sub(1)); }, kPatience));
  await(m.newRemoteDesktop(QStringLiteral("222")));
  await(m.newRemoteDesktop(QStringLiteral("333")));
  expect_snapshot("three remote sessions, tabs of one window",
                  "window 1 RemoteDesktop shown [111,222,333*]\n"
                  "remote 1 terminal  active 0,1 inactive ");
  // Each new window is a step larger than the one before.
  EXPECT_EQ(sub(1).window()->size(), QSize(1280 + 20, 720 + 20));

  // The tab menu of window 1 moves the second tab out.
  const QString session = session_of(1, "222");
  // The argument is comma-separated: source window, peer, session ID and window type. Success is
  // answered with a null value.
  EXPECT_TRUE(send(1, 0, "move_tab_to_new_window", "1,222," + session + ",RemoteDesktop").value.isNull());
  expect_snapshot("tab 222 moved to a new window",
                  "window 1 RemoteDesktop shown [111,333*]\n"
                  "window 2 RemoteDesktop shown [222*]\n"
                  "remote 1,2 terminal  active 0,1,2 inactive ");
  EXPECT_EQ(session_of(2, "222"), session) << "the running session, not a new one";
  // The second window made gets two steps, 1320 by 760, although it was opened by a moved tab and
  // not by a new connection.
  EXPECT_EQ(sub(2).window()->size(), QSize(1280 + 40, 720 + 40));

  ASSERT_TRUE(crv_test::run_until([&] { return started(sub(2)); }, kPatience));
  // The window object survives the close: the next snapshot still lists window 2, hidden and
  // without tabs, in the inactive set.
  sub(2).window()->close();
  expect_snapshot("window 2 closed: hidden and reusable",
                  "window 1 RemoteDesktop shown [111,333*]\n"
                  "window 2 RemoteDesktop hidden []\n"
                  "remote 1,2 terminal  active 0,1 inactive 2");

  // From here a peer that is not shown yet gets a window of its own. Without this switch 222 would
  // become another tab of window 1 and the reuse of window 2 would not be exercised.
  set_open_in_tabs(false);
  await(m.newRemoteDesktop(QStringLiteral("222")));
  expect_snapshot("222 reopened in the hidden window",
                  "window 1 RemoteDesktop shown [111,333*]\n"
                  "window 2 RemoteDesktop shown [222*]\n"
                  "remote 1,2 terminal  active 0,1,2 inactive ");
  // Asked again, the window that shows the peer is only brought up.
  await(m.newRemoteDesktop(QStringLiteral("111")));
  // No window is added although tabs are off, since 111 already has one. The star moves from 333
  // to 111 because bringing up the window also selects the peer's tab.
  expect_snapshot("111 already shown",
                  "window 1 RemoteDesktop shown [111*,333]\n"
                  "window 2 RemoteDesktop shown [222*]\n"
                  "remote 1,2 terminal  active 0,1,2 inactive ");

  await(m.newTerminal(QStringLiteral("444")));
  ASSERT_TRUE(crv_test::run_until([&] { return mw().engine_for(3) && started(sub(3)); }, kPatience));
  sub(3).window()->close();
  // Exactly {3}: window 2 left the inactive set when it took peer 222, and window 3 entered it on
  // closing.
  ASSERT_TRUE(crv_test::run_until([&] { return m.inactiveIds() == std::vector<qint64>{3}; }, kPatience));
  // Terminals differ from remote sessions here: with window 3 hidden and free, a fourth window is
  // still created.
  await(m.newTerminal(QStringLiteral("555")));
  expect_snapshot("two terminals: the hidden terminal window is not reused",
                  "window 1 RemoteDesktop shown [111*,333]\n"
                  "window 2 RemoteDesktop shown [222*]\n"
                  "window 3 Terminal hidden []\n"
                  "window 4 Terminal shown [555_1*]\n"
                  "remote 1,2 terminal 3,4 active 0,1,2,4 inactive 3");

  // Looks at the complete log of the script, so a password leaking in a later step, such as a move
  // or a reuse, is caught as well.
  for (const auto& line : log.lines()) EXPECT_FALSE(line.contains("s3cret-one")) << line.toStdString();
}

// Emptying a window by a move has the same result as closing it: it is hidden, stays known to the
// manager and becomes a candidate for reuse.
TEST_F(MultiWindow, AWindowWhoseLastTabMovesAwayHidesAndTakesTheNextMovedTab) {
  await(manager().newRemoteDesktop(QStringLiteral("111")));
  ASSERT_TRUE(crv_test::run_until([&] { return mw().engine_for(1) && started(sub(1)); }, kPatience));
  const QString session = session_of(1, "111");
  send(1, 0, "move_tab_to_new_window", "1,111," + session + ",RemoteDesktop");
  expect_snapshot("the only tab moved",
                  "window 1 RemoteDesktop hidden []\n"
                  "window 2 RemoteDesktop shown [111*]\n"
                  "remote 1,2 terminal  active 0,2 inactive 1");
  ASSERT_TRUE(crv_test::run_until([&] { return started(sub(2)); }, kPatience));
  // The session ID read at the start is used again, since the session keeps it across the first
  // move. Window 1 is hidden and of the right kind, so the tab returns there and no window 3
  // appears.
  send(2, 0, "move_tab_to_new_window", "2,111," + session + ",RemoteDesktop");
  expect_snapshot("moved back into the hidden window",
                  "window 1 RemoteDesktop shown [111*]\n"
                  "window 2 RemoteDesktop hidden []\n"
                  "remote 1,2 terminal  active 0,1 inactive 2");
}

// File transfer windows are reused after closing, unlike terminal windows in the scripted run.
TEST_F(MultiWindow, AFileTransferGoesToTheHiddenWindowOfItsKindWhichComesUp) {
  await(manager().newFileTransfer(QStringLiteral("111")));
  ASSERT_TRUE(crv_test::run_until([&] { return mw().engine_for(1) && started(sub(1)); }, kPatience));
  sub(1).window()->close();
  // Waits until the manager has filed window 1 as inactive; a request sent earlier could find no
  // hidden window to reuse.
  ASSERT_TRUE(crv_test::run_until([&] { return manager().inactiveIds() == std::vector<qint64>{1}; }, kPatience));
  await(manager().newFileTransfer(QStringLiteral("222")));
  ASSERT_TRUE(crv_test::run_until([&] { return manager().activeIds() == std::vector<qint64>{0, 1}; }, kPatience));
  // The list of windows is unchanged, which proves that window 1 was shown again and not joined by
  // a second one.
  EXPECT_EQ(mw().sub_window_ids(), std::vector<qint64>{1});
  EXPECT_TRUE(sub(1).window()->isVisible());
  ASSERT_TRUE(session_tabs(1));
  EXPECT_EQ(session_tabs(1)->remoteList(), QStringList{"222"}) << "closing the window cleared its tabs";
}

// ---- the main window's messages -----------------------------------------------------------------

TEST_F(MultiWindow, MalformedMoveTabRequestsAreLoggedAndOpenNothing) {
  ui_test::LogCapture log;
  await(manager().newRemoteDesktop(QStringLiteral("111")));
  ASSERT_TRUE(crv_test::run_until([&] { return mw().engine_for(1) && started(sub(1)); }, kPatience));
  // One kind of mistake per row: a window id that is no number, an unknown type name, missing
  // fields, a window that does not exist, and a known type that is not moved this way. "1,111" has
  // a readable window id, so it is the absent type that gets reported.
  const char* bad[] = {"x,111,sid,RemoteDesktop", "1,111,sid,Remote", "1,111", "9,111,sid,RemoteDesktop",
                       "1,111,sid,FileTransfer"};
  // Each send waits for its reply, so the requests are handled one after the other and the log is
  // complete when it is checked.
  for (const char* text : bad) send(1, 0, "move_tab_to_new_window", QString::fromLatin1(text));
  EXPECT_TRUE(log.has_line_starting("Failed to parse window id 'x,111,sid,RemoteDesktop': "));
  EXPECT_TRUE(log.has_line_starting("Failed to parse window type '1,111,sid,Remote': "));
  EXPECT_TRUE(log.has_line_starting("Failed to parse window type '1,111': "));
  EXPECT_TRUE(log.mentions("no window with id 9"));
  // A later request is answered after them; none of them opened anything.
  EXPECT_EQ(send(1, 0, "remote_window_coords", "1").value, QVariant("[]"));
  EXPECT_EQ(mw().sub_window_ids(), std::vector<qint64>{1});
  EXPECT_EQ(session_tabs(1)->remoteList(), QStringList{"111"});
}

TEST_F(MultiWindow, BumpMouseIsAnsweredButNotLogged) {
  ui_test::LogCapture log;
  // Created directly through the plugin, bypassing the manager's methods, as the test only needs
  // some window to send from.
  const qint64 id = mw().create_window(R"({"type": 1, "id": "111"})");
  const auto nudged = send(id, 0, "bump_mouse", QVariantMap{{"dx", 3}, {"dy", -2}});
  ASSERT_TRUE(nudged.is_success());
  // No host serves the channel here: the host's missing answer counts as false.
  EXPECT_EQ(nudged.value, QVariant(false));
  send(id, 0, "main_window_on_top", QString());
  // The two spaces after "args" surround the empty string sent as argument. This ordinary call
  // proves that logging works, so the absence of bump_mouse below means something.
  EXPECT_TRUE(log.has_line_starting(QStringLiteral("[Main] call main_window_on_top with args  from window %1").arg(id)));
  EXPECT_FALSE(log.mentions("bump_mouse"));
}

TEST_F(MultiWindow, TheMainWindowListsTheScreensAndRebuildsOnRequest) {
  const qint64 id = mw().create_window(R"({"type": 1, "id": "111"})");
  const auto screens = send(id, 0, "get_screen_list", QString());
  const json list = json::parse(screens.value.toString().toStdString());
  ASSERT_TRUE(list.is_array());
  // Must stop the test on a mismatch, because list[0] is read next.
  ASSERT_EQ(list.size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
  const QRect first = QGuiApplication::screens().front()->geometry();
  // Right and bottom are left plus width and top plus height. QRect::right() would be one less: a
  // screen 1920 wide starting at 0 has r 1920, while right() gives 1919.
  EXPECT_EQ(list[0]["frame"], json({{"l", first.left()}, {"t", first.top()}, {"r", first.left() + first.width()},
                                    {"b", first.top() + first.height()}}));
  EXPECT_TRUE(list[0]["visibleFrame"].is_object());
  EXPECT_TRUE(list[0]["scaleFactor"].is_number());

  // QPointer turns null when its widget is destroyed, so it can show that the old page really went
  // away and was not merely refreshed.
  QPointer<QWidget> before = ui::appShell(ctx(*main_))->page();
  EXPECT_TRUE(send(id, 0, "rebuild").value.isNull());
  EXPECT_TRUE(crv_test::run_until([&] { return before.isNull(); }, kPatience)) << "the main window's views are new";
}

// One call to the main window that must leave every window as it was. The label also becomes the
// test name as it stands, so it may hold only letters, digits and underscores.
struct MainCallCase {
  const char* label;
  const char* method;
  QVariant argument;
  // Success with a null reply, or an error reply.
  bool fails;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const MainCallCase& c, std::ostream* os) { *os << c.label; }


// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one MultiWindow already has.
class MainWindowCalls : public MultiWindow, public ::testing::WithParamInterface<MainCallCase> {};

TEST_P(MainWindowCalls, BadArgumentsChangeNothing) {
  const auto& c = GetParam();
  const qint64 id = mw().create_window(R"({"type": 1, "id": "111"})");
  // The window must finish starting before the snapshot is taken, or its own start-up could change
  // the state and look like an effect of the call.
  ASSERT_TRUE(crv_test::run_until([&] { return started(sub(id)); }, kPatience));
  const auto before = snapshot();
  const auto reply = send(id, 0, c.method, c.argument);
  // Both kinds of reply carry a null value, so only the kind tells a refused request from one that
  // was answered with nothing.
  EXPECT_EQ(reply.kind, c.fails ? engine::MethodReply::Kind::error : engine::MethodReply::Kind::success);
  EXPECT_TRUE(reply.value.isNull());
  // A later call is answered after this one; it opened and hid nothing.
  send(id, 0, "get_screen_list", QString());
  // The state is compared once, without waiting: the extra call above was answered after the
  // tested one, so that one has been handled by now.
  EXPECT_EQ(snapshot(), before);
}

// Builds a complete request for peer 777 with no kind flag set, then applies the changes, so each
// row shows just what is different about it.
QVariantMap connect_request(std::initializer_list<std::pair<const char*, QVariant>> changes) {
  QVariantMap map{{"id", "777"},          {"isFileTransfer", false}, {"isViewCamera", false}, {"isTerminal", false},
                  {"isTcpTunneling", false}, {"isRDP", false},       {"password", QVariant()}};
  // An invalid QVariant in the changes removes the key: {"isRDP", QVariant()} yields a request
  // without that flag. The null password in the base map is a present key with an empty value,
  // which is a different case.
  for (const auto& [key, value] : changes) {
    if (value.isValid()) {
      map.insert(key, value);
    } else {
      map.remove(key);
    }
  }
  return map;
}

// Rows that expect success are an unknown method and coordinates asked for with a text that is no
// window id; both are answered with null. The others are refused, among them hiding window 0, a
// display given as text, and a display count of 100000 where all displays are asked for.
INSTANTIATE_TEST_SUITE_P(
    Calls, MainWindowCalls,
    ::testing::Values(
        MainCallCase{"unknown_method", "no_such_method", QString(), false},
        MainCallCase{"connect_without_a_kind_flag", "connect", connect_request({{"isRDP", QVariant()}}), true},
        MainCallCase{"connect_with_a_numeric_id", "connect", connect_request({{"id", 777}}), true},
        MainCallCase{"connect_with_a_numeric_password", "connect", connect_request({{"password", 5}}), true},
        MainCallCase{"show_with_a_text_id", "show", QVariantMap{{"id", "1"}}, true},
        MainCallCase{"hide_of_an_unknown_window", "hide", QVariantMap{{"id", 42}}, true},
        MainCallCase{"hide_of_the_main_window", "hide", QVariantMap{{"id", 0}}, true},
        MainCallCase{"bump_mouse_without_dy", "bump_mouse", QVariantMap{{"dx", 1}}, true},
        MainCallCase{"open_monitor_not_json", "open_monitor_session", QString("{"), true},
        MainCallCase{"open_monitor_text_display", "open_monitor_session",
                     QString(R"({"window_id":1,"peer_id":"7","display":"1","display_count":2,"window_type":1})"), true},
        MainCallCase{"open_monitor_huge_count", "open_monitor_session",
                     QString(R"({"window_id":1,"peer_id":"7","display":-1,"display_count":100000,"window_type":1})"),
                     true},
        MainCallCase{"open_monitor_unknown_window", "open_monitor_session",
                     QString(R"({"window_id":42,"peer_id":"7","display":0,"display_count":2,"window_type":1})"), true},
        MainCallCase{"coords_of_no_window", "remote_window_coords", QString("abc"), false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MultiWindow, ConnectFromASessionWindowOpensTheKindWithItsArgumentsAndMasksThePassword) {
  ui_test::LogCapture log;
  // The sender is a file transfer window, so the camera window that opens can only get its kind
  // from the request.
  const qint64 id = mw().create_window(R"({"type": 2, "id": "111"})");
  ASSERT_TRUE(crv_test::run_until([&] { return started(sub(id)); }, kPatience));
  const auto reply = send(id, 0, "connect",
                          connect_request({{"isViewCamera", true}, {"password", "s3cret-two"},
                                           {"isSharedPassword", true}, {"connToken", "tok-9"}}));
  ASSERT_TRUE(reply.is_success());
  ASSERT_TRUE(crv_test::run_until([&] { return mw().sub_window_ids().size() == 2; }, kPatience));
  // The third boot argument is the JSON the new window was created with, so this reads what the
  // session will really use, not what the main window received.
  const json argument =
      json::parse(ui::window_context(sub(mw().sub_window_ids().back())).kBootArgs.value(2).toStdString());
  // isViewCamera became type 3. The password and token arrive unmasked, as the session needs them,
  // and forceRelay is filled in as false although the request did not name it.
  EXPECT_EQ(argument, json::parse(R"({"type":3,"id":"777","password":"s3cret-two","forceRelay":false,
                                     "isSharedPassword":true,"connToken":"tok-9"})"))
      << "no loginMethod: missing counts as empty";
  EXPECT_TRUE(log.has_line_starting("[Main] call connect with args {"));
  // Masking must cover the token as well as the password, in every captured line and not just in
  // the one for the connect call.
  for (const auto& line : log.lines()) {
    EXPECT_FALSE(line.contains("s3cret-two") || line.contains("tok-9")) << line.toStdString();
  }
}

TEST_F(MultiWindow, ShowAndHideMoveWindowsBetweenTheSetsAndTheMainWindowIsNeverReusable) {
  const qint64 id = mw().create_window(R"({"type": 1, "id": "111"})");
  // A window created through the plugin is entered in the active set by this message; window 0 is
  // already there and stays first.
  send(id, 0, "show", QVariantMap{{"id", id}});
  EXPECT_EQ(manager().activeIds(), (std::vector<qint64>{0, id}));
  send(id, 0, "hide", QVariantMap{{"id", id}});
  EXPECT_EQ(manager().activeIds(), (std::vector<qint64>{0}));
  EXPECT_EQ(manager().inactiveIds(), (std::vector<qint64>{id}));
  // Showing the window again must also take it out of the inactive set, otherwise a window in use
  // could be picked for reuse.
  send(id, 0, "show", QVariantMap{{"id", id}});
  EXPECT_TRUE(manager().inactiveIds().empty());

  int runs = 0;
  // Registered after the show and hide messages, so the count covers only the unregistering below.
  manager().registerActiveWindowListener([&runs]() -> QCoro::Task<void> {
    ++runs;
    co_return;
  });
  // A session window would now move to the inactive set. Window 0 leaves the active set and enters
  // neither, so a new session cannot be placed in it, and the listeners still run once.
  await(manager().unregisterActiveWindow(0));
  EXPECT_EQ(manager().activeIds(), (std::vector<qint64>{id}));
  EXPECT_TRUE(manager().inactiveIds().empty());
  EXPECT_EQ(runs, 1);
}

// ---- displays in windows of their own and the other windows' coordinates ---------------------------

TEST_F(MultiWindow, OpenMonitorWithAllDisplaysAndAScreenOpensANewWindowCoveringIt) {
  await(manager().newRemoteDesktop(QStringLiteral("111")));
  ASSERT_TRUE(crv_test::run_until([&] { return mw().engine_for(1) && started(sub(1)); }, kPatience));
  // Display -1 asks for all displays. With a count of 3 the new window receives the list 0, 1, 2,
  // as the boot argument below shows.
  const QJsonObject request{{"window_id", 1},     {"peer_id", "111"},     {"display", -1},
                            {"display_count", 3}, {"window_type", 1},
                            {"screen_rect", QJsonObject{{"l", 0}, {"t", 0}, {"r", 640}, {"b", 480}}}};
  ASSERT_TRUE(send(1, 0, "open_monitor_session", compact(request)).is_success());
  ASSERT_EQ(mw().sub_window_ids().size(), 2u) << "one window only is never asked";
  // tab_window_id names window 1, where the peer's tab already lives, and the rectangle's whole
  // numbers arrive as floating-point values.
  const json argument = json::parse(ui::window_context(sub(2)).kBootArgs.value(2).toStdString());
  EXPECT_EQ(argument, json::parse(R"({"type":1,"id":"111","tab_window_id":1,"display":-1,"displays":[0,1,2],
                                     "screen_rect":{"l":0.0,"t":0.0,"r":640.0,"b":480.0}})"));
  // The usual size for a second window would be 1320 by 760; the requested screen rectangle takes
  // its place.
  EXPECT_NE(sub(2).window()->size(), QSize(1280 + 40, 720 + 40)) << "not given the default frame";
  // Opening one display leaves the tab in its window.
  ASSERT_TRUE(crv_test::run_until([&] { return session_tabs(2) && !session_tabs(2)->isEmpty(); }, kPatience));
  EXPECT_EQ(session_tabs(1)->remoteList(), QStringList{"111"});
}

TEST_F(MultiWindow, OpenMonitorBringsUpTheWindowThatShowsTheDisplay) {
  // With tabs off the two peers get windows 1 and 2, so the display asked for from window 1 is
  // shown somewhere else.
  set_open_in_tabs(false);
  await(manager().newRemoteDesktop(QStringLiteral("111")));
  await(manager().newRemoteDesktop(QStringLiteral("222")));
  ASSERT_TRUE(crv_test::run_until([&] { return mw().sub_window_ids().size() == 2 && started(sub(2)); }, kPatience));
  // Capturing starts after both windows are up, which keeps their start-up messages out of the
  // check.
  ui_test::LogCapture log;
  const QJsonObject request{{"window_id", 1}, {"peer_id", "222"}, {"display", 0}, {"display_count", 2},
                            {"window_type", 1}};
  ASSERT_TRUE(send(1, 0, "open_monitor_session", compact(request)).is_success());
  EXPECT_EQ(mw().sub_window_ids().size(), 2u);
  // The request came from window 1, but the line says window 0: the main window asks the session
  // window itself. The window count above shows that its answer made a new window unnecessary.
  EXPECT_TRUE(log.has_line_starting(R"([Remote Page] call active_display_session with args {"display":0,"id":"222"} from window 0)"));
}

// Tabs whose sessions report coordinates: each window answers its own id.
class CoordinateTabs : public ui::PendingSessionTabs {
 public:
  CoordinateTabs(ui::WindowContext& ctx, qint64 id) : PendingSessionTabs(ctx, ui::WindowType::RemoteDesktop), id_(id) {}
  // Window 2, for example, answers {"window":2}, so each entry of a combined list can be traced to
  // the window that gave it.
  std::optional<QString> remoteWindowCoords() override { return QStringLiteral(R"({"window":%1})").arg(id_); }

 private:
  qint64 id_;
};

TEST_F(MultiWindow, CoordinatesComeFromTheOtherShownRemoteWindowsInOrder) {
  set_open_in_tabs(false);
  // One window per peer, as tabs are off; the ids 1 to 4 follow the order of the connections.
  for (const char* peer : {"111", "222", "333", "444"}) await(manager().newRemoteDesktop(QString::fromLatin1(peer)));
  ASSERT_EQ(mw().sub_window_ids(), (std::vector<qint64>{1, 2, 3, 4}));
  for (qint64 id : {1, 2, 3, 4}) {
    // Replaces each window's tabs with the reporting ones, so the answers do not depend on peer
    // information from a real session.
    ui::setSessionWindowTabs(ctx(sub(id)), std::make_shared<CoordinateTabs>(ctx(sub(id)), id));
  }
  send(3, 0, "hide", QVariantMap{{"id", 3}});
  // Window 4 asks: window 3 is hidden.
  auto& remote = ui::corvalisWinManager(ctx(sub(4)));
  // This manager belongs to window 4, so the question goes to the main window, which gathers the
  // answers of the others.
  const auto coords = await(remote.getOtherRemoteWindowCoordsFromMain());
  ASSERT_TRUE(coords.has_value()) << coords.error().toStdString();
  // Four windows less the asking one and the hidden window 3 leaves two, in ascending order of id.
  ASSERT_EQ(coords->size(), 2);
  EXPECT_EQ((*coords)[0].value("window", 0), 1);
  EXPECT_EQ((*coords)[1].value("window", 0), 2);
}

// ---- closing every session window -------------------------------------------------------------------

TEST_F(MultiWindow, CloseAllSubWindowsSavesTheLastTerminalFrameAndClosesEveryWindow) {
  ui_test::LogCapture log;
  await(manager().newTerminal(QStringLiteral("111")));
  await(manager().newTerminal(QStringLiteral("222")));
  await(manager().newFileTransfer(QStringLiteral("333")));
  ASSERT_TRUE(crv_test::run_until(
      [&] { return mw().sub_window_ids().size() == 3 && started(sub(1)) && started(sub(2)) && started(sub(3)); },
      kPatience));
  // The two terminals get clearly different frames, so the saved values reveal which of them was
  // stored.
  sub(1).window()->setGeometry(10, 20, 500, 400);
  sub(2).window()->setGeometry(30, 40, 600, 450);
  std::vector<qint64> closed;
  // Declared after the vector and therefore destroyed before it, which ends the connection while
  // the lambda's reference is still good.
  QObject guard;
  QObject::connect(&mw(), &engine::MultiWindowPlugin::windowClosed, &guard,
                   [&closed](qint64 id) { closed.push_back(id); });

  await(manager().closeAllSubWindows());
  // The notices may arrive after closeAllSubWindows has completed, so the windows are counted as
  // they report.
  ASSERT_TRUE(crv_test::run_until([&] { return closed.size() == 3; }, kPatience));
  // The line is written for the last window of a kind only: terminal 2 and file transfer 3 have
  // one, terminal 1 does not.
  EXPECT_FALSE(log.has_line_starting("closing multi window, type: WindowType.Terminal id: 1"));
  EXPECT_TRUE(log.has_line_starting("closing multi window, type: WindowType.Terminal id: 2"));
  EXPECT_TRUE(log.has_line_starting("closing multi window, type: WindowType.FileTransfer id: 3"));
  const json saved = json::parse(core().getLocalUiOption(QStringLiteral("wm_Terminal")).value().toStdString());
  // 600 and 30 are the width and left edge of window 2; window 1 would have stored 500 and 10.
  EXPECT_EQ(saved["width"], 600);
  EXPECT_EQ(saved["offsetWidth"], 30);
  EXPECT_TRUE(manager()._findWindowsByType(ui::WindowType::Terminal).empty());
  EXPECT_TRUE(manager()._findWindowsByType(ui::WindowType::FileTransfer).empty());
  EXPECT_EQ(manager().activeIds(), (std::vector<qint64>{0}));
}

// ---- the messages session windows answer -------------------------------------------------------------

TEST_F(MultiWindow, SessionWindowsAnswerOnlyTheMessagesOfTheirKind) {
  ui_test::LogCapture log;
  const qint64 files = mw().create_window(R"({"type": 2, "id": "111"})");
  const qint64 terminal = mw().create_window(R"({"type": 5, "id": "222"})");
  const qint64 forward = mw().create_window(R"({"type": 4, "id": "333", "isRDP": false})");
  // The remote session waits for its password: no peer information comes.
  const qint64 remote = mw().create_window(R"({"type": 1, "id": "password444"})");
  for (qint64 id : {files, terminal, forward, remote}) {
    ASSERT_TRUE(crv_test::run_until([&] { return started(sub(id)); }, kPatience));
  }
  // A file transfer window does not serve this message and answers null, yet the call is logged;
  // the remote window below answers the same message with its peer.
  EXPECT_TRUE(send(0, files, "get_remote_list").value.isNull());
  EXPECT_TRUE(send(0, remote, "restore_terminal_sessions", R"({"peer_id":"password444","persistent_sessions":[2]})")
                  .value.isNull());
  EXPECT_EQ(send(0, remote, "get_remote_list").value, QVariant("password444"));
  EXPECT_TRUE(log.has_line_starting(QStringLiteral("[FileTransfer] call get_remote_list with args null from window 0 to %1")
                                        .arg(files)));

  // A terminal window looks at its selected tab only.
  EXPECT_EQ(send(0, terminal, "active_session", "222").value, QVariant(true));
  send(0, terminal, "restore_terminal_sessions", R"({"peer_id":"999","persistent_sessions":[3]})");
  EXPECT_EQ(session_tabs(terminal)->remoteList(), QStringList{"222_1"}) << "no tab of 999 to restore beside";
  send(0, terminal, "new_terminal", R"({"id":"999"})");
  // The number after the peer counts on across the window: 222_1 is followed by 999_2, although it
  // is the first terminal of peer 999.
  EXPECT_EQ(session_tabs(terminal)->remoteList(), (QStringList{"222_1", "999_2"}));
  EXPECT_EQ(send(0, terminal, "active_session", "222").value, QVariant(false));

  // A port-forward session needs its kind; a peer with a tab gets no second one.
  EXPECT_EQ(send(0, forward, "new_port_forward", R"({"type":4,"id":"555"})").kind, engine::MethodReply::Kind::error);
  send(0, forward, "new_port_forward", R"({"type":4,"id":"333","isRDP":true,"password":"s3cret-pf"})");
  EXPECT_EQ(ui::sessionWindowTabs(ctx(sub(forward)))->remoteList(), QStringList{"333"});
  EXPECT_TRUE(log.has_line_starting("port forward 333 exists"));
  // The password is replaced by asterisks while the other arguments stay readable, and the keys
  // come out in sorted order, not in the order sent.
  EXPECT_TRUE(log.has_line_starting(R"([Port Forward] call new_port_forward with args {"id":"333","isRDP":true,"password":"***","type":4})"));

  // Handing over data without closing leaves the owner's tab in place.
  const auto data = send(0, remote, "get_cached_session_data", R"({"id":"password444","close":false})");
  EXPECT_TRUE(json::parse(data.value.toString().toStdString()).is_object());
  EXPECT_EQ(session_tabs(remote)->remoteList(), QStringList{"password444"});
  // Peer 000 has no tab here, so the failure is logged and the reply is null; the tab of
  // password444 is untouched by the close flag.
  EXPECT_TRUE(send(0, remote, "get_cached_session_data", R"({"id":"000","close":true})").value.isNull());
  EXPECT_TRUE(log.has_line_starting("Failed to get cached session data: "));
  EXPECT_TRUE(send(0, remote, "remote_window_coords", QString()).value.isNull()) << "no peer information yet";

  // The flag comes as text, and it must reach the state of the receiving window, which is why it
  // is read from that window's context.
  send(0, remote, "set_fullscreen", "true");
  EXPECT_TRUE(ui::stateGlobal(ctx(sub(remote))).fullscreen());
  send(0, remote, "set_fullscreen", "false");
  EXPECT_FALSE(ui::stateGlobal(ctx(sub(remote))).fullscreen());

  // Ends the window's sessions by emptying its tabs; hiding or closing the window is a separate
  // step.
  send(0, remote, "onDestroy");
  EXPECT_TRUE(session_tabs(remote)->isEmpty());
  EXPECT_TRUE(sub(remote).window()->isVisible()) << "clearing is not closing";
  for (const auto& line : log.lines()) EXPECT_FALSE(line.contains("s3cret-pf")) << line.toStdString();
}

}  // namespace
