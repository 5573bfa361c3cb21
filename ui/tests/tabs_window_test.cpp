// Remote-desktop and camera windows with their tabs against the core's
// simulated peers: several window engines in this process, driven by the main
// window's multi-window manager and by the messages the windows exchange.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "app_shell.h"
#include "app_test_support.h"
#include <QClipboard>
#include <QGuiApplication>

#include "base/common.h"
#include "base/shared_state.h"
#include "base/theme.h"
#include "desktop/session/connection_tab_page.h"
#include "desktop/session/remote_image_paint.h"
#include "desktop/session/remote_page.h"
#include "log_capture.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/global_ffi.h"
#include "models/image_model.h"
#include "models/model.h"
#include "models/state_model.h"
#include "shell/multi_window_manager.h"
#include "shell/window_placement.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/overlay_dialog.h"
#include "widgets/popup_menu.h"
#include "widgets/remote_input.h"
#include "widgets/unread_badge.h"
#include "window_support.h"

using app_test::AppFixture;
using app_test::calls_of;

namespace {

APP_TEST_TEMP_HOME();

// The limit for waits on a condition that another engine or the core must bring about. Where a
// test expects nothing to happen there is no condition to wait for, so it runs the event loop for
// a few milliseconds with drain_events instead.
constexpr std::chrono::seconds kPatience{30};

// Events go into the core as UTF-8 text in a std::string, so the compact form is converted from
// Qt's byte array here once for the tests that inject them.
std::string json_text(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

using app_test::await;
using app_test::started;

// Each test gets a fresh main engine in `main_`, and session windows are addressed by the ids its
// multi-window plugin gives out. Id 0 is the main window, 1 the first session window, and 2 the
// one a moved tab creates. The tests write these numbers out, so they depend on no session window
// existing before the first open.
class TabWindows : public AppFixture {
 protected:
  // The tabs option is cleared before the engine starts because open_remote expects all its peers
  // in window 1, while one of the tests sets the option to "N".
  void SetUp() override {
    AppFixture::SetUp();
    set_option("enable-open-new-connections-in-tabs", QString());
    main_ = &start_hosted({});
    ASSERT_TRUE(crv_test::run_until([&] { return started(*main_); }, kPatience));
  }
  // Both options are cleared again whatever the test did to them: "N" can be stored by set_option
  // or by the close dialog's check box.
  void TearDown() override {
    set_option("enable-open-new-connections-in-tabs", QString());
    set_option("enable-confirm-closing-tabs", QString());
    // The sessions' streams end before the windows go, once every window
    // has started the session it was made for.
    if (main_) {
      for (qint64 id : mw().sub_window_ids()) {
        // EXPECT rather than ASSERT, so that a window that never starts is reported and the
        // sessions are still closed below.
        EXPECT_TRUE(crv_test::run_until([&] { return ui::appShell(ctx(sub(id))) != nullptr; }, kPatience));
      }
    }
    corvalis_core::test::close_all_sessions();
    AppFixture::TearDown();
  }

  // Waits for the core's answer, so that the next line of a test already acts under the new value.
  void set_option(const char* key, const QString& value) {
    await(core().mainSetLocalOption(QString::fromLatin1(key), value));
  }

  engine::MultiWindowPlugin& mw() { return *main_->plugin<engine::MultiWindowPlugin>(); }
  ui::CorvalisMultiWindowManager& manager() { return ui::corvalisWinManager(ctx(*main_)); }
  // Dereferences the engine without a check, so the id must belong to an existing window. Code
  // that polls for a window to appear goes through shown() first.
  engine::Engine& sub(qint64 id) { return *mw().engine_for(id); }
  std::shared_ptr<ui::SessionTabsState> tabs(qint64 id) { return ui::sessionTabsState(ctx(sub(id))); }
  // An empty list while the window has no tabs state yet, which lets keys() be used inside a
  // polling condition.
  QStringList keys(qint64 id) { return tabs(id) ? tabs(id)->remoteList() : QStringList{}; }
  // The engine's existence is tested first because sub() would dereference null for an id that has
  // no window yet.
  bool shown(qint64 id) { return mw().engine_for(id) && started(sub(id)); }

  // Sends a message between windows as the windows themselves do, and turns the reply callback
  // into a return value by running the event loop until it has fired. If no reply comes in time,
  // the failure names the method and the caller gets not_implemented. `from` is 0 in the tests,
  // the main window's id.
  engine::MethodReply send(qint64 from, qint64 to, const char* method, QVariant argument = {}) {
    std::optional<engine::MethodReply> reply;
    mw().invoke_method(from, to, QString::fromLatin1(method), std::move(argument),
                       [&](engine::MethodReply r) { reply = std::move(r); });
    EXPECT_TRUE(crv_test::run_until([&] { return reply.has_value(); }, kPatience)) << method;
    return reply.value_or(engine::MethodReply::not_implemented());
  }

  // Window 1 with the peers' tabs, each session under way in the core.
  void open_remote(std::initializer_list<const char*> peers) {
    // One at a time: each request is answered before the next is made, so the tabs stand in the
    // order of the list and the last peer is the one selected.
    for (const char* peer : peers) await(manager().newRemoteDesktop(QString::fromLatin1(peer)));
    // An ASSERT in a helper returns only from the helper. A test that calls open_remote goes on
    // after a failure here, with the failure already recorded.
    ASSERT_TRUE(crv_test::run_until([&] { return shown(1) && keys(1).size() == int(peers.size()); }, kPatience));
  }

  // Builds a new menu for each question, so the texts reflect the state at this moment and not
  // that of a menu opened earlier. The menu is owned here and deleted on return.
  QStringList entry_texts(qint64 id, const char* key) {
    std::unique_ptr<ui::PopupMenu> menu(tabs(id)->_tabMenuBuilder(QString::fromLatin1(key), {}));
    return row_texts(*menu);
  }

  // The text each row of a menu shows, "" for dividers.
  static QStringList row_texts(ui::PopupMenu& menu) {
    // One entry per row, dividers included, so an index into the result is the row's position:
    // value(0) is the toolbar entry and value(1) the one below it.
    QStringList out;
    for (auto* row : menu.body()->items()) {
      auto* label = row->findChild<QLabel*>("menuEntryLabel");
      out << (label ? label->text() : QString());
    }
    return out;
  }

  // Clicks the row that shows `text`, as the pointer would; false when
  // there is none.
  static bool click_row(ui::PopupMenu& menu, const QString& text) {
    // The rows need their final geometry before a click can be aimed at a row's centre, so a menu
    // not yet on screen is sized, shown and given a moment to lay itself out.
    if (!menu.isVisible()) {
      menu.adjustSize();
      menu.show();
      crv_test::drain_events(std::chrono::milliseconds(5));
    }
    for (auto* row : menu.body()->items()) {
      auto* label = row->findChild<QLabel*>("menuEntryLabel");
      if (!label || label->text() != text) continue;
      QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
      // Returns right after the click and does not touch the rows again, since the click's action
      // may change the menu, as the toolbar entry does with its label.
      return true;
    }
    return false;
  }

  // Counts how often the core was asked to close this one session. The first recorded argument is
  // the session's id without braces, and each comparison adds 0 or 1.
  std::size_t closes_of(const QUuid& session) {
    std::size_t n = 0;
    for (const auto& call : calls_of("wire_session_close")) {
      n += call.args[0] == session.toString(QUuid::WithoutBraces).toStdString();
    }
    return n;
  }

  // Not owned: start_hosted returns a reference to an engine that the base fixture keeps. It is
  // null until SetUp has got that far, which TearDown checks.
  engine::Engine* main_ = nullptr;
};

TEST_F(TabWindows, SessionsBecomeTabsAndADuplicateOnlySelects) {
  ui_test::LogCapture log;
  open_remote({"111", "222"});
  // Taken after both peers are open, so the later comparison shows whether the repeated request
  // added a session, however many calls opening the two took.
  const auto adds = calls_of("wire_session_add_sync").size();
  // Asked again for a peer it shows, the window selects its tab.
  const QString again = R"({"type":1,"id":"111","password":"s3cret-dup"})";
  // The reply carries no value in either case, so the effect is read from the tabs: the list is
  // unchanged, and the selection has gone from "222", opened last, back to "111".
  EXPECT_TRUE(send(0, 1, "new_remote_desktop", again).value.isNull());
  EXPECT_EQ(keys(1), (QStringList{"111", "222"}));
  EXPECT_EQ(tabs(1)->controller()->selectedKey(), QString("111"));
  EXPECT_EQ(calls_of("wire_session_add_sync").size(), adds) << "no second session";
  // The peers come in tab order, joined by commas.
  EXPECT_EQ(send(0, 1, "get_remote_list").value, QVariant("111,222"));
  // Only the start is compared, because what follows the peer's id is not known in advance.
  EXPECT_TRUE(send(0, 1, "get_session_id_list").value.toString().startsWith("111,"));
  // The answer tells the sender whether this window has the peer: false for one it does not show,
  // true for one it does.
  EXPECT_EQ(send(0, 1, "active_session", "999").value, QVariant(false));
  EXPECT_EQ(send(0, 1, "active_session", "222").value, QVariant(true));
  EXPECT_EQ(send(0, 1, "active_display_session", R"({"id":"222","display":0})").value, QVariant(true));
  // The same peer with another display is not a match, so the window says no even though it has a
  // tab for "222".
  EXPECT_EQ(send(0, 1, "active_display_session", R"({"id":"222","display":1})").value, QVariant(false));
  // A camera message is not one of a remote window's.
  EXPECT_TRUE(send(0, 1, "new_view_camera", R"({"type":3,"id":"333"})").value.isNull());
  EXPECT_EQ(keys(1).size(), 2);
  // The call is logged with its arguments, but the password sent above must not be among them. Its
  // text occurs nowhere else in the test, so finding it in a log line could only come from that
  // message.
  EXPECT_TRUE(log.has_line_starting("[Remote Page] call new_remote_desktop with args {"));
  for (const auto& line : log.lines()) EXPECT_FALSE(line.contains("s3cret-dup")) << line.toStdString();
}

TEST_F(TabWindows, AMovedTabTakesItsRunningSessionToAnotherWindow) {
  open_remote({"111", "222"});
  auto* page = tabs(1)->page("222");
  ASSERT_NE(page, nullptr);
  // Read now, because this page goes away with the move and the id is needed to compare with the
  // new page and to count closes.
  const QUuid session = page->sessionId();
  // The tab menu of window 1 asks the main window to move the tab.
  std::unique_ptr<ui::PopupMenu> menu(tabs(1)->_tabMenuBuilder("222", {}));
  EXPECT_EQ(row_texts(*menu).value(1), "Move tab to new window");
  EXPECT_TRUE(click_row(*menu, "Move tab to new window"));
  // The menu belongs to window 1's tab, which is about to go, so it is deleted before the event
  // loop runs on.
  menu.reset();

  // Window 2 is waited for first and the loss of the tab in window 1 second, since the old tab
  // goes only after the new window has fetched the session's data.
  ASSERT_TRUE(crv_test::run_until([&] { return shown(2) && keys(2) == QStringList{"222"}; }, kPatience));
  ASSERT_TRUE(crv_test::run_until([&] { return keys(1) == QStringList{"111"}; }, kPatience))
      << "the new window asked for the session's data and the old tab went";
  EXPECT_EQ(tabs(2)->page("222")->sessionId(), session);
  // A later question is answered after the old page's end: it did not close the session.
  EXPECT_EQ(send(0, 1, "get_remote_list").value, QVariant("111"));
  crv_test::drain_events(std::chrono::milliseconds(50));
  // The same session id now runs under window 2's page, so a single close from the old page's end
  // would cut off the moved tab.
  EXPECT_EQ(closes_of(session), 0u);
  // No entry may stay behind in window 1's map once the moved page has gone.
  EXPECT_TRUE(ctx(sub(1)).state<ui::RemotePageCloseSessionOnDispose>().map.empty());

  // The only tab has no move entry.
  EXPECT_FALSE(entry_texts(2, "222").contains("Move tab to new window"));
}

// Follows one window through its whole cycle: closing the last tab hides it and moves its id from
// the active to the inactive list, and the next connection brings the same window back instead of
// creating window 2.
TEST_F(TabWindows, TheLastTabGoneHidesTheWindowAndMakesItReusable) {
  open_remote({"111"});
  // Kept before the tab is closed, as the page cannot be asked afterwards.
  const QUuid session = tabs(1)->page("111")->sessionId();
  tabs(1)->controller()->closeBy(QString("111"));
  ASSERT_TRUE(crv_test::run_until([&] { return !sub(1).window()->isVisible(); }, kPatience));
  ASSERT_TRUE(crv_test::run_until([&] { return manager().inactiveIds() == std::vector<qint64>{1}; }, kPatience));
  EXPECT_EQ(manager().activeIds(), std::vector<qint64>{0});
  EXPECT_TRUE(crv_test::run_until([&] { return closes_of(session) == 1; }, kPatience)) << "a closed tab ends its session";

  // With "N" the new peer is not to join an existing window as a tab, so reuse of window 1 here
  // comes from its being inactive.
  set_option("enable-open-new-connections-in-tabs", "N");
  await(manager().newRemoteDesktop("222"));
  ASSERT_TRUE(crv_test::run_until([&] { return sub(1).window()->isVisible() && keys(1) == QStringList{"222"}; },
                                  kPatience));
  // Still one session window in all: the hidden one was taken and none was created.
  EXPECT_EQ(mw().sub_window_ids(), std::vector<qint64>{1});
}

TEST_F(TabWindows, ANewTabDuringTheCloseLoopKeepsTheWindow) {
  open_remote({"111"});
  // The last tab goes and, before the loop's first pass, another session arrives.
  tabs(1)->controller()->closeBy(QString("111"));
  ui::SessionWindowArgs next;
  next.id = "222";
  // The coroutine is not awaited. The next line finds the tab without running the event loop, so
  // addSession has to add it before it first suspends; otherwise the close loop's first pass would
  // see no tabs.
  [[maybe_unused]] auto adding = tabs(1)->addSession(next);
  EXPECT_EQ(keys(1), QStringList{"222"});
  // A later message is answered after the loop's pass.
  crv_test::drain_events(std::chrono::milliseconds(50));
  EXPECT_EQ(send(0, 1, "get_remote_list").value, QVariant("222"));
  EXPECT_TRUE(sub(1).window()->isVisible());
  // The window must also not have been put on the inactive list, or a later connection could take
  // it for an idle one while it shows "222".
  EXPECT_EQ(manager().inactiveIds(), std::vector<qint64>{});
}

TEST_F(TabWindows, WithTheMainWindowHiddenTheLastSessionWindowEndsTheApplication) {
  ui_test::LogCapture log;
  open_remote({"111"});
  // The main window hides and leaves the active set, as its frame's close does.
  main_->window()->close();
  // Closing the widget does not by itself take id 0 out of the active set in this test, so it is
  // done by hand. After that window 1 is the only active window left.
  await(manager().unregisterActiveWindow(0));
  ASSERT_EQ(manager().activeIds(), std::vector<qint64>{1});
  // The log line stands for the end of the application. It must be absent while window 1 is
  // active, so that its appearance below can be put down to closing that window.
  EXPECT_FALSE(log.mentions("Start closing"));
  sub(1).window()->close();
  EXPECT_TRUE(crv_test::run_until([&] { return log.mentions("Start closing"); }, kPatience));
}

TEST_F(TabWindows, ClosingAWindowWithSeveralTabsAsksFirstAndCanStoreNo) {
  open_remote({"111", "222"});
  // The question is about the window as a whole, so it is looked up in the dialogs of the window's
  // global FFI and not in those of one tab's session.
  auto& dialogs = sessionDialogs(*ui::globalFFI(ctx(sub(1))));
  // Cancel: the window and its tabs stay, nothing is stored.
  sub(1).window()->close();
  ASSERT_TRUE(crv_test::run_until([&] { return dialogs.existing("close-confirm"); }, kPatience));
  auto* dialog = dialogs.entry("close-confirm")->findChild<ui::CustomAlertDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The actions stand in the order Cancel, OK: index 0 here and index 1 below.
  static_cast<QAbstractButton*>(dialog->actions()[0])->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !dialogs.existing("close-confirm"); }, kPatience));
  EXPECT_EQ(keys(1).size(), 2);
  EXPECT_TRUE(sub(1).window()->isVisible());
  // The "?" keeps a missing value apart from an empty one: with no value at all the comparison
  // would fail.
  EXPECT_EQ(core().mainGetLocalOption("enable-confirm-closing-tabs").value_or("?"), "");

  // OK with the box cleared: "N" is stored and the window hides without its tabs.
  sub(1).window()->close();
  ASSERT_TRUE(crv_test::run_until([&] { return dialogs.existing("close-confirm"); }, kPatience));
  // Looked up again, since the first dialog went when it was cancelled and this is a new one under
  // the same tag.
  dialog = dialogs.entry("close-confirm")->findChild<ui::CustomAlertDialog*>();
  // The box must be cleared before OK is clicked, because the answer is stored when the dialog is
  // confirmed.
  dialog->findChild<QCheckBox*>("confirmClosingTabs")->setChecked(false);
  static_cast<QAbstractButton*>(dialog->actions()[1])->click();
  ASSERT_TRUE(crv_test::run_until([&] { return !sub(1).window()->isVisible(); }, kPatience));
  EXPECT_TRUE(keys(1).isEmpty());
  EXPECT_EQ(core().mainGetLocalOption("enable-confirm-closing-tabs").value_or("?"), "N");
}

