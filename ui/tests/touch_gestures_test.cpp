// The touch gesture recognisers as state machines fed with pointer events on
// a clock the test moves, and the touch region that turns their gestures
// into the messages a session sends.
#include <QPointingDevice>
#include <QTouchEvent>

#include "desktop/session/raw_touch_gesture_region.h"
#include "fake_ui_clock.h"
#include "models/cursor_model.h"
#include "models/input_model.h"
#include "session_test_support.h"
#include "touch_test_support.h"
#include "widgets/gestures/custom_touch_gesture.h"
#include "widgets/gestures/double_finger_tap_gesture.h"
#include "widgets/gestures/double_tap_gesture.h"
#include "widgets/gestures/hold_tap_move_gesture.h"
#include "widgets/gestures/long_press_gesture.h"
#include "widgets/gestures/tap_gesture.h"

namespace {

using namespace std::chrono_literals;
using ui::PointerEvent;

// Pointer events for a set of recognisers, with a log of their callbacks.
class Gestures : public ::testing::Test {
 protected:
  // Stores the position so that a later move can work out its delta and up can lift where the
  // pointer last was. Pressing the same number again overwrites the old entry.
  void down(int pointer, QPointF at, int buttons = 1) {
    positions_[pointer] = at;
    send({PointerEvent::Type::down, pointer, ui::PointerKind::touch, buttons, at, at, {}});
  }
  // The delta runs from the last stored position, so it has to be taken before the new one is
  // stored. A pointer that was never pressed would count from (0, 0), the value a new map entry
  // gets.
  void move(int pointer, QPointF to) {
    const QPointF delta = to - positions_[pointer];
    positions_[pointer] = to;
    send({PointerEvent::Type::move, pointer, ui::PointerKind::touch, 1, to, to, delta});
  }
  // A lift has no position of its own: it reuses the stored one and reports no buttons. A test
  // that wants to lift elsewhere moves there first.
  void up(int pointer) {
    send({PointerEvent::Type::up, pointer, ui::PointerKind::touch, 0, positions_[pointer], positions_[pointer], {}});
  }
  void wait(std::chrono::milliseconds span) { clock_.advance(span); }
  void send(const PointerEvent& e) { ui::dispatchPointerEvent(ctx_, recognizers_, e); }
  void log(std::string line) { log_.push_back(std::move(line)); }
  // Empties the log as it reads it, so each expectation sees just the callbacks since the previous
  // one.
  std::vector<std::string> takeLog() { return std::exchange(log_, {}); }

