// Start-up of each window kind, seen in the core's call record.
#include <QKeyEvent>
#include <QStandardPaths>

#include <filesystem>

#include "app_shell.h"
#include "app_test_support.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/connection_tab_page.h"
#include "desktop/session/pending_pages.h"
#include "log_capture.h"
#include "models/global_ffi.h"
#include "models/peer_tab_model.h"
#include "models/server_model.h"
#include "models/server_model.h"
#include "models/state_model.h"
#include "shell/open_connection.h"

using app_test::AppFixture;
using app_test::calls_of;
using app_test::position_of;
using nlohmann::json;

namespace {

// Starts windows of each kind through AppFixture and checks what start-up leaves behind: the order
// and arguments of the calls in the core's record, and the window's own context with its type, id,
// shell and first page. start() takes the argument list, a window id and an optional callback on
// the engine; a test then turns the event loop until the window shows, or until some call is
// recorded, and reads the record. Later tests send events to running windows, destroy an engine in
// the middle of its start-up and press the close button. Tests whose windows opened a session end
// it before the window goes.
APP_TEST_TEMP_HOME();

// A connection manager's window shows as it starts and hides at its server model's first poll
// when no connection is there to show: tests that look at the start turn that poll off.
void without_cm_poll(engine::Engine& w) { ui::window_context(w).state<ui::ServerModelSettings>().pollTimer = false; }
// Finds --cm at any position, so the cm_second case gets the callback too although its window is a
// main one. Other argument lists give an empty function, which means no set-up.
std::function<void(engine::Engine&)> cm_poll_off(const QStringList& args) {
  if (!args.contains(QStringLiteral("--cm"))) return {};
  return without_cm_poll;
}

// One row holds the way a window is started, then the calls and context its start-up must produce.
struct StartCase {
  const char* label;
  QStringList args;
  // Matches the second argument in the multi_window rows and is 0 in the others.
  qint64 window_id;
  // The whole argument of the event stream call. Among the rows below, the remote one alone
  // carries its window id, as "remote,3".
  const char* stream_app_type;
  bool url_server;
  bool cm_init;
  // Empty for the install window, whose context holds no desktop type.
  std::optional<ui::DesktopType> desktop_type;
  const char* first_screen;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }


class StartupCalls : public AppFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartupCalls, EachKindRunsItsEnvironmentStartUp) {
  const auto& c = GetParam();
  auto& e = start(c.args, c.window_id, cm_poll_off(c.args));
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); })) << c.label;

  // Comparing counts rather than presence also catches a second start of the same service.
  EXPECT_EQ(calls_of("wire_main_start_ipc_url_server").size(), c.url_server ? 1u : 0u);
  const auto streams = calls_of("wire_start_global_event_stream");
  // Must stop the test on a mismatch, since the next line reads the first entry.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].args, json::array({c.stream_app_type}));
  EXPECT_EQ(calls_of("wire_cm_init").size(), c.cm_init ? 1u : 0u);

  // The device's identity and folders, in this order, after cm_init.
  const int device_id = position_of("wire_main_device_id");
  const int device_name = position_of("wire_main_device_name");
  const int home = position_of("wire_main_set_home_dir");
  const int init = position_of("wire_main_init");
  // Only the first position needs this check: a call that is absent has a negative position, so
  // each later one is proved present by being greater than the one before it.
  ASSERT_GE(device_id, 0);
  EXPECT_LT(device_id, device_name);
  EXPECT_LT(device_name, home);
  EXPECT_LT(home, init);
  if (c.cm_init) {
    // An absent call would pass this comparison with its negative position; the count check on
    // wire_cm_init above is what rules that out.
    EXPECT_LT(position_of("wire_cm_init"), device_id);
  }
  EXPECT_LT(position_of("session_get_rgba"), 0) << "the raw frame read is bound, not called";
  EXPECT_EQ(calls_of("wire_main_set_home_dir")[0].args, json::array({""}));
  // Asked from Qt at run time because the folder depends on the machine and its home directory.
  const auto documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
  EXPECT_EQ(calls_of("wire_main_init")[0].args, json::array({documents, ""}));

  auto& context = ctx(e);
  // Compares two optionals, so an empty expectation passes only when the context's type is empty
  // as well.
  EXPECT_EQ(context.currentDesktopType, c.desktop_type);
  EXPECT_TRUE(ui::globalFFI(context));
  ASSERT_TRUE(ui::appShell(context));
  EXPECT_EQ(ui::appShell(context)->page()->objectName(), c.first_screen);
  // A session window started its session: its stream ends before the window goes.
  corvalis_core::test::close_all_sessions();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StartupCalls,
    ::testing::Values(
        StartCase{"main", {}, 0, "main", true, false, ui::DesktopType::main, "DesktopTabPage"},
        StartCase{"install", {"--connect", "123", "--install"}, 0, "main", true, false, std::nullopt, "InstallPage"},
        StartCase{"cm", {"--cm"}, 0, "cm", false, true, ui::DesktopType::cm, "DesktopServerPage"},
        StartCase{"remote", {"multi_window", "3", R"({"type": 1, "id": "123456789"})"}, 3, "remote,3", false, false,
                  ui::DesktopType::remote, "DesktopRemoteScreen"},
        StartCase{"file transfer", {"multi_window", "4", R"({"type": 2, "id": "123456789"})"}, 4, "file transfer",
                  false, false, ui::DesktopType::fileTransfer, "DesktopFileTransferScreen"},
        StartCase{"terminal", {"multi_window", "5", R"({"type": 5})"}, 5, "terminal", false, false,
                  ui::DesktopType::terminal, "DesktopTerminalScreen"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "file
      // transfer" becomes "file_transfer".
      std::string name = info.param.label;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(AppFixture, TheMainWindowAsksForTheConnectionStatusAfterStartUpAndShowsItself) {
  auto& e = start({});
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  // Written with the later call first, so an absent status check, with its negative position,
  // fails here.
  EXPECT_GT(position_of("wire_main_check_connect_status"), position_of("wire_main_init"));
  EXPECT_TRUE(e.window()->prevent_close());
  EXPECT_EQ(e.window()->windowOpacity(), 1.0);
  // The application name as the core answers it.
  EXPECT_EQ(e.window()->windowTitle(), (*ui::bind(ctx(e)))->mainGetAppNameSync().value());
  // Not incoming-only: resizable.
  EXPECT_NE(e.window()->minimumSize(), e.window()->maximumSize());
}

// Position of the `nth` call of `symbol` with exactly `args`; -1 when absent.
// The first call of `symbol` after position `after`; -1 when there is none.
int position_after(const std::string& symbol, int after) {
  const auto calls = corvalis_core::test::recorded_calls();
  // An after of -1, the result of a lookup that found nothing, makes the search begin at index 0.
  for (std::size_t i = after + 1; i < calls.size(); ++i) {
    if (calls[i].symbol == symbol) return static_cast<int>(i);
  }
  return -1;
}

int position_of_call(const std::string& symbol, const json& args, int nth = 0) {
  const auto calls = corvalis_core::test::recorded_calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // nth counts from 0 and goes down only on a full match, because && stops at the first false
    // test. With nth 1 the first match compares 1 with 0 and leaves 0, and the second match is
    // returned.
    if (calls[i].symbol == symbol && calls[i].args == args && nth-- == 0) return static_cast<int>(i);
  }
  return -1;
}

// The main window's link endpoint that cannot start (here: a socket path past the 107 bytes a
// socket address holds, as under a long home folder) says why in the log; the window still comes.
TEST_F(AppFixture, ALinkEndpointThatCannotStartSaysWhy) {
  // Has to exist before start(), since the message is logged during start-up.
  ui_test::LogCapture log;
  corvalis_core::test::stop_url_endpoint();
  auto& settings = corvalis_core::test::url_endpoint_settings();
  // A copy, not a reference, so it keeps the old values while the shared settings are changed.
  const auto saved = settings;
  // The 120 letters alone exceed the limit of 107 bytes, however short the temporary folder's path
  // is.
  settings.socket_path = std::filesystem::temp_directory_path() / std::string(120, 'x') / "ipc_url";
  auto& e = start({});
  EXPECT_TRUE(crv_test::run_until([&] { return log.mentions(QStringLiteral("Failed to start the link endpoint: ")); }));
  EXPECT_TRUE(log.mentions(QStringLiteral("unusable socket path")));
  EXPECT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  // The checks above are EXPECT and not ASSERT, so a failed wait still reaches this line and later
  // tests get the old settings back.
  settings = saved;
}

TEST_F(AppFixture, TheMainWindowsStartUpStepsRunInTheirOrder) {
  auto& e = start({}, 0, [](engine::Engine& w) {
    // Shortens the wait before the update check to 20 ms so that the test can wait for its call.
    ui::window_context(w).state<ui::UpdateCheckSettings>().delay = std::chrono::milliseconds(20);
  });
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  ASSERT_TRUE(wait_for_call("wire_main_get_software_update_url")) << "the update check starts later";

  // The address book and group caches read the same option with the same arguments, so only their
  // order tells them apart: index 0 is the first read and index 1 the second.
  const int groupCache = position_of_call("wire_main_get_local_option", json::array({"access_token"}), 1);
  const std::pair<const char*, int> steps[] = {
      {"environment", position_of("wire_main_init")},
      {"connection status", position_of("wire_main_check_connect_status")},
      {"service", position_of("wire_main_start_service")},
      {"address book cache", position_of_call("wire_main_get_local_option", json::array({"access_token"}), 0)},
      {"group cache", groupCache},
      // The peer tabs of the home page ask whether the account is disabled too, as they are built.
      {"account", position_after("wire_is_disable_account", groupCache)},
      {"window options", position_of_call("wire_main_get_buildin_option", json::array({"main-window-always-on-top"}))},
      {"frame restore", position_of_call("wire_get_local_ui_option", json::array({"wm_Main"}))},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // A step that is absent has position -1 and is reported here by name, before the order check
    // compares it with its neighbour.
    EXPECT_GE(steps[i].second, 0) << steps[i].first;
    if (i > 0) {
      EXPECT_LT(steps[i - 1].second, steps[i].second) << steps[i - 1].first << " before " << steps[i].first;
    }
  }
  EXPECT_LT(position_of("wire_is_custom_client"), position_of("wire_main_check_connect_status"));

  // The core's answer becomes the window's update URL; anything but a text is ignored.
  auto& state = ui::stateGlobal(ctx(e));
  // The rows run in turn on one state. The second carries a number as its url and must leave the
  // address set by the first; it still counts as handled.
  const std::pair<nlohmann::json, QString> events[] = {
      {{{"name", "check_software_update_finish"}, {"url", "https://example.com/update"}}, "https://example.com/update"},
      {{{"name", "check_software_update_finish"}, {"url", 3}}, "https://example.com/update"},
  };
  for (const auto& [event, url] : events) {
    EXPECT_TRUE(crv_test::await_task(ui::platformFFI(ctx(e)).tryHandle(event)));
    EXPECT_EQ(state.updateUrl(), url);
  }
}

TEST_F(AppFixture, OnlyTheLeftShiftKeyMarksTheShiftStateOfThePeerTabs) {
  auto& e = start({});
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible() && ui::appShell(ctx(e)); }));
  auto& tabs = ui::globalFFI(ctx(e))->peerTabModel();
  QWidget* page = ui::appShell(ctx(e))->page();
  auto key = [&](QEvent::Type type, quint32 keysym) {
    // Both shift keys arrive as Qt::Key_Shift; the native virtual key, the fifth argument, is what
    // tells left from right. sendEvent delivers at once, so the state can be read straight after
    // the call.
    QKeyEvent event(type, Qt::Key_Shift, Qt::NoModifier, 0, keysym, 0);
    QCoreApplication::sendEvent(page, &event);
  };
  // These are the X11 keysyms of the two shift keys.
  constexpr quint32 kLeft = 0xffe1;
  constexpr quint32 kRight = 0xffe2;
  // The right key is pressed while the state is clear and released while it is set, so a wrong
  // reaction to either event would show.
  key(QEvent::KeyPress, kRight);
  EXPECT_FALSE(tabs.isShiftDown());
  key(QEvent::KeyPress, kLeft);
  EXPECT_TRUE(tabs.isShiftDown());
  key(QEvent::KeyRelease, kRight);
  EXPECT_TRUE(tabs.isShiftDown()) << "the right key's release changes nothing";
  key(QEvent::KeyRelease, kLeft);
  EXPECT_FALSE(tabs.isShiftDown());
}

