// Window frames saved and restored across starts, through the core's UI options.
#include <QGuiApplication>
#include <QScreen>

#include "app_shell.h"
#include "app_test_support.h"
#include "corvalis_core/test_interface.h"
#include "fake_ui_clock.h"
#include "models/state_model.h"
#include "shell/window_placement.h"
#include "widgets/overlay.h"
#include "window_support.h"

using app_test::AppFixture;
using app_test::calls_of;
using nlohmann::json;

namespace {

// Starts whole engines in one process, which share the core's stored options. What one test stores
// would be restored by the next, so everything is cleared afterwards.
class WindowPlacement : public AppFixture {
 protected:
  void TearDown() override {
    // Later windows of this process start without saved frames.
    for (const char* key : {"wm_Main", "wm_incoming_Main", "wm_RemoteDesktop", "draggablePositionChat",
                            "draggablePositionMobile", "draggablePositionIOS"}) {
      set_ui_option(key, "");
    }
    // Tests may change the build's flavour before a start; the default is put back for the next
    // one.
    corvalis_core::test::build_flavour() = {};
    (void)core().mainSetPeerUiOptionSync("42", "wm_RemoteDesktop", "");
    // Last, because the clearing above still needs the core that the base fixture provides.
    AppFixture::TearDown();
  }
  void set_ui_option(const QString& key, const QString& value) {
    // Waits for the write to finish, so a window started next reads the new value.
    ASSERT_TRUE(crv_test::await_task(core().setLocalUiOption(key, value)));
  }
  QString ui_option(const QString& key) { return core().getLocalUiOption(key).value_or(QString()); }
};

using app_test::started;

// Uses the available area, without panels and docks, and the window's size without its frame.
// Integer halves are dropped, so an odd size shifts the result by less than a pixel.
QPoint centred_on_screen(const QSize& size) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  return area.center() - QPoint(size.width() / 2, size.height() / 2);
}

TEST_F(WindowPlacement, TheMainWindowsFrameIsSavedAndRestoredAtTheNextStart) {
  auto& first = start({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(first); }));
  first.window()->resize(900, 700);
  first.window()->move(40, 50);
  // await_task needs a task with a result, hence the wrapper returning true. Capturing by
  // reference is fine here: the closure lives until the whole call is done.
  crv_test::await_task([&]() -> QCoro::Task<bool> {
    // The final `true` flushes: the frame is written before the call returns instead of after the
    // usual pause.
    co_await ui::saveWindowPosition(ctx(first), ui::WindowType::Main, std::nullopt, true);
    co_return true;
  }());
  EXPECT_EQ(ui_option("wm_Main"),
            R"({"width":900.0,"height":700.0,"offsetWidth":40.0,"offsetHeight":50.0,"isMaximized":false,"isFullscreen":false})");

  auto& second = start({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(second); }));
  EXPECT_EQ(second.window()->pos(), QPoint(40, 50));
  EXPECT_EQ(second.window()->size(), QSize(900, 700));
}

TEST_F(WindowPlacement, SavesAreDebouncedAndAnUnchangedFrameIsNotWrittenAgain) {
  // The pause is shortened in the hook passed to start, because this test waits in real time.
  auto& e = start({}, 0, [](engine::Engine& w) {
    ui::window_context(w).state<ui::WindowPlacementSettings>().saveDebounce = std::chrono::milliseconds(30);
  });
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  auto save = [&](bool flush) {
    crv_test::await_task([&]() -> QCoro::Task<bool> {
      co_await ui::saveWindowPosition(ctx(e), ui::WindowType::Main, std::nullopt, flush);
      co_return true;
    }());
  };
  // Drops what the start itself recorded, so that only the saves below are counted.
  corvalis_core::test::clear_recorded_calls();
  e.window()->resize(900, 700);
  for (int x : {10, 20, 30}) {
    e.window()->move(x, 40);
    save(false);
  }
  EXPECT_TRUE(calls_of("wire_set_local_ui_option").empty()) << "nothing before the pause";
  ASSERT_TRUE(wait_for_call("wire_set_local_ui_option"));
  // Longer than the 30 ms pause, so that a second write left over from the earlier moves would
  // have arrived.
  crv_test::drain_events(std::chrono::milliseconds(80));
  const auto writes = calls_of("wire_set_local_ui_option");
  ASSERT_EQ(writes.size(), 1u);
  // The last of the three positions: the write takes the newest frame, not the one that started
  // the wait.
  EXPECT_EQ(json::parse(writes[0].args[1].get<std::string>())["offsetWidth"], 30.0);

  // Tried both ways, after the pause and flushed, since neither may write a frame equal to the
  // stored one.
  save(false);
  save(true);
  crv_test::drain_events(std::chrono::milliseconds(80));
  EXPECT_EQ(calls_of("wire_set_local_ui_option").size(), 1u) << "the same frame again";
}