TEST_F(TabWindows, ACameraWindowAnswersItsOwnMessages) {
  await(manager().newViewCamera("555"));
  ASSERT_TRUE(crv_test::run_until([&] { return shown(1) && keys(1) == QStringList{"555"}; }, kPatience));
  EXPECT_TRUE(tabs(1)->isCamera());
  // The mirror of the camera message to a remote window: a message of the other kind is answered
  // with no value and adds no tab.
  EXPECT_TRUE(send(0, 1, "new_remote_desktop", R"({"type":1,"id":"666"})").value.isNull());
  EXPECT_EQ(keys(1), QStringList{"555"});
  send(0, 1, "new_view_camera", R"({"type":3,"id":"666","connToken":"tok"})");
  EXPECT_EQ(keys(1), (QStringList{"555", "666"}));
  // With two tabs the move entry is there, but a camera session has no restart, lock or Ctrl + Alt
  // + Del entry. The empty string is the divider.
  EXPECT_EQ(entry_texts(1, "666"),
            (QStringList{"Hide Toolbar", "Move tab to new window", "", "Copy Fingerprint", "Close"}));
  // Handing over without closing leaves the tab.
  const auto data = send(0, 1, "get_cached_session_data", R"({"id":"555","close":false})");
  EXPECT_TRUE(QJsonDocument::fromJson(data.value.toString().toUtf8()).isObject());
  EXPECT_EQ(keys(1).size(), 2);
}


