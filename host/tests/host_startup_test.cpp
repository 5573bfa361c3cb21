/*
 * Starts window hosts inside the test process, and one as a child process, to check the order of
 * start-up, the plugins a window registers and what ends the process. The in-process tests give a
 * host::HostApp its entry function, call start, then turn the event loop with run_until until the
 * effect of App's start-up shows. Core calls are read from a recording shared by the whole
 * process, so tests compare with a count taken beforehand, not with zero.
 */
#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <functional>
#include <optional>

#include "engine/plugins/desktop_plugins.h"
#include "engine/plugins/multi_window_plugin.h"
#include "engine/plugins/window_manager_plugin.h"
#include "corvalis_core/host_entries.h"
#include "host_fixture.h"
#include "corvalis_core/test_interface.h"

using crv_test::HostFixture;

namespace {
// Scans the whole recording, which may hold calls from tests that ran earlier in this process.
// Recording has to be on: HostFixture does that in SetUp, a plain TEST does it itself.
int64_t core_calls(const char* symbol) {
  int64_t n = 0;
  for (const auto& c : corvalis_core::test::recorded_calls()) n += c.symbol == symbol;
  return n;
}

// Keeps the order of registrar_keys(), so comparing the result with a list checks the order of
// registration as well as the names.
QStringList keys(const engine::Engine& e) {
  QStringList out;
  for (const auto& k : e.registrar_keys()) out << k;
  return out;
}
}  // namespace

TEST(HostStartup, CoreMainRunsFirstAndTheMainWindowShowsOnlyWhenTheUiAsks) {
  corvalis_core::test::set_call_recording(true);
  const auto core_main_before = core_calls("corvalis_core_main");
  bool window_seen_hidden = false;
  // No count can be -1, so the comparison below fails if the entry function never ran.
  int64_t core_calls_at_entry = -1;
  host::HostApp app(
      [&](engine::Engine& e, const QStringList& args) {
        // Both values are sampled before ui::app_main runs, so they show the state the host hands
        // over, not what App made of it.
        core_calls_at_entry = core_calls("corvalis_core_main");
        window_seen_hidden = !e.window()->isVisible();
        ui::app_main(e, args);
      },
      {});
  app.start({});
  // No loop turn comes between start and this check, so the entry function must have run by the
  // time start returns.
  EXPECT_EQ(core_calls_at_entry, core_main_before + 1);
  EXPECT_TRUE(window_seen_hidden);
  auto& e = app.main_window().engine();
  ASSERT_TRUE(crv_test::run_until([&] { return e.window()->isVisible(); }));
  // The home page is what the user sees first (its texts come with the core's first answers).
  EXPECT_TRUE(crv_test::run_until([&] {
    const auto labels = e.window()->content()->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [](const QLabel* label) { return label->text() == "Your Desktop"; });
  }));
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

  EXPECT_EQ(keys(e), (QStringList{"CorvalisPlugin", "FileDropPlugin", "MultiWindowPlugin", "DeviceInfoPlugin",
                                  "FileChooserPlugin", "CustomCursorPlugin", "PackageInfoPlugin",
                                  "AppSupportPathsPlugin", "ScreensPlugin", "SqlDatabasePlugin",
                                  "TextureRendererPlugin", "DeepLinksPlugin", "UrlLauncherPlugin",
                                  "VideoPlayerPlugin", "WakeLockPlugin", "WindowManagerPlugin", "WindowSizePlugin"}));
}