  // Must stay above ctx_, which is built from it; members are constructed in the order they are
  // declared. The recognisers of the derived fixtures are built from ctx_ in turn, and so are
  // destroyed before both.
  dialogs_test::FakeUiClock clock_;
  ui::GestureContext ctx_{clock_, nullptr, {}, {}};
  // Plain pointers that own nothing. A test that lists its own local recognisers must send no
  // event after they go out of scope.
  std::vector<ui::GestureRecognizer*> recognizers_;
  std::map<int, QPointF> positions_;
  std::vector<std::string> log_;
};

using Strings = std::vector<std::string>;

class HoldTapMove : public Gestures {
 protected:
  void SetUp() override {
    r_.onHoldDragStart = [this](const ui::DragStartDetails&) { log("start"); };
    r_.onHoldDragUpdate = [this](const ui::DragUpdateDetails& d) {
      // Logs the position, cut to a whole number, rather than the delta, so the expected strings
      // read as places on the x axis.
      log("update " + std::to_string(int(d.globalPosition.x())));
    };
    r_.onHoldDragEnd = [this](const ui::DragEndDetails&) { log("end"); };
    recognizers_ = {&r_};
  }
  // A first tap at (0, 0) lifted after 50 ms, then 50 ms of waiting.
  void firstTap(int pointer = 1) {
    // On return 100 ms have passed since the touch and 50 ms since the lift, which is soon enough
    // for a following touch to count as the second.
    down(pointer, {0, 0});
    wait(50ms);
    up(pointer);
    wait(50ms);
  }
  ui::HoldTapMoveGestureRecognizer r_{ctx_};
};

TEST_F(HoldTapMove, HoldingTheSecondTouchStillStartsTheDragAfterThreeHundredMilliseconds) {
  firstTap();
  down(2, {10, 0});
  // Stops one millisecond short of the hold time, so that the next step pins the limit itself:
  // nothing at 299 ms, the start at 300.
  wait(299ms);
  EXPECT_EQ(takeLog(), Strings{});
  wait(1ms);
  EXPECT_EQ(takeLog(), Strings{"start"});
  move(2, {20, 0});  // 10 from the second touch's start
  move(2, {40, 0});  // 30
  move(2, {15, 0});  // back within 18
  // Distance counts from x = 10 in either direction: -20 is 30 away and is reported, while 20 and
  // 15 were 10 and 5 away and stayed silent. Having once gone beyond 18 does not let the nearer
  // moves through.
  move(2, {-20, 0});
  up(2);
  EXPECT_EQ(takeLog(), (Strings{"update 40", "update -20", "end"}));
  EXPECT_FALSE(r_.dragStarted());
}

TEST_F(HoldTapMove, MovingTheSecondTouchStartsTheDragAtOnce) {
  firstTap();
  down(2, {10, 0});
  wait(100ms);
  // 30 from where the touch began, so this one move gives both the start and its first update, 200
  // ms before the hold would have ended.
  move(2, {40, 0});
  EXPECT_EQ(takeLog(), (Strings{"start", "update 40"}));
  wait(1s);  // the hold timer went with the start
  EXPECT_EQ(takeLog(), Strings{});
}

TEST_F(HoldTapMove, AQuickSecondTapEndsAtItsLiftAndStartsWhenItsTimerFires) {
  firstTap();
  down(2, {0, 0});
  wait(100ms);
  up(2);
  EXPECT_EQ(takeLog(), Strings{"end"});
  // The 300 ms run from the second touch, not from its lift: 100 ms held and 199 ms here make 299,
  // and the next millisecond completes them.
  wait(199ms);
  EXPECT_EQ(takeLog(), Strings{});
  wait(1ms);
  EXPECT_EQ(takeLog(), Strings{"start"});
}

TEST_F(HoldTapMove, SecondTouchesTooFarTooLateOrTooSoonStartNoDrag) {
  // 150 away: ignored, and the first tap's timer resets the recogniser.
  firstTap();
  down(2, {150, 0});
  // Long enough for the first tap's timer to run out, so the next part begins from rest.
  wait(400ms);
  up(2);
  // Too late: more than 300 ms after the first tap's lift.
  firstTap(11);
  // firstTap already waited 50 ms after its lift, so this touch comes 310 ms after it, just past
  // the limit.
  wait(260ms);
  down(3, {0, 0});
  wait(400ms);
  up(3);
  // Covers both parts above, as the log was not read in between.
  EXPECT_EQ(takeLog(), Strings{});
  // A touch 20 ms after the first went down is a bounce: it becomes the new
  // first tap, and the next touch is the second.
  wait(1s);
  down(4, {0, 0});
  up(4);
  wait(20ms);
  down(5, {0, 0});
  wait(10ms);
  up(5);
  wait(60ms);
  // Comes 70 ms after touch 5 went down, far enough apart to count as the second touch of a pair.
  // Held for 300 ms, it gives the single start expected below.
  down(6, {0, 0});
  wait(300ms);
  EXPECT_EQ(takeLog(), Strings{"start"});
}

TEST_F(Gestures, ATouchWithAnotherButtonThanThePrimaryIsRefusedByBothTapRecognisers) {
  ui::HoldTapMoveGestureRecognizer hold(ctx_);
  ui::DoubleFinerTapGestureRecognizer two(ctx_);
  hold.onHoldDragStart = [this](const ui::DragStartDetails&) { log("hold start"); };
  two.onDoubleFinerTap = [this](const ui::TapDownDetails&) { log("two-finger tap"); };
  recognizers_ = {&hold, &two};
  // Asks the recognisers directly with a stylus; the touches below send the same button value, 3,
  // through the normal dispatch.
  const PointerEvent stylus{PointerEvent::Type::down, 1, ui::PointerKind::stylus, 3, {}, {}, {}};
  EXPECT_FALSE(hold.isPointerAllowed(stylus));
  EXPECT_FALSE(two.isPointerAllowed(stylus));
  down(1, {0, 0}, 3);
  down(2, {5, 0}, 3);
  up(1);
  up(2);
  down(3, {0, 0}, 3);
  // Well past the 300 ms hold, so a callback that comes from a timer would be in the log too.
  wait(1s);
  EXPECT_EQ(takeLog(), Strings{});
}

class TwoFingerTap : public Gestures {
 protected:
  void SetUp() override {
    r_.onDoubleFinerTapDown = [this](const ui::TapDownDetails& d) {
      // The position is that of the finger just pressed, not of the first one: with fingers at 0
      // and 50 the log says 50.
      log("down " + std::to_string(int(d.localPosition.x())));
    };
    r_.onDoubleFinerTap = [this](const ui::TapDownDetails&) { log("tap"); };
    recognizers_ = {&r_};
  }
  ui::DoubleFinerTapGestureRecognizer r_{ctx_};
};

TEST_F(TwoFingerTap, BothFingersLiftedWithinTheWindowMakeOneTap) {
  struct Case {
    const char* name;
    // Both times count from the first finger's touch. The second finger goes down 10 ms after it.
    std::chrono::milliseconds firstUp, secondUp;
    QPointF secondMovesTo;
    Strings log;
  };
  const Case cases[] = {
      {"lifted at 100 and 150 ms", 100ms, 150ms, {50, 0}, {"down 50", "tap"}},
      {"lifted at 100 and 350 ms", 100ms, 350ms, {50, 0}, {"down 50"}},
      {"the second finger slid 30", 100ms, 150ms, {80, 0}, {"down 50"}},
  };
  int pointer = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New numbers for each case, (1, 2), (3, 4) and (5, 6), as the cases share one recogniser and
    // none should meet a pointer of an earlier case.
    const int first = ++pointer;
    const int second = ++pointer;
    down(first, {0, 0});
    wait(10ms);
    down(second, {50, 0});
    // In the first two cases this goes to where the finger already is, a move with a delta of
    // zero, which must not spoil the tap.
    move(second, c.secondMovesTo);
    // Takes off the 10 ms already spent before the second finger, so that the lift falls at
    // firstUp exactly.
    wait(c.firstUp - 10ms);
    up(first);
    wait(c.secondUp - c.firstUp);
    up(second);
    wait(1s);
    EXPECT_EQ(takeLog(), c.log);
  }
}

