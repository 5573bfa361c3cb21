// Trackpad pan and pinch, the fling, the touch messages of "Android" peers
// and the mobile keys: input model operations in, the exact messages that
// reach the core out, on a clock the test moves.
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include "desktop/session/toolbar/trackpad_pan_zoom.h"
#include "fake_ui_clock.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "models/peer_info.h"
#include "session_test_support.h"
#include "touch_test_support.h"

namespace {

using namespace std::chrono_literals;
using touch_test::TouchFixture;
using PanZoom = ui::InputModel::PanZoomEvent;

std::string trackpad(int x, int y) {
  return "mouse {\"type\": \"trackpad\", \"x\": \"" + std::to_string(x) + "\", \"y\": \"" + std::to_string(y) + "\"}";
}
std::string scale(int v) { return R"(pointer {"k":"touch","v":{"t":"scale","v":)" + std::to_string(v) + "}}"; }

// --- Trackpad pan.

TEST_F(TouchFixture, PanUpdatesBecomeWholeTrackpadUnits) {
  struct Case {
    const char* name;
    const char* platform;
    std::vector<QPointF> deltas;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"a slow pan still moves one unit", "Mac OS", {{0.15, 0.05}}, {trackpad(1, 0)}},
      {"slower than 0.1 is no move", "Mac OS", {{0.05, 0.05}}, {}},
      {"a slow upward pan moves up", "Mac OS", {{0.05, -0.15}}, {trackpad(0, -1)}},
      {"mostly horizontal locks to x", "Mac OS", {{3, 1.8}}, {trackpad(3, 0)}},
      {"mostly vertical locks to y", "Mac OS", {{-1.8, -3}}, {trackpad(0, -3)}},
      {"a diagonal stays diagonal", "Mac OS", {{3, 2}}, {trackpad(3, 2)}},
      {"Windows peers move 2.5 times as far", "Windows", {{2, 0}}, {trackpad(5, 0)}},
      // 0.6, then 1.2 accumulated: the fraction carries over.
      {"Linux peers accumulate fractions", "Linux", {{10, 0}, {10, 0}, {10, 0}}, {trackpad(1, 0)}},
      {"Linux peers get no one-unit rounding", "Linux", {{0.15, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& ffi = session(c.platform);
    auto& input = ffi.inputModel();
    input.onPointerPanZoomStart({});
    for (const QPointF& d : c.deltas) input.onPointerPanZoomUpdate({{}, d, 1.0});
    EXPECT_EQ(sent(ffi), c.sent);
  }
}

TEST_F(TouchFixture, TheTrackpadSpeedScalesThePan) {
  auto& ffi = session("Mac OS");
  auto& input = ffi.inputModel();
  input.trackpadSpeedInner = 2.5;
  input.onPointerPanZoomStart({});
  input.onPointerPanZoomUpdate({{}, {2, 0}, 1.0});
  EXPECT_EQ(sent(ffi), std::vector{trackpad(5, 0)});
}

TEST_F(TouchFixture, PinchingSendsOnlyScaleChangesAndEveryEndSendsScaleZero) {
  auto& ffi = session("Mac OS");
  auto& input = ffi.inputModel();
  input.onPointerPanZoomStart({});
  input.onPointerPanZoomUpdate({{}, {30, 0}, 1.25});   // pinch and pan together: the pinch wins
  input.onPointerPanZoomUpdate({{}, {30, 0}, 1.2505});  // below 0.001: a pan
  input.onPointerPanZoomUpdate({{}, {0, 0}, 1.0});
  input.onPointerPanZoomEnd({});
  // The next gesture counts its scale from 1 again.
  input.onPointerPanZoomStart({});
  input.onPointerPanZoomUpdate({{}, {0, 0}, 1.01});
  input.onPointerPanZoomEnd({});
  EXPECT_EQ(sent(ffi), (std::vector{scale(250), trackpad(30, 0), scale(-250), scale(0), scale(10), scale(0)}));
}

TEST_F(TouchFixture, ViewOnlyAndCameraSessionsSendNoTrackpadInput) {
  auto& viewOnly = session("Mac OS");
  viewOnly.ffiModel().viewOnly = true;
  viewOnly.inputModel().onPointerPanZoomStart({});
  viewOnly.inputModel().onPointerPanZoomUpdate({{}, {5, 0}, 1.5});
  auto& camera = session("Mac OS", ui::ConnType::viewCamera);
  camera.inputModel().onPointerPanZoomStart({});
  camera.inputModel().onPointerPanZoomUpdate({{}, {5, 0}, 1.5});
  camera.inputModel().onPointerPanZoomEnd({});
  // A later message of the view-only session shows that the core got all.
  viewOnly.inputModel().onPointerPanZoomEnd({});
  EXPECT_EQ(sent(viewOnly), std::vector{scale(0)});
  EXPECT_TRUE(sent(camera).empty());
}

// --- Fling.

TEST_F(TouchFixture, AFlingStartsOnlyAboveTheThreshold) {
  struct Case {
    const char* name;
    const char* platform;
    double delta;
    bool flings;
  };
  // 2 x 2.5 = 5 is not above the threshold 2 x 2.5 = 5; 2.04 x 2.5 = 5.1 is.
  const Case cases[] = {
      {"at the threshold", "Windows", 2.0, false},
      {"just above it", "Windows", 2.04, true},
      {"above 2 elsewhere", "Mac OS", 2.1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& input = session(c.platform).inputModel();
    input.onPointerPanZoomStart({});
    input.onPointerPanZoomUpdate({{}, {c.delta, 0}, 1.0});
    input.onPointerPanZoomEnd({});
    EXPECT_EQ(input.flingRunning_, c.flings);
    EXPECT_EQ(input.flingTickPending(), c.flings);
    EXPECT_EQ(input.lastPanDelta_, QPointF());
  }
}

TEST_F(TouchFixture, TheFlingDecaysEveryThirtyMillisecondsUntilItsUnitsReachZero) {
  auto& ffi = session("Mac OS");
  auto& input = ffi.inputModel();
  input.onPointerPanZoomStart({});
  input.onPointerPanZoomUpdate({{}, {20, 0}, 1.0});
  input.onPointerPanZoomEnd({});
  clear();
  clock_->advance(29ms);
  EXPECT_TRUE(sent(ffi).empty());
  clock_->advance(1ms);
  // 20 x 0.97 = 19.4.
  EXPECT_EQ(sent(ffi), std::vector{trackpad(19, 0)});
  clock_->advance(30ms);
  EXPECT_EQ(sent(ffi), (std::vector{trackpad(19, 0), trackpad(18, 0)}));
  clock_->advance(10s);
  const auto all = sent(ffi);
  EXPECT_EQ(all.back(), trackpad(1, 0));
  EXPECT_FALSE(input.flingRunning_);
  EXPECT_FALSE(input.flingTickPending());
}

TEST_F(TouchFixture, ANewGestureOrLeavingTheViewStopsTheFling) {
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "leave" : "new gesture");
    auto& ffi = session("Mac OS");
    auto& input = ffi.inputModel();
    input.onPointerPanZoomStart({});
    input.onPointerPanZoomUpdate({{}, {20, 0}, 1.0});
    input.onPointerPanZoomEnd({});
    clock_->advance(30ms);
    if (leave) {
      input.cancelTrackpadFling();
    } else {
      input.onPointerPanZoomStart({});
    }
    clock_->advance(1s);
    EXPECT_FALSE(input.flingRunning_ && input.flingTickPending());
    // The next pan goes out right after the one fling tick.
    input.onPointerPanZoomStart({});
    input.onPointerPanZoomUpdate({{}, {0, 4}, 1.0});
    EXPECT_EQ(sent(ffi), (std::vector{trackpad(20, 0), scale(0), trackpad(19, 0), trackpad(0, 4)}));
  }
}

// --- "Android" peers.

TEST_F(TouchFixture, AndroidPeersGetTouchPanMessagesWithRemotePositions) {
  auto& ffi = session("Android");
  showDisplay(ffi);
  auto& input = ffi.inputModel();
  input.command = true;
  // Positions are in the window: the image area starts after its edges.
  const QPointF edge(ffi.canvasModel().leftToEdge(), ffi.canvasModel().topToEdge());
  input.onPointerPanZoomStart({edge + QPointF(100, 50), {}, 1.0});
  input.onPointerPanZoomUpdate({{}, {7.6, -0.5}, 1.5});  // no pinch for Android
  input.onPointerPanZoomEnd({edge + QPointF(140, 60), {}, 1.0});
  EXPECT_EQ(sent(ffi), (std::vector<std::string>{
                           R"(pointer {"k":"touch","v":{"t":"pan_start","v":{"x":100,"y":50}},"command":"true"})",
                           R"(pointer {"k":"touch","v":{"t":"pan_update","v":{"x":7,"y":0}},"command":"true"})",
                           R"(pointer {"k":"touch","v":{"t":"pan_end","v":{"x":140,"y":60}},"command":"true"})",
                       }));
  EXPECT_FALSE(input.flingRunning_);
}

TEST_F(TouchFixture, APanUpdateIsCheckedForPeerControlWhereThePanIsNotAtItsDelta) {
  auto& ffi = session("Android");
  showDisplay(ffi);
  auto& input = ffi.inputModel();
  const QPointF edge(ffi.canvasModel().leftToEdge(), ffi.canvasModel().topToEdge());
  input.onPointerPanZoomStart({edge + QPointF(100, 50), {}, 1.0});
  // The peer's user takes the pointer: local input must land more than 12
  // from the last place before it counts again.
  ffi.cursorModel().setGotMouseControl(false);
  input.onPointerPanZoomUpdate({{}, {5, 0}, 1.0});   // 5 from the start: suppressed
  input.onPointerPanZoomUpdate({{}, {20, 0}, 1.0});  // 20 further: control regained
  input.onPointerPanZoomUpdate({{}, {3, 0}, 1.0});
  EXPECT_EQ(sent(ffi), (std::vector<std::string>{
                           R"(pointer {"k":"touch","v":{"t":"pan_start","v":{"x":100,"y":50}}})",
                           R"(pointer {"k":"touch","v":{"t":"pan_update","v":{"x":20,"y":0}}})",
                           R"(pointer {"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":0}}})",
                       }));
  EXPECT_TRUE(ffi.cursorModel().gotMouseControl());
  EXPECT_EQ(input.lastPointerPos, edge + QPointF(128, 50));
}

// --- Touch region operations and mobile keys.

TEST_F(TouchFixture, RelativeMovesFromAFingerKeepTheirFractions) {
  auto& ffi = session("Mac OS");
  ffi.ffiModel().peerInfo().version = "1.4.5";
  auto& input = ffi.inputModel();
  ASSERT_TRUE(run(input.sendMobileRelativeMouseMove(5, 0)));  // mode off: nothing
  input.relativeMouseMode.set(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(input.sendMobileRelativeMouseMove(0.4, -0.3)));
  EXPECT_EQ(sent(ffi), std::vector<std::string>{R"(mouse {"type":"move_relative","x":"1","y":"0"})"});
  EXPECT_NEAR(input.touchRelativeRemainderX_, 0.2, 1e-9);
  EXPECT_NEAR(input.touchRelativeRemainderY_, -0.9, 1e-9);
}

TEST_F(TouchFixture, AWheelStepNamesThePeer) {
  auto& ffi = session("Mac OS");
  ffi.inputModel().shift = true;
  ASSERT_TRUE(run(ffi.inputModel().scroll(-1)));
  const std::string expected = R"(mouse {"id":")" + ffi.id().toStdString() + R"(","type":"wheel","y":"-1","shift":"true"})";
  EXPECT_EQ(sent(ffi), std::vector{expected});
}

TEST_F(TouchFixture, MobileBackIsARightClickBeforeVersionOnePointThreePointEight) {
  struct Case {
    const char* version;
    const char* button;
  };
  for (const Case& c : {Case{"1.3.7", "right"}, Case{"1.3.8", "back"}, Case{"1.4.0", "back"}}) {
    SCOPED_TRACE(c.version);
    auto& ffi = session("Android");
    ffi.ffiModel().peerInfo().version = c.version;
    ASSERT_TRUE(run(ffi.inputModel().onMobileBack()));
    const std::string b = c.button;
    EXPECT_EQ(sent(ffi), (std::vector{R"(mouse {"type":"down","buttons":")" + b + "\"}",
                                      R"(mouse {"type":"up","buttons":")" + b + "\"}"}));
  }
}