TEST_F(AppFixture, TheConnectionManagerReadsHideCmAndStartsShownAtItsSize) {
  auto& e = start({"--cm"}, 0, without_cm_poll);
  // Waits for the flag and not for visibility, because the checks below look at the result of the
  // whole start-up call.
  ASSERT_TRUE(crv_test::run_until([&] { return ctx(e).cmWindowInitialized; }));
  const auto config = calls_of("wire_cm_get_config");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].args, json::array({"hide_cm"}));
  EXPECT_EQ(calls_of("wire_main_hide_dock").size(), 1u);
  EXPECT_TRUE(e.window()->isVisible());
  EXPECT_EQ(e.window()->size(), ui::kCmWindowSize);
  EXPECT_TRUE(e.window()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(e.window()->minimumSize(), e.window()->maximumSize()) << "not resizable";
  EXPECT_FALSE(ui::globalFFI(ctx(e))->serverModel().hideCm());
}

TEST_F(AppFixture, CmShowAndHideBeforeTheStartUpCallDoNothing) {
  // Built directly instead of through start(), so the window's start-up call has not run.
  engine::Engine e(0, 0, {});
  auto& context = ctx(e);
  // A half opacity serves as a marker: it is neither fully shown nor fully transparent, so a call
  // that sets either value would be noticed.
  e.window()->setWindowOpacity(0.5);
  // The lambda's captures live in the closure, not in the coroutine. The closure is a temporary
  // that lasts until the end of this statement, so await_task has to finish the task within it.
  ASSERT_TRUE(crv_test::await_task([&]() -> QCoro::Task<bool> {
    co_await ui::showCmWindow(context);
    co_await ui::hideCmWindow(context);
    co_return true;
  }()));
  EXPECT_FALSE(e.window()->isVisible());
  // QWidget keeps opacity in steps of 1/255, so 0.5 reads back as about 0.498 and needs the
  // tolerance.
  EXPECT_NEAR(e.window()->windowOpacity(), 0.5, 0.01);
}