TEST_F(TwoFingerTap, ThreeFingersMakeNoTap) {
  down(1, {0, 0});
  down(2, {50, 0});
  down(3, {90, 0});
  up(1);
  up(2);
  up(3);
  wait(1s);
  // The fingers lift with no time passing, so lateness cannot be why the tap is missing. The down
  // callback still runs for the third finger, as it did for the second.
  EXPECT_EQ(takeLog(), (Strings{"down 50", "down 90"}));
}

class CustomTouch : public Gestures {
 protected:
  void SetUp() override {
    r_.onOneFingerPanStart = [this](const ui::DragStartDetails& d) {
      log("pan start " + std::to_string(int(d.localPosition.x())));
    };
    r_.onOneFingerPanUpdate = [this](const ui::DragUpdateDetails& d) {
      // Logs the delta, while the start logs the position. In the expected strings "pan start 40"
      // is therefore a place and "pan update 5" a distance.
      log("pan update " + std::to_string(int(d.delta.x())));
    };
    r_.onOneFingerPanEnd = [this](const ui::DragEndDetails&) { log("pan end"); };
    r_.onOneFingerPanCancel = [this] { log("pan cancel"); };
    r_.onTwoFingerScaleStart = [this](const ui::ScaleStartDetails&) { log("scale start"); };
    r_.onTwoFingerScaleUpdate = [this](const ui::ScaleUpdateDetails& d) {
      // The finger count tells a two-finger update from those sent while one finger is left or
      // four are down.
      log("scale update " + std::to_string(d.pointerCount));
    };
    r_.onTwoFingerScaleEnd = [this](const ui::ScaleEndDetails&) { log("scale end"); };
    r_.onThreeFingerVerticalDragUpdate = [this](const ui::DragUpdateDetails&) { log("three update"); };
    recognizers_ = {&r_};
  }
  ui::CustomTouchGestureRecognizer r_{ctx_};
};