TEST_F(WindowPlacement, AnIncomingOnlyMainWindowKeepsItsSizeAndIsNotResizable) {
  corvalis_core::test::build_flavour().incoming_only = true;
  // A shared_ptr runs its deleter even when it holds null, so the flag is switched off however the
  // test ends, also when an ASSERT returns early.
  const std::shared_ptr<void> restore(nullptr, [](void*) { corvalis_core::test::build_flavour().incoming_only = false; });
  set_ui_option("wm_Main", R"({"width":1000.0,"height":750.0,"offsetWidth":70.0,"offsetHeight":80.0})");
  // Differs from the other stored frame in its position alone, so the position tells which key was
  // read.
  set_ui_option("wm_incoming_Main", R"({"width":1000.0,"height":750.0,"offsetWidth":30.0,"offsetHeight":40.0})");
  auto& e = start({}, 0, [](engine::Engine& w) { w.window()->resize(900, 700); });
  // Equal minimum and maximum sizes are what makes the window not resizable. It is part of the
  // waiting condition because the size may be fixed only after the start.
  ASSERT_TRUE(crv_test::run_until([&] { return started(e) && e.window()->minimumSize() == e.window()->maximumSize(); }));
  EXPECT_EQ(e.window()->pos(), QPoint(30, 40)) << "its own frame";
  // The home page fits the window to its content; the stored size is not used.
  EXPECT_NE(e.window()->size(), QSize(1000, 750));
}

TEST_F(WindowPlacement, RemoteWindowsLoadTheStoredOverlayPositions) {
  set_ui_option("draggablePositionChat", "20.0,80.0");
  // This value and the next are malformed in different ways; they must give invalid positions
  // without spoiling the good one.
  set_ui_option("draggablePositionMobile", "1,2,3");
  set_ui_option("draggablePositionIOS", "x,4");
  auto& e = start({"multi_window", "2", R"({"type": 1, "id": "42"})"}, 2);
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  const auto& positions = ui::draggablePositions(ctx(e));
  EXPECT_EQ(positions.chat.pos(), QPointF(20, 80));
  EXPECT_TRUE(positions.mobile.isInvalid()) << "three parts";
  EXPECT_TRUE(positions.third.isInvalid()) << "not a number";
}

// Offsets of every frame written for the main window, in order.
std::vector<double> written_offsets() {
  std::vector<double> out;
  for (const auto& call : calls_of("wire_set_local_ui_option")) {
    // Other options go through the same call, so the key is checked first; the second argument is
    // the frame as JSON text.
    if (call.args[0] == "wm_Main") out.push_back(json::parse(call.args[1].get<std::string>())["offsetWidth"]);
  }
  return out;
}