// One combination of peer and permissions with the complete menu expected for it. The entries are
// compared as a whole, so a wrong order or an extra divider fails as well as a missing entry.
struct TabMenuCase {
  const char* label;
  const char* platform;
  // Sent in the peer info as the text "true" or "false", then awaited as a bool in the model.
  bool sas;
  const char* permissions;  // a permission event's fields, JSON
  // Set directly on the model after the injected events, not sent by the peer.
  bool viewOnly;
  QStringList entries;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const TabMenuCase& c, std::ostream* os) { *os << c.label; }


// Inherits the window fixture, so each row of the table gets its own main engine and session and
// no permission carries over to the next.
class TabMenus : public TabWindows, public ::testing::WithParamInterface<TabMenuCase> {};

TEST_P(TabMenus, OfferWhatThePeerAndThePermissionsAllow) {
  const auto& c = GetParam();
  // A scripted peer sends no peer info of its own, which could land after this one.
  open_remote({"scripted-tab-menus"});
  auto* page = tabs(1)->page("scripted-tab-menus");
  const std::string session = page->sessionId().toString(QUuid::WithoutBraces).toStdString();
  // The event is flat: its values are strings, and lists or objects such as the displays and
  // features are JSON text inside a string.
  const QJsonObject info{{"name", "peer_info"},
                         {"version", "1.3.0"},
                         {"username", "user"},
                         {"hostname", "host"},
                         {"platform", QString::fromLatin1(c.platform)},
                         {"sas_enabled", c.sas ? "true" : "false"},
                         {"current_display", "0"},
                         {"displays", R"([{"x":0,"y":0,"width":1920,"height":1080,"cursor_embedded":0}])"},
                         {"features", R"({"privacy_mode":false})"},
                         {"resolutions", R"([{"width":1920,"height":1080}])"},
                         {"platform_additions", "{}"}};
  ASSERT_TRUE(corvalis_core::test::inject_session_event(session, json_text(info)));
  // A row with "{}" still sends a permission event, one that holds nothing but its name.
  QJsonObject permissions = QJsonDocument::fromJson(c.permissions).object();
  permissions["name"] = "permission";
  ASSERT_TRUE(corvalis_core::test::inject_session_event(session, json_text(permissions)));
  // Both events handled to their end: the peer's info is marked received
  // after everything it sets, and each permission the event names is held.
  ASSERT_TRUE(crv_test::run_until([&] {
    const auto& model = page->ffi().ffiModel();
    // The event's own "name" is not a permission and would never turn up in the model, so it is
    // skipped. For a row with "{}" the loop finds nothing to wait for.
    for (auto it = permissions.begin(); it != permissions.end(); ++it) {
      if (it.key() != QLatin1String("name") && !model.permissions().contains(it.key())) return false;
    }
    return model.peerInfo().infoReceived.value() && model.peerInfo().platform == QLatin1String(c.platform) &&
           model.peerInfo().sasEnabled == c.sas;
  }, kPatience));
  // Changed last and just before the menu is built, so that neither event is handled after it.
  page->ffi().ffiModel().viewOnly = c.viewOnly;
  EXPECT_EQ(entry_texts(1, "scripted-tab-menus"), c.entries);
}