TEST_F(CustomTouch, AOneFingerPanStartsAtOnceFromRest) {
  down(1, {0, 0});
  move(1, {40, 0});
  move(1, {45, 0});
  up(1);
  // The first move gives both the start, at 40, and an update with the whole 40 travelled since
  // the touch, so no distance is lost to the start.
  EXPECT_EQ(takeLog(), (Strings{"pan start 40", "pan update 40", "pan update 5", "pan end"}));
  // The pan's end is already logged, but the state outlasts the lift and returns to none after a
  // rest of 200 ms.
  EXPECT_EQ(r_.state(), ui::GestureState::oneFingerPan);
  wait(200ms);
  EXPECT_EQ(r_.state(), ui::GestureState::none);
  EXPECT_EQ(toString(r_.state()), "GestureState.none");
}

TEST_F(CustomTouch, TwoFingersThenOneSwitchToAPanOnlyAfterTwoHundredMillisecondsOfRest) {
  down(1, {0, 0});
  down(2, {100, 0});
  move(2, {150, 0});
  EXPECT_EQ(r_.state(), ui::GestureState::twoFingerScale);
  up(2);
  for (int i = 1; i <= 3; ++i) {
    // Each pause is shorter than 200 ms but the three add up to 450. The state holds because every
    // move restarts the rest; counted from the lift, it would have run out before the second move
    // at 300 ms.
    wait(150ms);
    move(1, {10.0 * i, 0});
  }
  EXPECT_EQ(r_.state(), ui::GestureState::twoFingerScale);
  wait(199ms);
  EXPECT_EQ(r_.state(), ui::GestureState::twoFingerScale);
  wait(1ms);
  EXPECT_EQ(r_.state(), ui::GestureState::oneFingerPan);
  // The pan began at 30, where the finger rested when the time ran out, so this move adds just 5.
  move(1, {35, 0});
  EXPECT_EQ(takeLog(), (Strings{"scale start", "scale update 2", "scale end", "scale update 1", "scale update 1",
                                "scale update 1", "pan start 30", "pan update 5"}));
}

TEST_F(CustomTouch, ThreeFingersThenTwoScaleOnlyAfterAPause) {
  down(1, {0, 0});
  down(2, {100, 0});
  down(3, {200, 0});
  // The move is purely sideways and still counts as a three-finger update: the number of fingers
  // picks the gesture here, not the direction.
  move(3, {300, 0});
  EXPECT_EQ(r_.state(), ui::GestureState::threeFingerVerticalDrag);
  up(3);
  move(2, {110, 0});
  move(2, {120, 0});
  EXPECT_EQ(r_.state(), ui::GestureState::threeFingerVerticalDrag);
  wait(200ms);
  EXPECT_EQ(r_.state(), ui::GestureState::twoFingerScale);
  // One update came with three fingers down and two after the third had lifted. The scale start
  // needs no further move; it comes when the pause ends.
  EXPECT_EQ(takeLog(), (Strings{"three update", "three update", "three update", "scale start"}));
  // Four fingers change nothing: their updates go to the scale.
  down(4, {300, 0});
  down(5, {400, 0});
  // Fingers 1, 2, 4 and 5 are down, which gives the count of 4 in the log.
  move(5, {420, 0});
  EXPECT_EQ(r_.state(), ui::GestureState::twoFingerScale);
  // A finger that joins ends the scale's phase; the state stays.
  EXPECT_EQ(takeLog(), (Strings{"scale end", "scale update 4"}));
}