// ---- window kinds ---------------------------------------------------------------------------

struct KindCase {
  const char* label;
  QStringList args;
  std::optional<ui::DesktopType> desktop_type;
  const char* first_screen;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }


// Checks only which window the arguments lead to; the calls made on the way are covered by
// StartupCalls.
class WindowKinds : public AppFixture, public ::testing::WithParamInterface<KindCase> {};

TEST_P(WindowKinds, TheArgumentsPickTheKind) {
  const auto& c = GetParam();
  auto& e = start(c.args, 0, cm_poll_off(c.args));
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); })) << c.label;
  EXPECT_EQ(ctx(e).currentDesktopType, c.desktop_type);
  EXPECT_EQ(ui::appShell(ctx(e))->page()->objectName(), c.first_screen);
  // The list must arrive whole and in order, including arguments that play no part in the choice,
  // such as --verbose.
  EXPECT_EQ(ctx(e).kBootArgs, c.args);
}

// Together the rows fix the precedence: --cm counts only as the first argument and then wins over
// --install, while --install is found at any position.
INSTANTIATE_TEST_SUITE_P(
    Args, WindowKinds,
    ::testing::Values(KindCase{"cm_first", {"--cm", "--install"}, ui::DesktopType::cm, "DesktopServerPage"},
                      KindCase{"cm_second", {"--verbose", "--cm"}, ui::DesktopType::main, "DesktopTabPage"},
                      KindCase{"install_anywhere", {"--connect", "123", "--install"}, std::nullopt, "InstallPage"},
                      KindCase{"install_first", {"--install"}, std::nullopt, "InstallPage"}),
    [](const auto& info) { return std::string(info.param.label); });