// Whether the main window's home page was there when the window was first exposed.
class FirstExposure : public QObject {
 public:
  // Takes a function, not a window, so that the window is looked up when an event arrives; the
  // filter can then be installed before start. Being on qApp, it sees the events of every object
  // in the main thread.
  explicit FirstExposure(std::function<QWidget*()> window) : window_(std::move(window)) {
    qApp->installEventFilter(this);
  }
  ~FirstExposure() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The optional is also the "done" flag: once it holds a value, even false, later exposures no
    // longer overwrite it.
    if (event->type() != QEvent::Expose || home_page_then) return false;
    QWidget* window = window_();
    // Expose events go to the QWindow, not the widget. Before that exists windowHandle() is null,
    // which no watched object equals, so isExposed() is not called on null. The isExposed() test
    // is needed because Qt also sends Expose when a window stops being exposed.
    if (watched == window->windowHandle() && window->windowHandle()->isExposed()) home_page_then = has_home_page(*window);
    // False lets the event go on to its receiver; true would swallow it, and the window would not
    // paint.
    return false;
  }
  static bool has_home_page(const QWidget& window) {
    const auto labels = window.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [](const QLabel* label) { return label->text() == "Your Desktop"; });
  }

  std::optional<bool> home_page_then;

 private:
  std::function<QWidget*()> window_;
};

TEST(HostStartup, TheMainWindowsFirstFrameComesBeforeTheHomePageWhichFollowsAtOnce) {
  host::HostApp app(&ui::app_main, {});
  // Has to exist before start, or the first exposure could pass unseen.
  FirstExposure exposure([&app]() -> QWidget* { return app.main_window().engine().window(); });
  app.start({});
  auto* window = app.main_window().engine().window();
  ASSERT_TRUE(crv_test::run_until([&] { return exposure.home_page_then.has_value(); }));
  EXPECT_FALSE(*exposure.home_page_then) << "the first frame does not wait for the home page";
  EXPECT_TRUE(FirstExposure::has_home_page(*window)) << "the home page comes with the same turn of the event loop";
  EXPECT_EQ(window->size(), QSize(800, 600));
}

TEST_F(HostFixture, FurtherWindowsGetTheirOwnChannelAndElevenPlugins) {
  auto* mw = main_engine().plugin<engine::MultiWindowPlugin>();
  ASSERT_TRUE(mw);
  const qint64 id = mw->create_window(R"({"type": 1})");
  engine::Engine* sub = mw->engine_for(id);
  ASSERT_TRUE(sub);
  EXPECT_EQ(keys(*sub), (QStringList{"CorvalisPlugin", "FileDropPlugin", "DeviceInfoPlugin", "CustomCursorPlugin",
                                     "PackageInfoPlugin", "AppSupportPathsPlugin", "SqlDatabasePlugin",
                                     "TextureRendererPlugin", "DeepLinksPlugin", "UrlLauncherPlugin",
                                     "WakeLockPlugin", "WindowSizePlugin"}));
  EXPECT_EQ(sub->plugin<engine::MultiWindowPlugin>(), nullptr);
  EXPECT_EQ(sub->plugin<engine::WindowManagerPlugin>(), nullptr);
  // Checked before the first call below: waiting for its answer may let App's start-up go on and
  // show the window.
  EXPECT_FALSE(sub->window()->isVisible());

  // Each window's channel acts on its own window.
  EXPECT_TRUE(call(*sub, "setWindowTheme", QVariantMap{{"themeName", "dark"}}).is_success());
  EXPECT_TRUE(sub->window()->dark_appearance());
  EXPECT_FALSE(main_engine().window()->dark_appearance());
  // App shows the window once its start-up ran.
  EXPECT_TRUE(crv_test::run_until([&] { return sub->window()->isVisible(); }));
}

TEST_F(HostFixture, UntitledFileRequestsReachTheCoreOnlyAfterLaunching) {
  const auto before = core_calls("handle_applicationShouldOpenUntitledFile");
  EXPECT_FALSE(host->delegate().launched());
  // The answer is true before and after launching; only the core's call count tells the two apart.
  // From a count of n, this request leaves n and the later one makes it n + 1.
  EXPECT_TRUE(host->delegate().application_should_open_untitled_file());
  EXPECT_EQ(core_calls("handle_applicationShouldOpenUntitledFile"), before);

  ASSERT_TRUE(crv_test::run_until([&] { return host->delegate().launched(); }));
  EXPECT_TRUE(host->delegate().application_should_open_untitled_file());
  EXPECT_EQ(core_calls("handle_applicationShouldOpenUntitledFile"), before + 1);
}