TEST_F(CustomTouch, APanThatLosesItsArenaIsCancelledOnce) {
  down(1, {0, 0});
  move(1, {40, 0});
  ASSERT_EQ(r_.state(), ui::GestureState::oneFingerPan);
  r_.rejectGesture(1);
  EXPECT_EQ(r_.state(), ui::GestureState::none);
  // The state is already none, so a second rejection finds no pan to cancel and logs nothing.
  r_.rejectGesture(1);
  EXPECT_EQ(takeLog(), (Strings{"pan start 40", "pan update 40", "pan cancel"}));
}

// --- The touch region.

class TouchRegion : public touch_test::TouchFixture {
 protected:
  // A remote-desktop (or camera) session of a "Mac OS" peer, its display
  // shown 1:1, wrapped by a region.
  ui::RawTouchGestureDetectorRegion& region(bool camera = false) {
    auto& ffi = session("Mac OS", camera ? ui::ConnType::viewCamera : ui::ConnType::defaultConn);
    showDisplay(ffi);
    ffi.cursorModel().updateDisplayOrigin(0, 0, false);
    showDisplay(ffi);
    regions_.push_back(std::make_unique<ui::RawTouchGestureDetectorRegion>(new QWidget, ffi, camera));
    ffi_ = &ffi;
    return *regions_.back();
  }
  // Acts on the newest region, so region() must be called first. Unlike the Gestures helpers it
  // keeps no positions: the caller passes the delta, and the button value is 1 even for a lift.
  void touch(PointerEvent::Type type, int pointer, QPointF at, QPointF delta = {}) {
    regions_.back()->dispatchPointerEvent({type, pointer, ui::PointerKind::touch, 1, at, at, delta});
  }
  // The coordinates are quoted strings in the message. With the display shown 1:1 from origin (0,
  // 0), a touch at (200, 100) is expected as exactly those numbers.
  std::string moveTo(int x, int y) {
    return "mouse {\"x\":\"" + std::to_string(x) + "\",\"y\":\"" + std::to_string(y) + "\"}";
  }
  // Waits until the session sent `count` messages.
  bool sentCount(std::size_t count) {
    // Satisfied by more than `count` messages as well, so extra ones come to light when the tests
    // compare the whole list afterwards.
    return crv_test::run_until([&] { return sent(*ffi_).size() >= count; });
  }

  ui::FFI* ffi_ = nullptr;
  std::vector<std::unique_ptr<ui::RawTouchGestureDetectorRegion>> regions_;
  void TearDown() override {
    // The regions were built on a session of the base fixture, so they go before its TearDown
    // runs.
    regions_.clear();
    TouchFixture::TearDown();
  }
};

// Compared as whole strings, so the order of the keys matters. Button messages carry no position;
// where one matters, a move comes before them.
const std::string kLeftDown = R"(mouse {"type":"down","buttons":"left"})";
const std::string kLeftUp = R"(mouse {"type":"up","buttons":"left"})";
const std::string kRightDown = R"(mouse {"type":"down","buttons":"right"})";
const std::string kRightUp = R"(mouse {"type":"up","buttons":"right"})";