TEST_F(WindowPlacement, ADragIsWrittenOnceASecondAfterItsLastMoveAndFlushWritesAtOnce) {
  auto& e = start({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  auto clock = std::make_shared<dialogs_test::FakeUiClock>();
  // Set before the first save, so that the wait runs on the clock the test moves.
  ui::setUiClock(ctx(e), clock);
  auto save = [&](int x, bool flush) {
    e.window()->move(x, 40);
    crv_test::await_task([&]() -> QCoro::Task<bool> {
      co_await ui::saveWindowPosition(ctx(e), ui::WindowType::Main, std::nullopt, flush);
      co_return true;
    }());
  };
  corvalis_core::test::clear_recorded_calls();
  e.window()->resize(900, 700);
  for (int x : {10, 20, 30}) {
    save(x, false);
    // 600 of the 1000 ms: each save finds the previous wait unfinished. Without a restart, the
    // first would have been written during the second step.
    clock->advance(std::chrono::milliseconds(600));
  }
  EXPECT_TRUE(written_offsets().empty()) << "each move restarts the wait";
  // 600 + 399 = 999 ms since the last move; the single millisecond that follows completes the
  // second.
  clock->advance(std::chrono::milliseconds(399));
  EXPECT_TRUE(written_offsets().empty());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(crv_test::run_until([&] { return written_offsets().size() == 1; }));
  EXPECT_EQ(written_offsets(), std::vector<double>{30});

  // Leaves a write pending for x = 50. The flush after it must replace it, so 50 never appears in
  // the list.
  save(50, false);
  save(60, true);
  EXPECT_EQ(written_offsets(), (std::vector<double>{30, 60})) << "the flush writes the newest frame at once";
  // Twice the wait, so a timer left from x = 50 would have fired before the next flush.
  clock->advance(std::chrono::milliseconds(2000));
  save(70, true);
  EXPECT_EQ(written_offsets(), (std::vector<double>{30, 60, 70})) << "the pending write was cancelled";
}

TEST_F(WindowPlacement, TheThirdRemoteWindowCascadesAndEachDisplayAddsAStep) {
  set_ui_option("wm_RemoteDesktop",
                R"({"width":640.0,"height":480.0,"offsetWidth":10.0,"offsetHeight":20.0,"isMaximized":false,"isFullscreen":false})");
  auto& e = start({"multi_window", "3", R"({"type": 1, "id": "42"})"}, 3);
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  // 10 + 3 × 30 = 100 and 20 + 3 × 30 = 110; the size is taken as stored.
  EXPECT_EQ(e.window()->geometry(), QRect(100, 110, 640, 480)) << "3 x 30 from the stored frame";
  // Counted from the stored frame again, not from where the window is now: 10 + 90 + 2 × 30 = 160,
  // and 20 + 90 + 60 = 170.
  EXPECT_TRUE(crv_test::await_task(ui::restoreWindowPosition(ctx(e), ui::WindowType::RemoteDesktop, 3, std::nullopt, 2)));
  EXPECT_EQ(e.window()->geometry(), QRect(160, 170, 640, 480)) << "display 2 adds 60";
}

TEST_F(WindowPlacement, AFrameOnAScreenThatIsGoneComesBackCentredOnAVisibleOne) {
  set_ui_option("wm_RemoteDesktop",
                R"({"width":640.0,"height":480.0,"offsetWidth":5000.0,"offsetHeight":4000.0,"isMaximized":false,"isFullscreen":false})");
  auto& e = start({"multi_window", "2", R"({"type": 1, "id": "42"})"}, 2);
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  EXPECT_EQ(e.window()->size(), QSize(640, 480)) << "the size is still used";
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  // frameGeometry() includes the title bar and borders, so it is the whole window that has to be
  // centred, not just its content.
  const QPoint off_centre = e.window()->frameGeometry().center() - visible.center();
  // Halving odd sizes can cost a pixel in each direction, hence the 2.
  EXPECT_LE(off_centre.manhattanLength(), 2) << "centred, frame included";
}

TEST_F(WindowPlacement, ANewWindowGivenAScreenGoesFullScreenThereAndALaterTabKeepsTheFrame) {
  auto& e = start({"multi_window", "2", R"({"type": 1, "id": "42"})"}, 2);
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  e.window()->setGeometry(300, 200, 900, 700);
  auto clock = std::make_shared<dialogs_test::FakeUiClock>();
  ui::setUiClock(ctx(e), clock);
  // `tabs_before` is what decides: with 0 the window is new and gets placed, with 1 it already has
  // a tab and must not move.
  auto frame_for_new_tab = [&](int tabs_before, std::optional<QRectF> screen) {
    crv_test::await_task([&]() -> QCoro::Task<bool> {
      co_await ui::setNewConnectWindowFrame(ctx(e), 2, QStringLiteral("42"), tabs_before, ui::WindowType::RemoteDesktop,
                                            std::nullopt, screen);
      co_return true;
    }());
  };

  corvalis_core::test::clear_recorded_calls();
  frame_for_new_tab(1, std::nullopt);
  EXPECT_EQ(e.window()->geometry(), QRect(300, 200, 900, 700));
  EXPECT_TRUE(calls_of("wire_get_local_ui_option").empty()) << "no saved frame is read";

  // The window is first put inside the given area and goes full screen later, on the timer; the
  // checks look at both steps.
  frame_for_new_tab(0, QRectF(0, 0, 800, 600));
  EXPECT_EQ(e.window()->geometry(), QRect(30, 30, 600, 400));
  EXPECT_FALSE(ui::stateGlobal(ctx(e)).fullscreen());
  clock->advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(ui::stateGlobal(ctx(e)).fullscreen());
}

TEST_F(WindowPlacement, WithoutDisplaysFromTheCoreTheScreensAreThoseOfTheWindowSystem) {
  auto& e = start({});
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  QList<QRectF> expected;
  // The full geometry, not the available area, and in the window system's order, which the
  // comparison below covers too.
  for (const QScreen* screen : QGuiApplication::screens()) expected << QRectF(screen->geometry());
  EXPECT_EQ(ui::getScreenRectList(ctx(e)), expected);
}

struct MainRestoreCase {
  const char* label;
  // Stored as it stands, so a case can also hold text that does not parse as a frame.
  const char* stored;
  // The expected frame; the position none when the window is centred.
  QSize size;
  std::optional<QPoint> position;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const MainRestoreCase& c, std::ostream* os) { *os << c.label; }


class MainFrameRestore : public WindowPlacement, public ::testing::WithParamInterface<MainRestoreCase> {};

TEST_P(MainFrameRestore, CorrectsWhatWouldNotFitOrShow) {
  const auto& c = GetParam();
  set_ui_option("wm_Main", c.stored);
  // A size and position that no stored frame in the table has, so a result can be told from a
  // window that was left alone.
  auto& e = start({}, 0, [](engine::Engine& w) {
    w.window()->resize(900, 700);
    w.window()->move(5, 5);
  });
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); }));
  EXPECT_EQ(e.window()->size(), c.size) << c.label;
  // A case without a position expects the window centred for its expected size.
  EXPECT_EQ(e.window()->pos(), c.position.value_or(centred_on_screen(c.size))) << c.label;
}