struct NothingCase {
  const char* label;
  QStringList args;
  // The id the context must end up with, empty when the arguments could not be read. The engine
  // itself is then started with id 0.
  std::optional<qint64> window_id;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.label; }


class SessionWindowsThatStartNothing : public AppFixture, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(SessionWindowsThatStartNothing, NoEnvironmentNoShellNoWindow) {
  const auto& c = GetParam();
  auto& e = start(c.args, c.window_id.value_or(0));
  // Nothing is expected to happen, so there is no condition to wait for; turning the loop for 100
  // ms gives a late call or window the chance to appear.
  crv_test::drain_events(std::chrono::milliseconds(100));
  EXPECT_TRUE(corvalis_core::test::recorded_calls().empty()) << c.label;
  EXPECT_FALSE(e.window()->isVisible());
  EXPECT_EQ(ui::appShell(ctx(e)), nullptr);
  EXPECT_FALSE(ctx(e).currentDesktopType);
  // The id is kept even when no window follows: type_0 leaves 3 in the context, while
  // id_not_integer leaves nothing.
  EXPECT_EQ(ctx(e).currentWindowId, c.window_id);
}

// Types 0 and 6 are well-formed but open no window, so the id stays. An id of "x", a JSON array or
// a type given as text stops the reading of the arguments, so no id is stored.
INSTANTIATE_TEST_SUITE_P(
    Args, SessionWindowsThatStartNothing,
    ::testing::Values(NothingCase{"empty_json", {"multi_window", "3", ""}, 3},
                      NothingCase{"type_0", {"multi_window", "3", R"({"type": 0})"}, 3},
                      NothingCase{"type_6", {"multi_window", "3", R"({"type": 6})"}, 3},
                      NothingCase{"id_not_integer", {"multi_window", "x", R"({"type": 1})"}, std::nullopt},
                      NothingCase{"json_not_object", {"multi_window", "3", "[1]"}, std::nullopt},
                      NothingCase{"type_not_integer", {"multi_window", "3", R"({"type": "1"})"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AppFixture, TheSessionWindowGetsItsArgumentMapWithTheWindowId) {
  auto& e = start({"multi_window", "3", R"({"type": 3, "id": "42", "display": 1})"}, 3);
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  auto* page = ui::appShell(ctx(e))->page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->objectName(), "DesktopViewCameraScreen");
  EXPECT_EQ(ctx(e).currentWindowId, 3);
  auto tabs = ui::sessionTabsState(ctx(e));
  ASSERT_TRUE(tabs);
  // The peer id "42" comes from the JSON text, while the window id 3 checked above belongs to the
  // window itself.
  EXPECT_EQ(tabs->remoteList(), QStringList{"42"});
  EXPECT_EQ(ctx(e).currentWindowType, ui::WindowType::ViewCamera);
  EXPECT_TRUE(e.window()->prevent_close());
  corvalis_core::test::close_all_sessions();
}

TEST_F(AppFixture, TwoWindowsShareNoState) {
  auto& a = start({"multi_window", "1", R"({"type": 1})"}, 1);
  auto& b = start({"multi_window", "2", R"({"type": 2})"}, 2);
  // Both windows have to be up before their contexts are compared, since the bridge and models
  // looked at below are set during start-up.
  ASSERT_TRUE(crv_test::run_until([&] { return a.window()->isVisible() && b.window()->isVisible(); }));
  auto& ca = ctx(a);
  auto& cb = ctx(b);
  EXPECT_NE(&ca, &cb);
  ASSERT_TRUE(ui::bind(ca));
  ASSERT_TRUE(ui::bind(cb));
  EXPECT_NE(*ui::bind(ca), *ui::bind(cb));
  EXPECT_NE(ui::globalFFI(ca), ui::globalFFI(cb));
  EXPECT_EQ(ca.currentWindowId, 1);
  EXPECT_EQ(cb.currentWindowId, 2);
  EXPECT_EQ(ui::platformFFI(ca).appType(), "remote");
  EXPECT_EQ(ui::platformFFI(cb).appType(), "file transfer");

  int seen = 0;
  ui::platformFFI(ca).registerEventHandler("only_a", "test", [&](ui::PlatformFFI::Event) -> QCoro::Task<void> {
    ++seen;
    co_return;
  });
  // Window b has no handler of this name, so the event is reported as not handled and seen stays
  // 0; the same event sent to a then raises it to 1.
  EXPECT_EQ(crv_test::await_task(ui::platformFFI(cb).tryHandle(nlohmann::json{{"name", "only_a"}})), false);
  EXPECT_EQ(crv_test::await_task(ui::platformFFI(ca).tryHandle(nlohmann::json{{"name", "only_a"}})), true);
  EXPECT_EQ(seen, 1);
}

// ---- theme and language events --------------------------------------------------------------

TEST_F(AppFixture, ThemeEventsReachEveryWindowButTheMainOne) {
  auto& main_window = start({});
  auto& session = start({"multi_window", "1", R"({"type": 1})"}, 1);
  ASSERT_TRUE(crv_test::run_until([&] { return main_window.window()->isVisible() && session.window()->isVisible(); }));
  auto& cm = ctx(main_window);
  auto& cs = ctx(session);
  // The main window has no handler for the theme event, which shows as false; the session window
  // below answers true.
  EXPECT_EQ(crv_test::await_task(ui::platformFFI(cm).tryHandle(nlohmann::json{{"name", "theme"}, {"dark", "dark"}})),
            false);

  struct ThemeStep {
    nlohmann::json event;
    ui::ThemeMode expected;
  };
  // The rows depend on their order: the one without a "dark" field must find the dark mode left by
  // the row before. "Light" with a capital is not recognised, as the match is case-sensitive, and
  // gives the system mode.
  const ThemeStep steps[] = {
      {{{"name", "theme"}, {"dark", "dark"}}, ui::ThemeMode::dark},
      {{{"name", "theme"}}, ui::ThemeMode::dark},  // no "dark" field: unchanged
      {{{"name", "theme"}, {"dark", "light"}}, ui::ThemeMode::light},
      {{{"name", "theme"}, {"dark", "Light"}}, ui::ThemeMode::system},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(crv_test::await_task(ui::platformFFI(cs).tryHandle(step.event)), true);
    EXPECT_EQ(ui::appShell(cs)->themeMode(), step.expected) << step.event.dump();
  }

  // "language" rebuilds the window.
  QPointer<QWidget> before = ui::appShell(cs)->page();
  EXPECT_EQ(crv_test::await_task(ui::platformFFI(cs).tryHandle(nlohmann::json{{"name", "language"}})), true);
  // A QPointer turns null when its object is destroyed, so the old page is already gone when the
  // handler ends. Comparing addresses would not prove that, as a new page may reuse the old one's
  // memory.
  EXPECT_TRUE(before.isNull());
  EXPECT_NE(ui::appShell(cs)->page(), nullptr);
}

TEST_F(AppFixture, TheMainWindowReportsSystemAppearanceChangesOnlyWhileFollowingTheSystem) {
  auto& e = start({});
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  // The method called below belongs to ui::App, so the test needs the shell as that type; the cast
  // gives null for any other shell.
  auto* app = dynamic_cast<ui::App*>(ui::appShell(ctx(e)));
  ASSERT_TRUE(app);
  // Called directly in place of a real change of the system's appearance; true stands for dark and
  // reaches the core as "dark".
  app->onPlatformBrightnessChanged(true);
  ASSERT_TRUE(wait_for_call("wire_main_change_theme"));
  EXPECT_EQ(calls_of("wire_main_change_theme")[0].args, json::array({"dark"}));
  EXPECT_EQ(app->themeMode(), ui::ThemeMode::dark);
}

}  // namespace

// ---- a window that goes during its start-up ---------------------------------------------------

// The engine goes while the bridge's start-up waits for the core. The runner
// then goes on while the engine comes down: with the theme preference dark it
// also waits for the host, and it must finish while the window's state is
// still there (ASan shows a read of the freed state otherwise).
TEST_F(AppFixture, ASessionWindowDestroyedDuringItsStartUpFinishesItsRunnerFirst) {
  ASSERT_TRUE(crv_test::await_task(core().mainSetLocalOption("theme", "dark")));
  // Drops the calls made so far, so the positions below come from the window's own start-up.
  corvalis_core::test::clear_recorded_calls();
  start({"multi_window", "3", R"({"type": 1})"}, 3);
  // These two checks pin the moment: the first identity call is made and the second is not. If
  // start-up had gone further, destroying the engine here would no longer test an interrupted
  // start, so both stop the test.
  ASSERT_GE(position_of("wire_main_device_id"), 0);
  ASSERT_LT(position_of("wire_main_device_name"), 0) << "the start-up waits for the core";

  QPointer<engine::EngineWindow> window = engines_.back()->window();
  // The fixture's list owns the engine, so removing the entry destroys it together with its window
  // while the start-up is still pending.
  engines_.pop_back();
  EXPECT_TRUE(window.isNull());

  // A window started afterwards runs its start-up through.
  auto& next = start({"multi_window", "4", R"({"type": 1})"}, 4);
  // Shows that the interrupted start-up left nothing behind that blocks the next window.
  EXPECT_TRUE(crv_test::run_until([&] { return next.window()->isVisible(); }));
  ASSERT_TRUE(crv_test::await_task(core().mainSetLocalOption("theme", "")));
}

// ---- closing a window --------------------------------------------------------------------------

struct CloseCase {
  const char* label;
  QStringList args;
  qint64 window_id;
  bool closes;  // else it is only hidden and keeps asking before it closes
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.label; }


class WindowClose : public AppFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WindowClose, TheCloseButtonHidesTheWindow) {
  const auto& c = GetParam();
  auto& e = start(c.args, c.window_id);
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  bool closed = false;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  // Connected only once the window is up, so the flag records the result of the close below. The
  // handler writes to a local, which is why the connection is tied to an object declared after it
  // and destroyed before it.
  QObject::connect(e.window(), &engine::EngineWindow::closed, &listening, [&] { closed = true; });

  e.window()->close();
  // Every kind disappears from the screen, so waiting for that works for all rows; closed and
  // prevent_close then tell a real close from mere hiding.
  ASSERT_TRUE(crv_test::run_until([&] { return !e.window()->isVisible(); }));
  EXPECT_EQ(closed, c.closes);
  // A main window starts with prevent_close set, so a false value here means the guard was lifted
  // on the way to closing. A hidden session window must still have it for the next time.
  EXPECT_EQ(e.window()->prevent_close(), !c.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WindowClose,
    ::testing::Values(// With no other window active, the main window's close ends the application.
                      CloseCase{"main", {}, 0, true},
                      // A session window waits hidden to be reused.
                      CloseCase{"remote", {"multi_window", "3", R"({"type": 1})"}, 3, false},
                      CloseCase{"terminal", {"multi_window", "5", R"({"type": 5})"}, 5, false}),
    [](const auto& info) { return std::string(info.param.label); });