// Linux gets Ctrl + Alt + Del without the sas flag and Windows only with it. Android lacks the
// restart entry, and so does a peer that refuses restart. Refusing the keyboard and view-only both
// drop the two insert entries, the second even with sas set. No row has a move entry, as each menu
// is that of a window's only tab. The labels become test names, so they keep to letters and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Peers, TabMenus,
    ::testing::Values(
        TabMenuCase{"linux", "Linux", false, "{}", false,
                    {"Hide Toolbar", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del", "",
                     "Copy Fingerprint", "Close"}},
        TabMenuCase{"windows_without_sas", "Windows", false, "{}", false,
                    {"Hide Toolbar", "Restart remote device", "Insert Lock", "", "Copy Fingerprint", "Close"}},
        TabMenuCase{"windows_with_sas", "Windows", true, "{}", false,
                    {"Hide Toolbar", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del", "",
                     "Copy Fingerprint", "Close"}},
        TabMenuCase{"android", "Android", false, "{}", false,
                    {"Hide Toolbar", "Insert Lock", "", "Copy Fingerprint", "Close"}},
        TabMenuCase{"restart_refused", "Mac OS", false, R"({"restart":"false"})", false,
                    {"Hide Toolbar", "Insert Lock", "", "Copy Fingerprint", "Close"}},
        TabMenuCase{"keyboard_refused", "Linux", false, R"({"keyboard":"false"})", false,
                    {"Hide Toolbar", "Restart remote device", "", "Copy Fingerprint", "Close"}},
        TabMenuCase{"view_only", "Linux", true, "{}", true,
                    {"Hide Toolbar", "Restart remote device", "", "Copy Fingerprint", "Close"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The restart entry's dialog, cancelled or confirmed, leaves the peer's names
// whole for every later menu and dialog.
TEST_F(TabWindows, RestartFromTheTabMenuCanBeAskedAgainAndAgain) {
  // Runs the restart dialog three times on one page and checks after each round that the peer's
  // user name in the model and the menu entry are still intact.
  open_remote({"111"});
  auto* page = tabs(1)->page("111");
  const QUuid session = page->sessionId();
  // The simulated peer's own information first, so that it cannot come after ours.
  ASSERT_TRUE(crv_test::run_until([&] { return !page->ffi().ffiModel().peerInfo().username.isEmpty(); }, kPatience));
  // Names built at run time, as a peer's are: their text lives on the heap.
  const QString user = QStringLiteral("user-") + QString::number(7);
  const QJsonObject info{{"name", "peer_info"},
                         {"version", "1.3.0"},
                         {"username", user},
                         {"hostname", "host"},
                         {"platform", "Linux"},
                         {"current_display", "0"},
                         {"displays", R"([{"x":0,"y":0,"width":1920,"height":1080,"cursor_embedded":0}])"},
                         {"features", R"({"privacy_mode":false})"},
                         {"resolutions", R"([{"width":1920,"height":1080}])"},
                         {"platform_additions", "{}"}};
  ASSERT_TRUE(corvalis_core::test::inject_session_event(session.toString(QUuid::WithoutBraces).toStdString(),
                                                        json_text(info)));
  // Waits for this very name, since the simulated peer's own name was already there and a check
  // for a non-empty one would pass at once.
  ASSERT_TRUE(crv_test::run_until([&] { return page->ffi().ffiModel().peerInfo().username == user; }, kPatience));
  auto& dialogs = sessionDialogs(page->ffi());
  // Finds a button of the dialog opened last, whose tag is the last in the list, by the button's
  // key and not by its shown text. Null when no dialog is open, when its content is not an alert,
  // or when it has no such button.
  auto newest_button = [&](const char* key) -> ui::DialogButton* {
    const auto tags = dialogs.tags();
    auto* barrier = tags.empty() ? nullptr : dialogs.entry(tags.back());
    auto* alert = barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
    if (!alert) return nullptr;
    for (QWidget* w : alert->actions()) {
      auto* b = qobject_cast<ui::DialogButton*>(w);
      if (b && b->key() == QLatin1String(key)) return b;
    }
    return nullptr;
  };
  // Reads the question from the dialog opened last, or gives an empty string when there is none,
  // so that the comparison fails with a message instead of a crash.
  auto shown_text = [&]() -> QString {
    const auto tags = dialogs.tags();
    auto* barrier = tags.empty() ? nullptr : dialogs.entry(tags.back());
    auto* label = barrier ? barrier->findChild<QLabel*>("restartText") : nullptr;
    return label ? label->text() : QString();
  };

  corvalis_core::test::clear_recorded_calls();
  // Two cancelled rounds before the confirmed one: damage done to the names by the first dialog
  // would show in the text of the second.
  for (const char* answer : {"Cancel", "Cancel", "OK"}) {
    SCOPED_TRACE(answer);
    std::unique_ptr<ui::PopupMenu> menu(tabs(1)->_tabMenuBuilder("111", {}));
    ASSERT_TRUE(click_row(*menu, "Restart remote device"));
    // The menu is deleted while its dialog is still open, so the dialog must not depend on the
    // menu that opened it.
    menu.reset();
    // With the values above the text ends in "user-7@host(111) ?".
    EXPECT_TRUE(shown_text().endsWith(user + "@host(111) ?")) << shown_text().toStdString();
    auto* button = newest_button(answer);
    ASSERT_TRUE(button);
    button->click();
    ASSERT_TRUE(crv_test::run_until([&] { return dialogs.tags().empty(); }, kPatience));
    // Lets whatever the closed dialog left queued run before the names are looked at.
    crv_test::drain_events(std::chrono::milliseconds(20));
    EXPECT_EQ(page->ffi().ffiModel().peerInfo().username, user);
    EXPECT_TRUE(entry_texts(1, "111").contains("Restart remote device"));
  }
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_restart_remote_device").empty(); },
                                  kPatience));
  // The wait above ends at the first call; this checks that the two cancelled rounds sent none.
  EXPECT_EQ(calls_of("wire_session_restart_remote_device").size(), 1u) << "only the confirmed one";
  EXPECT_EQ(calls_of("wire_session_restart_remote_device")[0].args[0],
            session.toString(QUuid::WithoutBraces).toStdString());
}

TEST_F(TabWindows, TabMenuEntriesActAndCloseTheMenuAsTheyShould) {
  open_remote({"111", "222"});
  auto* page = tabs(1)->page("111");
  const QUuid session = page->sessionId();
  // Whether the menu was closed since the last look.
  bool dismissed = false;
  // Only notes the request. The menu itself stays alive, so one menu can be clicked for every
  // entry in turn.
  auto dismiss = [&] { dismissed = true; };
  // Reads the flag and clears it in one step, so each check covers only the clicks since the
  // previous one.
  auto closed = [&] { return std::exchange(dismissed, false); };
  std::unique_ptr<ui::PopupMenu> menu(tabs(1)->_tabMenuBuilder("111", dismiss));

  // Hide Toolbar flips the tab's toolbar flag and the session toggle, and
  // the open menu's label follows.
  auto toolbar = tabs(1)->toolbarState("111");
  ASSERT_TRUE(toolbar);
  EXPECT_FALSE(toolbar->hide.value());
  EXPECT_TRUE(click_row(*menu, "Hide Toolbar"));
  EXPECT_TRUE(toolbar->hide.value());
  EXPECT_TRUE(closed());
  // Read from the menu that was clicked, not from a new one: its first row must have changed its
  // label in place.
  EXPECT_EQ(row_texts(*menu).value(0), "Show Toolbar");
  // The toolbar flag changes at once, while the core gets the session option later, so this one is
  // polled.
  EXPECT_TRUE(crv_test::run_until([&] {
    return core().sessionGetToggleOptionSync(session, "hide-toolbar").value_or(false);
  }, kPatience));
  EXPECT_EQ(entry_texts(1, "111").value(0), "Show Toolbar");
  EXPECT_FALSE(tabs(1)->toolbarState("222")->hide.value()) << "each tab has its own";

  // Lock goes to the core for this session, whose peer acts on it, and the
  // menu closes.
  corvalis_core::test::clear_recorded_calls();
  EXPECT_TRUE(click_row(*menu, "Insert Lock"));
  EXPECT_TRUE(closed());
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_session_lock_screen").empty(); }, kPatience));
  EXPECT_EQ(calls_of("wire_session_lock_screen")[0].args[0], session.toString(QUuid::WithoutBraces).toStdString());
  // The recorded call shows what was asked of the core; this shows what reached the simulated
  // peer, exactly one key.
  EXPECT_EQ(corvalis_core::test::session_system_keys(session.toString(QUuid::WithoutBraces).toStdString()),
            std::vector<std::string>{"lock_screen"});

  // Copy Fingerprint: the fingerprint to the clipboard; none leaves it be.
  QGuiApplication::clipboard()->setText("before");
  // No fingerprint has been set for "111" yet. The menu closes as usual, but the clipboard keeps
  // its text.
  EXPECT_TRUE(click_row(*menu, "Copy Fingerprint"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_TRUE(closed());
  // The state is found by window and peer id, so setting it here after the menu was built also
  // shows that the entry looks the fingerprint up when it is clicked.
  ui::FingerprintState::init(ctx(sub(1)), "111");
  ui::FingerprintState::find(ctx(sub(1)), "111")->set("AB:CD");
  EXPECT_TRUE(click_row(*menu, "Copy Fingerprint"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "AB:CD");
  EXPECT_TRUE(closed());

  // Close asks the audit first: cancelled, the tab and the menu stay.
  bool cancel = true;
  // The hook captures `cancel` by reference and reads it on each click, so the same hook first
  // refuses the close and then lets it through.
  ctx(sub(1)).state<ui::TabCloseAudit>().closeCancelled = [&](QString, ui::DesktopTabController&) -> QCoro::Task<bool> {
    co_return cancel;
  };
  EXPECT_TRUE(click_row(*menu, "Close"));
  // A refused close leaves nothing to wait for, so the loop gets a short time in which a wrong
  // close would show.
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_EQ(keys(1), (QStringList{"111", "222"}));
  EXPECT_FALSE(closed());
  cancel = false;
  EXPECT_TRUE(click_row(*menu, "Close"));
  // The audit is a coroutine, so the tab goes some time after the click and has to be waited for.
  ASSERT_TRUE(crv_test::run_until([&] { return keys(1) == QStringList{"222"}; }, kPatience));
  EXPECT_TRUE(closed());
  EXPECT_FALSE(tabs(1)->toolbarState("111")) << "a closed tab's toolbar state goes with it";
}

TEST_F(TabWindows, AnUnreadBadgeShowsOnAnotherTabAndGoesWhenItIsSelected) {
  open_remote({"111", "222"});
  auto& c = ctx(sub(1));
  // The unread count must belong to a tab in the background. "222" was opened last and is
  // selected, which leaves "111" for the badge.
  ASSERT_EQ(tabs(1)->controller()->selectedKey(), QString("222"));
  auto unread = ui::UnreadChatCountState::find(c, "111");
  ASSERT_TRUE(unread);
  unread->set(2);
  auto* frame = tabs(1)->frame();
  ASSERT_NE(frame, nullptr);
  // Searches the tab strip anew on each call instead of keeping a pointer, so the polling below
  // also works if the strip replaces a tab's view. Null when the tab or its badge does not exist.
  auto badge_of = [&](const char* key) -> ui::UnreadMessageCountBadge* {
    for (auto* view : frame->tabViews()) {
      if (view->key() == QLatin1String(key)) return view->findChild<ui::UnreadMessageCountBadge*>();
    }
    return nullptr;
  };
  ASSERT_TRUE(crv_test::run_until([&] { return badge_of("111") && badge_of("111")->isVisible(); }, kPatience));
  EXPECT_EQ(badge_of("111")->count(), 2);
  EXPECT_FALSE(badge_of("222")->isVisible());
  tabs(1)->controller()->jumpToByKey("111");
  // Selecting the tab resets the count before the call returns; only the badge's disappearance
  // needs the event loop.
  EXPECT_EQ(unread->value(), 0);
  EXPECT_TRUE(crv_test::run_until([&] { return badge_of("111") && !badge_of("111")->isVisible(); }, kPatience));
}

TEST_F(TabWindows, ClosingAFullScreenWindowLeavesFullScreenBeforeItHides) {
  open_remote({"111"});
  auto* window = sub(1).window();
  ui::stateGlobal(ctx(sub(1))).setFullscreen(true);
  ASSERT_TRUE(crv_test::run_until([&] { return window->isFullScreen(); }, kPatience));
  bool hiddenInFullScreen = false;
  // Sees the window's events before the window does. At each Hide it notes whether the window was
  // still full screen, which cannot be told once the window is gone from the screen.
  struct HideSpy : QObject {
    bool* flag;
    QWidget* w;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide && w->isFullScreen()) *flag = true;
      // False passes every event on, so the window closes as it would without the spy.
      return false;
    }
  } spy;
  spy.flag = &hiddenInFullScreen;
  spy.w = window;
  window->installEventFilter(&spy);
  window->close();
  ASSERT_TRUE(crv_test::run_until([&] { return !window->isVisible(); }, kPatience));
  window->removeEventFilter(&spy);
  EXPECT_FALSE(hiddenInFullScreen);
  EXPECT_FALSE(ui::stateGlobal(ctx(sub(1))).fullscreen());
  // A single tab is closed without the question that several tabs bring up, so no dialog has to be
  // answered.
  EXPECT_TRUE(keys(1).isEmpty());
  EXPECT_TRUE(crv_test::run_until([&] { return manager().inactiveIds() == std::vector<qint64>{1}; }, kPatience));
}

TEST_F(TabWindows, MaximisingASessionWindowSavesItsFrame) {
  open_remote({"111"});
  auto& c = ctx(sub(1));
  // Shortens the pause between a change and its saving. It is set before the window is maximised,
  // so that this very change uses it.
  c.state<ui::WindowPlacementSettings>().saveDebounce = std::chrono::milliseconds(10);
  // The frame is stored for the kind of window, not for the peer or the window's id.
  const QString key = ui::windowFramePrefix(c) + ui::windowTypeName(ui::WindowType::RemoteDesktop);
  sub(1).window()->showMaximized();
  ASSERT_TRUE(crv_test::run_until([&] { return ui::stateGlobal(c).isMaximized(); }, kPatience));
  EXPECT_TRUE(crv_test::run_until([&] {
    const auto saved = ui::LastWindowPosition::loadFromString(core().getLocalUiOption(key).value_or(QString()));
    // Compared with an optional that holds true, so a saved position with no maximised flag does
    // not pass.
    return saved && saved->isMaximized == std::optional<bool>(true);
  }, kPatience));
}

TEST_F(TabWindows, TheMainWindowsStripHidesItAndLeavesTheActiveSet) {
  ui_test::LogCapture log;
  open_remote({"111"});
  // A tab strip built by hand on the main engine, so that its close handling can be called without
  // the main window's real page.
  auto controller = std::make_shared<ui::DesktopTabController>(ctx(*main_), ui::DesktopTabType::cm);
  auto* frame = new ui::DesktopTab(ctx(*main_), controller, {});
  await(frame->onWindowClose());
  EXPECT_FALSE(main_->window()->isVisible());
  EXPECT_EQ(manager().activeIds(), std::vector<qint64>{1});
  EXPECT_TRUE(sub(1).window()->isVisible());
  // Again, with ID 0 no longer active: nothing to unregister.
  await(frame->onWindowClose());
  EXPECT_EQ(manager().activeIds(), std::vector<qint64>{1});
  // Window 1 is still active, so neither close of the main window may start ending the
  // application.
  EXPECT_FALSE(log.mentions("Start closing"));
  // The strip was created without a parent here and is the test's to delete, while the main engine
  // still exists.
  delete frame;
}

// The picture of a session in its window, which it does not fit: four
// quadrants of colours that are neither the black around a picture nor the
// light window colour, 1920x1080 in an area of 999x611 (odd, so that the
// centred picture starts half a pixel off).
class TabWindowPicture : public TabWindows {
 protected:
  static constexpr int kDisplayW = 1920;
  static constexpr int kDisplayH = 1080;
  // The window's frame takes 1 pixel on the left, right and bottom and 29 rows at the top, which
  // leaves 1001 - 2 = 999 by 641 - 30 = 611 for the picture. At full size the centred picture
  // starts at (999 - 1920) / 2 = -460.5.
  static constexpr QSize kWindow{1001, 641};

  static std::vector<uint8_t> quadrants() {
    static constexpr QRgb colours[4] = {0xffc00000, 0xff00c000, 0xff0000c0, 0xffc0c000};
    std::vector<uint8_t> bytes(static_cast<std::size_t>(kDisplayW) * kDisplayH * 4);
    for (int y = 0; y < kDisplayH; ++y) {
      for (int x = 0; x < kDisplayW; ++x) {
        // The lower half adds 2 and the right half 1: the pixel at (960, 539) gives 0 + 1, the
        // second colour, and (0, 540) gives 2 + 0, the third.
        const QRgb c = colours[(y >= kDisplayH / 2 ? 2 : 0) + (x >= kDisplayW / 2 ? 1 : 0)];
        uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * kDisplayW + x) * 4;
        // The frame's bytes are blue, green, red, alpha, four to a pixel with no padding between
        // rows.
        p[0] = static_cast<uint8_t>(qBlue(c));
        p[1] = static_cast<uint8_t>(qGreen(c));
        p[2] = static_cast<uint8_t>(qRed(c));
        p[3] = 255;
      }
    }
    return bytes;
  }

  // A pixel of the picture, smoothed or not: some colour, never black, never
  // the light grey or white of the window around.
  static bool picture_pixel(QRgb c) {
    // The quadrants' strongest channel is 0xc0 and their weakest 0. Smoothing between red and
    // green gives about 0x60 in both, still above 0x40. Black fails the first test with 0, and
    // white the second with 0xff.
    const int high = std::max({qRed(c), qGreen(c), qBlue(c)});
    const int low = std::min({qRed(c), qGreen(c), qBlue(c)});
    return high >= 0x40 && low < 0xa0;
  }

  // One scripted peer's tab in window 1 at `style`, its picture shown.
  ui::RemotePage* open_picture(const QString& style, std::optional<int> percent) {
    open_remote({"scripted-edges"});
    auto* page = qobject_cast<ui::RemotePage*>(tabs(1)->page("scripted-edges"));
    if (!page) return nullptr;
    const QUuid session = page->sessionId();
    await(core().sessionSetViewStyle(session, style));
    // Only the custom style comes with a percentage; for the others the option is left alone.
    if (percent) await(core().sessionSetUiOption(session, "custom_scale_percent", QString::number(*percent)));
    const std::string sid = session.toString(QUuid::WithoutBraces).toStdString();
    const std::string displays = R"([{"x":0,"y":0,"width":1920,"height":1080,"cursor_embedded":0}])";
    EXPECT_TRUE(corvalis_core::test::inject_session_event(
        sid, json_text(QJsonObject{{"name", "peer_info"}, {"version", "1.3.0"}, {"username", "user"},
                                   {"hostname", "host"}, {"platform", "Linux"}, {"current_display", "0"},
                                   {"displays", QString::fromStdString(displays)},
                                   {"features", R"({"privacy_mode":false})"},
                                   {"resolutions", R"([{"width":1920,"height":1080}])"},
                                   {"platform_additions", "{}"}})));
    auto* window = sub(1).window();
    window->resize(kWindow);
    EXPECT_TRUE(crv_test::run_until([&] { return page->ffi().ffiModel().peerInfo().infoReceived.value(); }, kPatience));
    EXPECT_TRUE(corvalis_core::test::inject_session_frame(sid, 0, quadrants()));
    ui::CanvasModel& canvas = page->ffi().canvasModel();
    // Having the image is not enough: the canvas must also have taken the new window size, 999 by
    // 611, and the requested style, or the checks would look at a layout still in motion.
    EXPECT_TRUE(crv_test::run_until([&] {
      return page->ffi().imageModel().image().has_value() && page->imagePaint() &&
             canvas.size() == QSizeF(kWindow.width() - 2, kWindow.height() - 30) &&
             canvas.viewStyle().style == style;
    }, kPatience));
    return page;
  }

  // Every pixel of the image area's edges, in the window's grab, is the
  // picture's; the picture covers the whole area.
  static void expect_area_filled(QWidget* window, const ui::CanvasModel& canvas) {
    // Draws the window into an image, so the check sees the painted result and not just the
    // model's numbers.
    const QImage shot = window->grab().toImage();
    // The area runs from x 1 to 999 and from y 29 to 639, both ends included, as QRect counts
    // right and bottom. The border pixels tested below are therefore at x 0 and 1000 and at y 640.
    const QRect area(1, 29, static_cast<int>(canvas.size().width()), static_cast<int>(canvas.size().height()));
    int bad = 0;
    QString first;
    auto check = [&](int x, int y) {
      const QRgb c = shot.pixel(x, y);
      if (picture_pixel(c)) return;
      // Only the first bad pixel is described, since one uncovered edge would otherwise report
      // hundreds. Corners lie on two edges and can count twice.
      if (bad++ == 0) first = QStringLiteral("(%1,%2) #%3").arg(x).arg(y).arg(c, 8, 16, QLatin1Char('0'));
    };
    for (int y = area.top(); y <= area.bottom(); ++y) {
      check(area.left(), y);
      check(area.right(), y);
    }
    for (int x = area.left(); x <= area.right(); ++x) {
      check(x, area.top());
      check(x, area.bottom());
    }
    EXPECT_EQ(bad, 0) << "first: " << first.toStdString();
    // Around the area, the window's border is the theme's border colour.
    const QRgb border = ui::MyTheme::color(*window).windowBorder.rgb();
    // One pixel at the middle of each side is enough to show that the picture does not spill over
    // the border. The top is left out, because the tab bar lies there.
    EXPECT_EQ(shot.pixel(area.left() - 1, area.center().y()), border);
    EXPECT_EQ(shot.pixel(area.right() + 1, area.center().y()), border);
    EXPECT_EQ(shot.pixel(area.center().x(), area.bottom() + 1), border);
  }

  // The picture's offset keeps the whole area covered on both axes.
  static void expect_inside(const ui::CanvasModel& canvas) {
    // The picture must start at or before the area's origin and end at or beyond its far side. At
    // scale 0.75 it measures 1440 by 810, so x may go from 999 - 1440 = -441 to 0 and y from 611 -
    // 810 = -199 to 0.
    const double s = canvas.scale();
    EXPECT_LE(canvas.x(), 0);
    EXPECT_LE(canvas.y(), 0);
    EXPECT_GE(canvas.x() + kDisplayW * s, canvas.size().width());
    EXPECT_GE(canvas.y() + kDisplayH * s, canvas.size().height());
  }
};

// One way for the pointer to leave the picture, with the place where it ends up; that place may
// lie outside the window.
struct PointerExit {
  const char* name;
  QPoint at;  // in the window
  bool dragged;  // with the left button held, the region keeps the pointer
};

TEST_F(TabWindowPicture, ThePicturePansOnlyWithinItselfWhereverThePointerGoes) {
  // The exact edges of the window and of the tab bar, and past them.
  const PointerExit exits[] = {
      {"over the tab bar", {500, 12}, false},
      {"at the window's top-left corner", {0, 0}, false},
      {"over the tab bar's last row", {700, 28}, false},
      {"over the tab bar at the right end", {1000, 5}, false},
      {"past the left edge", {-300, 300}, false},
      {"past the bottom-right corner", {1400, 900}, false},
      {"at the bottom-right corner", {1000, 640}, false},
      {"dragged onto the tab bar", {300, 4}, true},
      {"dragged past the left edge", {-250, 200}, true},
      {"dragged past the bottom", {600, 1000}, true},
  };
  // Both styles make the picture larger than the area on both axes, 1920 by 1080 and 1440 by 810,
  // so that there is room to pan each way.
  for (const auto& [style, percent] : {std::pair<QString, std::optional<int>>{"original", std::nullopt},
                                       {"custom", 75}}) {
    SCOPED_TRACE(style.toStdString());
    auto* page = open_picture(style, percent);
    ASSERT_TRUE(page);
    ui::CanvasModel& canvas = page->ffi().canvasModel();
    EXPECT_DOUBLE_EQ(canvas.scale(), percent ? *percent / 100.0 : 1.0);
    auto* window = sub(1).window();
    auto* region = qobject_cast<ui::RawPointerMouseRegion*>(page->pointerRegion());
    ASSERT_TRUE(region);
    // Takes window coordinates and gives the region both the local and the global position, as a
    // real event has. The position may lie outside the region; the event is sent to it directly.
    auto send_move = [&](QPoint inWindow, Qt::MouseButtons buttons) {
      const QPointF local = region->mapFrom(window, QPointF(inWindow));
      QMouseEvent move(QEvent::MouseMove, local, window->mapToGlobal(QPointF(inWindow)), Qt::NoButton, buttons,
                       Qt::NoModifier);
      QApplication::sendEvent(region, &move);
    };
    // The untouched, centred picture is checked first, so a gap that is there from the start is
    // not blamed on a pointer move.
    expect_area_filled(window, canvas);
    for (const auto& exit : exits) {
      SCOPED_TRACE(exit.name);
      // Into the middle of the picture first, then out.
      QEnterEvent enter(QPointF(400, 300), QPointF(400, 300), window->mapToGlobal(QPointF(401, 329)));
      QApplication::sendEvent(region, &enter);
      // The image area starts at (1, 29) in the window, so this is the region's point (400, 300),
      // the one it was entered at.
      send_move(QPoint(401, 329), Qt::NoButton);
      send_move(QPoint(420, 340), Qt::NoButton);
      if (exit.dragged) {
        const QPointF inside = region->mapFrom(window, QPointF(420, 340));
        QMouseEvent press(QEvent::MouseButtonPress, inside, window->mapToGlobal(QPointF(420, 340)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(region, &press);
        send_move(exit.at, Qt::LeftButton);
        // Checked while the button is still held, as the release that follows could move the
        // picture back and hide an offset that was out of range.
        expect_inside(canvas);
        const QPointF out = region->mapFrom(window, QPointF(exit.at));
        // A release names the left button as the one that changed, while the set of buttons still
        // held is already empty.
        QMouseEvent release(QEvent::MouseButtonRelease, out, window->mapToGlobal(QPointF(exit.at)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(region, &release);
      } else {
        // A Leave event carries no position, so the real cursor is moved first for any code that
        // asks where the pointer went.
        QCursor::setPos(window->mapToGlobal(exit.at));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(region, &leave);
      }
      crv_test::drain_events(std::chrono::milliseconds(5));
      expect_inside(canvas);
      expect_area_filled(window, canvas);
    }
    // The window is emptied before the next style, because open_picture opens the same peer again
    // and expects window 1 to hold exactly that one tab.
    window->close();
    ASSERT_TRUE(crv_test::run_until([&] { return keys(1).isEmpty(); }, kPatience));
  }
}

}  // namespace