// A missing, zero or excessive measure is replaced by itself: width 0 becomes 1280 while the
// height 300 stays, and 7000 wide without a height becomes 1280 × 720. A bad position does not
// cost the size either. For the small overlap, -291 + 300 leaves 9 pixels on the screen.
INSTANTIATE_TEST_SUITE_P(
    Stored, MainFrameRestore,
    ::testing::Values(
        MainRestoreCase{"zero_width", R"({"width":0.0,"height":300.0,"offsetWidth":10.0,"offsetHeight":20.0})",
                        QSize(1280, 300), QPoint(10, 20)},
        MainRestoreCase{"too_wide_no_height", R"({"width":7000.0,"offsetWidth":10.0,"offsetHeight":20.0})",
                        QSize(1280, 720), QPoint(10, 20)},
        MainRestoreCase{"off_every_screen", R"({"width":300.0,"height":200.0,"offsetWidth":9000.0,"offsetHeight":20.0})",
                        QSize(300, 200), std::nullopt},
        // Overlapping the screen by 9 pixels is not enough to grab it.
        MainRestoreCase{"overlap_too_small", R"({"width":300.0,"height":200.0,"offsetWidth":-291.0,"offsetHeight":20.0})",
                        QSize(300, 200), std::nullopt},
        // Unreadable: as with none stored, the window keeps its size and opens centred.
        MainRestoreCase{"unreadable", R"({"width":"wide"})", QSize(900, 700), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

struct SessionFrameCase {
  const char* label;
  const char* arguments;
  // Whether the peer has a frame of its own besides the one for the window's kind, which is stored
  // in all cases.
  bool peer_frame;
  // None: no saved frame is read and the window lands on the screen area its arguments give.
  std::optional<QRect> frame;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const SessionFrameCase& c, std::ostream* os) { *os << c.label; }


class SessionFrameRestore : public WindowPlacement, public ::testing::WithParamInterface<SessionFrameCase> {};

TEST_P(SessionFrameRestore, ARemoteWindowGivenAScreenAreaKeepsItsFrame) {
  const auto& c = GetParam();
  set_ui_option("wm_RemoteDesktop",
                R"({"width":640.0,"height":480.0,"offsetWidth":10.0,"offsetHeight":20.0,"isMaximized":false,"isFullscreen":false})");
  if (c.peer_frame) {
    ASSERT_TRUE(core().mainSetPeerUiOptionSync(
        "42", "wm_RemoteDesktop",
        R"({"width":500.0,"height":400.0,"offsetWidth":50.0,"offsetHeight":60.0,"isMaximized":false,"isFullscreen":false})"));
  }
  // After the options are stored and before the start, so the reads made during the start are what
  // the checks see.
  corvalis_core::test::clear_recorded_calls();
  const QRect given(300, 200, 900, 700);
  // The window's own clock from its first step: the full screen that follows the placement
  // waits for the test, however long the start takes.
  auto clock = std::make_shared<dialogs_test::FakeUiClock>();
  // The hook gives the window a frame that matches none of the expected ones, and installs the
  // clock before the start goes on.
  auto& e = start({"multi_window", "2", c.arguments}, 2, [&](engine::Engine& w) {
    w.window()->setGeometry(given);
    ui::setUiClock(ctx(w), clock);
  });
  ASSERT_TRUE(crv_test::run_until([&] { return started(e); })) << c.label;
  // Given a screen area, no saved frame is read: the window's first tab places it on that area.
  EXPECT_EQ(e.window()->geometry(), c.frame.value_or(QRect(30, 30, 600, 400))) << c.label;
  if (!c.frame) {
    // The start may read other options through the same call; just the frame's key is ruled out.
    for (const auto& call : calls_of("wire_get_local_ui_option")) EXPECT_NE(call.args[0], "wm_RemoteDesktop");
    EXPECT_TRUE(calls_of("wire_main_get_peer_ui_option_sync").empty()) << "no saved frame is read";
    // The test's clock has not moved yet, so the full screen is still waiting on its timer.
    EXPECT_FALSE(ui::stateGlobal(ctx(e)).fullscreen());
    clock->advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(ui::stateGlobal(ctx(e)).fullscreen()) << "then full screen on that area";
  }
}

// From the kind's frame at (10, 20), window 2 and display 1 give 10 + 60 + 30 = 100 and 110;
// without a display it is 70 and 80. The peer's frame at (50, 60) gets the display's 30 alone: 80
// and 90. The camera case has a peer frame and a display as well, to show that the screen area
// wins over both. A null area counts as none.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SessionFrameRestore,
    ::testing::Values(
        SessionFrameCase{"screen_rect", R"({"type": 1, "id": "42", "screen_rect": {"l": 0, "t": 0, "r": 800, "b": 600}})",
                         false, std::nullopt},
        SessionFrameCase{"camera_screen_rect",
                         R"({"type": 3, "id": "42", "display": 1, "screen_rect": {"l": 0, "t": 0, "r": 800, "b": 600}})",
                         true, std::nullopt},
        // Cascaded by 30 per window id (2) and per display (1).
        SessionFrameCase{"kind_frame", R"({"type": 1, "id": "42", "display": 1})", false, QRect(100, 110, 640, 480)},
        SessionFrameCase{"null_screen_rect", R"({"type": 1, "id": "42", "screen_rect": null})", false,
                         QRect(70, 80, 640, 480)},
        // The peer's own frame is not cascaded by the window id.
        SessionFrameCase{"peer_frame", R"({"type": 1, "id": "42", "display": 1})", true, QRect(80, 90, 500, 400)}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