TEST_F(TouchFixture, MobileKeysHoldForTheirTimes) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(ui::InputModel&)> action;
    std::chrono::milliseconds hold;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"power", [](ui::InputModel& m) { return m.onMobilePower(); }, 100ms,
       {"key 102 down", "key 102 up"}},
      {"volume up", [](ui::InputModel& m) { return m.onMobileVolumeUp(); }, 100ms,
       {"key 128 down", "key 128 up"}},
      {"volume down", [](ui::InputModel& m) { return m.onMobileVolumeDown(); }, 100ms,
       {"key 129 down", "key 129 up"}},
      {"recent apps", [](ui::InputModel& m) { return m.onMobileApps(); }, 500ms,
       {R"(mouse {"type":"down","buttons":"wheel"})", R"(mouse {"type":"up","buttons":"wheel"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& ffi = session("Android");
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
      co_await c.action(ffi.inputModel());
      done = true;
    };
    auto task = runner();
    ASSERT_TRUE(crv_test::run_until([&] { return sent(ffi).size() == 1; }));
    settle();  // the down's answer starts the wait
    clock_->advance(c.hold - 1ms);
    settle();
    EXPECT_EQ(sent(ffi).size(), 1u);
    clock_->advance(1ms);
    ASSERT_TRUE(crv_test::run_until([&] { return done; }));
    EXPECT_EQ(sent(ffi), c.sent);
  }
}