TEST_F(HostFixture, TheProcessKeepsRunningWhenEveryWindowIsClosed) {
  auto* mw = main_engine().plugin<engine::MultiWindowPlugin>();
  const qint64 id = mw->create_window(R"({"type": 2})");
  // Closed once App's start-up in both has run, with App letting its windows close: the main
  // window's ready steps end by showing it, which on a busy machine came after the close.
  ASSERT_TRUE(crv_test::run_until([&] { return mw->engine_for(id)->window()->isVisible(); }));
  ASSERT_TRUE(crv_test::run_until([&] { return main_engine().window()->isVisible() && app_started(); }));
  mw->engine_for(id)->window()->set_prevent_close(false);
  main_engine().window()->set_prevent_close(false);
  // Queued, so the windows close only once exec below is running.
  QTimer::singleShot(0, [] { QApplication::closeAllWindows(); });
  // The main window hides after its own close steps, which take a while on a
  // busy machine. Were the last closed window to end the loop, exec would
  // return 0 before the exit queued once everything is closed.
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const bool closed = !main_engine().window()->isVisible() && mw->sub_window_ids().empty();
    // After 10 seconds the poll ends the loop anyway, so a window that stays open fails the checks
    // after exec instead of hanging the test.
    if (!closed && waited.elapsed() < 10000) return;
    poll.stop();
    QTimer::singleShot(0, [] { QCoreApplication::exit(42); });
  });
  poll.start(10);
  EXPECT_EQ(QApplication::exec(), 42);
  EXPECT_FALSE(main_engine().window()->isVisible());
  EXPECT_TRUE(mw->sub_window_ids().empty());
}

TEST(HostProcess, AmberlynStartsAndRunsUntilTerminated) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  // The child needs no display this way.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(AMBERLYN_HOST_EXE, {});
  ASSERT_TRUE(process.waitForStarted(10000));
  // False means the two seconds passed with the child still running, which is the outcome wanted
  // here.
  EXPECT_FALSE(process.waitForFinished(2000)) << "the host ended by itself";
  // Must hold before the kill: processId() is 0 for a process that is not running, and kill with 0
  // signals the caller's whole process group, the test included.
  ASSERT_EQ(process.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(10000));
  // QProcess reports death by a signal as CrashExit. A host that caught SIGTERM and returned from
  // main would give NormalExit and fail here.
  EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);  // ended by the signal, not by itself
}

TEST(HostStartup, ALinkThatLaunchedTheProcessIsTheDeepLinkPluginsInitialLink) {
  struct Case {
    QStringList args;
    std::optional<QString> link;
  };
  // The link counts only when it is the sole argument: the third case has a link too, but the
  // "--cm" after it leaves the plugin without an initial link.
  const Case cases[] = {
      {{"amberlyn://connect/42?password=x"}, "amberlyn://connect/42?password=x"},
      {{"--connect", "42"}, std::nullopt},
      {{"amberlyn://connect/42", "--cm"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // New for each case, so the link of the first case cannot pass for a result of the next.
    std::optional<QString> seen;
    // The entry function only reads the plugin and does not run ui::app_main, so no UI is built
    // for these cases.
    host::HostApp app(
        [&](engine::Engine& e, const QStringList&) { seen = e.plugin<engine::DeepLinksPlugin>()->initial_link(); },
        {});
    app.start(c.args);
    EXPECT_EQ(seen, c.link) << c.args.join(' ').toStdString();
    // Lets queued events run while this HostApp still lives; it is destroyed at the end of the
    // iteration, before the next case makes its own.
    crv_test::drain_events(std::chrono::milliseconds(20));
  }
}