TEST_F(TouchRegion, AFingerTapFromQtClicksWhereItTouched) {
  auto& r = region();
  QPointingDevice device("test touch screen", 7, QInputDevice::DeviceType::TouchScreen,
                         QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
  const auto event = [&](QEvent::Type type, QEventPoint::State state) {
    // Point 3 at the same scene and global position. sendEvent delivers before it returns, so the
    // event can live on the stack.
    QTouchEvent e(type, &device, Qt::NoModifier, {QEventPoint(3, state, QPointF(200, 100), QPointF(200, 100))});
    QCoreApplication::sendEvent(&r, &e);
  };
  event(QEvent::TouchBegin, QEventPoint::State::Pressed);
  clock_->advance(50ms);
  event(QEvent::TouchEnd, QEventPoint::State::Released);
  // The tap waits for the double tap's 300 ms.
  clock_->advance(300ms);
  ASSERT_TRUE(sentCount(3));
  EXPECT_EQ(sent(*ffi_), (Strings{moveTo(200, 100), kLeftDown, kLeftUp}));
}

TEST_F(TouchRegion, TwoFingersTappingTogetherRightClickAndOnlyThen) {
  auto& r = region();
  (void)r;
  touch(PointerEvent::Type::down, 1, {100, 100});
  touch(PointerEvent::Type::down, 2, {150, 100});
  clock_->advance(100ms);
  touch(PointerEvent::Type::up, 1, {100, 100});
  clock_->advance(50ms);
  touch(PointerEvent::Type::up, 2, {150, 100});
  clock_->advance(1s);
  ASSERT_TRUE(sentCount(2));
  // No move comes first: the right click of a two-finger tap is sent without a position.
  EXPECT_EQ(sent(*ffi_), (Strings{kRightDown, kRightUp}));
  // Lifted at 100 and 350 ms: no right click, and no left click from the
  // fingers' taps either; a later tap shows that nothing else came.
  clear();
  touch(PointerEvent::Type::down, 3, {100, 100});
  touch(PointerEvent::Type::down, 4, {150, 100});
  clock_->advance(100ms);
  touch(PointerEvent::Type::up, 3, {100, 100});
  clock_->advance(250ms);
  touch(PointerEvent::Type::up, 4, {150, 100});
  clock_->advance(1s);
  // Acts as a marker. A late click from fingers 3 and 4 would stand in front of its three messages
  // and break the comparison below.
  touch(PointerEvent::Type::down, 5, {300, 300});
  touch(PointerEvent::Type::up, 5, {300, 300});
  clock_->advance(1s);
  ASSERT_TRUE(sentCount(3));
  settle();
  EXPECT_EQ(sent(*ffi_), (Strings{moveTo(300, 300), kLeftDown, kLeftUp}));
}

TEST_F(TouchRegion, APanSoonAfterTheFingerWentDownPressesWhereItWentDown) {
  region();
  touch(PointerEvent::Type::down, 1, {100, 100});
  clock_->advance(50ms);
  touch(PointerEvent::Type::move, 1, {150, 100}, {50, 0});
  // The press is sent at (100, 100), where the finger went down, and the move to 150 follows it.
  // Pressing at 150 would begin the remote drag 50 too far on.
  ASSERT_TRUE(sentCount(3));
  touch(PointerEvent::Type::move, 1, {160, 100}, {10, 0});
  touch(PointerEvent::Type::up, 1, {160, 100});
  ASSERT_TRUE(sentCount(5));
  settle();
  EXPECT_EQ(sent(*ffi_), (Strings{moveTo(100, 100), kLeftDown, moveTo(150, 100), moveTo(160, 100), kLeftUp}));
  EXPECT_FALSE(regions_.back()->touchModePanStarted());
}

TEST_F(TouchRegion, ALongPressRightClicksAndItsReleaseLiftsTheLeftButton) {
  region();
  touch(PointerEvent::Type::down, 1, {100, 100});
  clock_->advance(500ms);
  // Checked while the finger is still down, which shows that the whole right click comes from the
  // hold and that the lift adds the fourth message.
  ASSERT_TRUE(sentCount(3));
  touch(PointerEvent::Type::up, 1, {100, 100});
  ASSERT_TRUE(sentCount(4));
  settle();
  EXPECT_EQ(sent(*ffi_), (Strings{moveTo(100, 100), kRightDown, kRightUp, kLeftUp}));
}

TEST_F(TouchRegion, PinchesSendScaleChangesFromOneAndEndWithZeroAndALeftUp) {
  auto& r = region();
  // Two pinches in a row: each counts from scale 1.
  for (int pinch = 0; pinch < 2; ++pinch) {
    // Pointers 1 and 2 for the first pinch, 11 and 12 for the second.
    const int a = 10 * pinch + 1;
    touch(PointerEvent::Type::down, a, {100, 100});
    touch(PointerEvent::Type::down, a + 1, {200, 100});
    touch(PointerEvent::Type::move, a + 1, {250, 100}, {50, 0});  // span 50 -> 75
    touch(PointerEvent::Type::up, a, {100, 100});
    touch(PointerEvent::Type::up, a + 1, {250, 100});
    clock_->advance(1s);
  }
  ASSERT_TRUE(sentCount(6)) << ::testing::PrintToString(sent(*ffi_));
  settle();
  // The span grows from 50 to 75, a scale of 1.5; the change from 1 is 0.5, sent as 500. Had the
  // second pinch counted on from 1.5, its change would be 0 instead of another 500.
  const std::string s500 = R"(pointer {"k":"touch","v":{"t":"scale","v":500}})";
  const std::string s0 = R"(pointer {"k":"touch","v":{"t":"scale","v":0}})";
  EXPECT_EQ(sent(*ffi_), (Strings{s500, s0, kLeftUp, s500, s0, kLeftUp}));
  // The last scale is still readable after the pinch has ended.
  EXPECT_DOUBLE_EQ(r.lastScale(), 1.5);
}

TEST_F(TouchRegion, ACameraPinchIsSilent) {
  region(true);
  touch(PointerEvent::Type::down, 1, {100, 100});
  touch(PointerEvent::Type::down, 2, {200, 100});
  touch(PointerEvent::Type::move, 2, {250, 100}, {50, 0});
  touch(PointerEvent::Type::up, 1, {100, 100});
  touch(PointerEvent::Type::up, 2, {250, 100});
  clock_->advance(1s);
  settle();
  // A message sent afterwards shows that the core got everything before it.
  [[maybe_unused]] auto marker = bridge().sessionSendPointer(ffi_->sessionId(), QStringLiteral("marker"));
  settle();
  EXPECT_EQ(sent(*ffi_), Strings{"pointer marker"});
}

TEST_F(TouchRegion, ThreeFingerDragsScrollOneStepPerUpdateAtMost) {
  auto& r = region();
  // A touch makes the region's input touch based.
  touch(PointerEvent::Type::down, 1, {100, 100});
  touch(PointerEvent::Type::up, 1, {100, 100});
  clock_->advance(1s);
  ASSERT_TRUE(sentCount(3));
  clear();
  // Calls the region's handler directly, without fingers or a recogniser, so that each update has
  // an exact delta.
  auto& drag = r.customTouchRecognizer().onThreeFingerVerticalDragUpdate;
  const auto update = [&](double dy) { drag({{}, {}, {0, dy}}); };
  // The sum grows by a quarter of dy. Were the remaining 2 kept after this step, the next update
  // would bring it to 2.5 and scroll again; it is dropped, so 0.5 is all there is.
  update(12);   // 3: one step, the sum starts again from 0
  update(2);    // 0.5
  update(-6);   // -1: not below -1
  update(-0.4); // -1.1
  ASSERT_TRUE(sentCount(2));
  settle();
  const std::string id = ffi_->id().toStdString();
  EXPECT_EQ(sent(*ffi_), (Strings{R"(mouse {"id":")" + id + R"(","type":"wheel","y":"1"})",
                                  R"(mouse {"id":")" + id + R"(","type":"wheel","y":"-1"})"}));
}

TEST_F(TouchRegion, MouseAndTrackpadPointersSendNothing) {
  region();
  for (auto kind : {ui::PointerKind::mouse, ui::PointerKind::trackpad}) {
    const int p = kind == ui::PointerKind::mouse ? 1 : 2;
    regions_.back()->dispatchPointerEvent({PointerEvent::Type::down, p, kind, 1, {100, 100}, {100, 100}, {}});
    // Longer than the 500 ms of a long press, so both the hold and the lift after it had their
    // chance to send something.
    clock_->advance(600ms);
    regions_.back()->dispatchPointerEvent({PointerEvent::Type::up, p, kind, 0, {100, 100}, {100, 100}, {}});
    clock_->advance(1s);
  }
  // A scroll sent straight from the input model serves as the marker: it must be the one message
  // that arrived.
  ASSERT_TRUE(run(ffi_->inputModel().scroll(1)));
  EXPECT_EQ(sent(*ffi_).size(), 1u);
}

}  // namespace