TEST_F(TouchFixture, NoKeyboardPermissionSilencesTheButtonsButNotTheWheel) {
  auto& ffi = session("Android");
  ffi.ffiModel().setPermissions({{"keyboard", false}});
  ASSERT_TRUE(run(ffi.inputModel().onMobileHome()));
  ASSERT_TRUE(run(ffi.inputModel().scroll(1)));
  EXPECT_EQ(sent(ffi).size(), 1u);
  EXPECT_NE(sent(ffi).front().find("wheel"), std::string::npos);
}

TEST_F(TouchFixture, ATouchModePanMovesTheCursorWithinTheDisplayOnly) {
  auto& ffi = session("Mac OS");
  showDisplay(ffi);
  auto& cursor = ffi.cursorModel();
  ASSERT_EQ(crv_test::await_task(cursor.move(100, 100)), std::optional<bool>(true));
  cursor.updatePan({-500, 0}, {}, true);    // off the left edge: clamped onto it
  cursor.updatePan({5000, 5000}, {}, true);  // off on both axes: no move
  cursor.updatePan({10, 10}, {}, true);
  ASSERT_TRUE(crv_test::run_until([&] { return sent(ffi).size() >= 3; }));
  settle();
  EXPECT_EQ(sent(ffi), (std::vector<std::string>{R"(mouse {"x":"100","y":"100"})", R"(mouse {"x":"0","y":"100"})",
                                                 R"(mouse {"x":"10","y":"110"})"}));
  EXPECT_EQ(cursor.offset(), QPointF(10, 110));
}

// --- Qt's trackpad events.

TEST_F(TouchFixture, QtScrollPhasesAndPinchStepsMakeOnePanZoomGesture) {
  auto& ffi = session("Mac OS");
  ui::TrackpadPanZoomTracker tracker(ffi.inputModel());
  const auto wheel = [](Qt::ScrollPhase phase, QPoint pixels) {
    return QWheelEvent(QPointF(10, 10), QPointF(10, 10), pixels, QPoint(), Qt::NoButton, Qt::NoModifier, phase,
                       false);
  };
  const auto pinch = [](Qt::NativeGestureType type, double value) {
    return QNativeGestureEvent(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10), QPointF(10, 10),
                               QPointF(10, 10), value, QPointF(), 0);
  };
  EXPECT_FALSE(tracker.handleWheel(wheel(Qt::NoScrollPhase, {0, 3})));
  EXPECT_TRUE(tracker.handleWheel(wheel(Qt::ScrollBegin, {})));
  EXPECT_TRUE(tracker.handleWheel(wheel(Qt::ScrollUpdate, {4, 0})));
  EXPECT_TRUE(tracker.handleNativeGesture(pinch(Qt::BeginNativeGesture, 0)));
  EXPECT_TRUE(tracker.handleNativeGesture(pinch(Qt::ZoomNativeGesture, 0.1)));
  EXPECT_TRUE(tracker.handleNativeGesture(pinch(Qt::EndNativeGesture, 0)));
  EXPECT_TRUE(tracker.handleWheel(wheel(Qt::ScrollEnd, {})));
  EXPECT_TRUE(tracker.handleWheel(wheel(Qt::ScrollMomentum, {0, 9})));
  EXPECT_FALSE(tracker.active());
  EXPECT_EQ(sent(ffi), (std::vector{trackpad(4, 0), scale(100), scale(0)}));
}

}  // namespace
