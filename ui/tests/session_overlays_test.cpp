// The floating views of a session page (stored positions, dragging and
// clamping, the chat window over the blockable overlay), the quality
// monitor and the custom scale controls, against the core library with a
// scripted peer and the window clock moved by hand.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "desktop/session/toolbar/custom_scale_controls.h"
#include "fake_ui_clock.h"
#include "models/canvas_model.h"
#include "models/chat_model.h"
#include "models/quality_monitor_model.h"
#include "session_test_support.h"
#include "widgets/overlay.h"
#include "widgets/overlay_dialog.h"
#include "widgets/quality_monitor.h"

namespace {

using app_test::calls_of;
using session_test::run_task;
using session_test::sid;
using namespace std::chrono_literals;

// Counts the presses that reach the remote screen.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    // Accepting the event keeps Qt from passing the press on to the parent widget, so a counted
    // press ends here.
    e->accept();
  }
};

// A press where the user would click: on the topmost widget at `pos`.
void press_at(QWidget& top, QPoint pos) {
  // childAt() returns null where no visible child covers the point, and the press then goes to the
  // top widget itself. Using the topmost child matters because QTest delivers straight to the
  // widget it is given and would bypass anything lying over it.
  QWidget* target = top.childAt(pos);
  if (!target) target = &top;
  const QPoint local = target->mapFrom(&top, pos);
  QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, local);
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, local);
}

class OverlaysTest : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    // Installed after the base SetUp and before a test builds its widgets, so that their delays
    // run on this clock and pass only when a test calls advance().
    ui::setUiClock(ctx(), clock_);
  }

  // Returns the values written for one local option, in call order, from the recorded calls to the
  // core. The key is argument 0 and the value argument 1. Calls made before the last
  // clear_recorded_calls() are not seen.
  std::vector<std::string> stored(const std::string& key) {
    std::vector<std::string> values;
    for (const auto& call : calls_of("wire_set_local_ui_option")) {
      if (call.args.size() >= 2 && call.args[0] == key) values.push_back(call.args[1]);
    }
    return values;
  }
  std::vector<std::string> scale_writes() {
    std::vector<std::string> values;
    for (const auto& call : calls_of("wire_session_set_ui_option")) {
      // Here the key is argument 1 and the value argument 2, one place later than in the local
      // option call, because a session option call carries one more argument in front.
      if (call.args.size() >= 3 && call.args[1] == "custom_scale_percent") values.push_back(call.args[2]);
    }
    return values;
  }
  void set_local(const QString& key, const QString& value) {
    ASSERT_TRUE(crv_test::await_task(bridge().setLocalUiOption(key, value)));
  }

  // Shared with the context, so advancing it here moves the time that the widgets under test see.
  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
};

// ---- stored positions ----

TEST(DraggableKeyPositionFormat, ShortestRoundTripWithOneDigitAfterThePoint) {
  struct Case {
    QPointF pos;
    const char* text;
  };
  const Case cases[] = {
      {{20, 80}, "20.0,80.0"},
      {{20.5, -3}, "20.5,-3.0"},
      {{0.1, 1234567.25}, "0.1,1234567.25"},
      {{1.0 / 3, 0}, "0.3333333333333333,0.0"},
  };
  // Both directions are checked for each row: the point must give exactly this text, and the text
  // must give the point back. One third needs sixteen digits for that, while whole numbers still
  // keep their \".0\".
  for (const auto& c : cases) {
    EXPECT_EQ(ui::DraggableKeyPosition::format(c.pos).toStdString(), c.text);
    EXPECT_EQ(ui::DraggableKeyPosition::parse(QString::fromLatin1(c.text)), c.pos) << c.text;
  }
}

TEST(DraggableKeyPositionFormat, AnythingButTwoNumbersIsUnset) {
  // The rows cover too many parts, too few parts, a part that is no number and a part left out on
  // either side. Parsing is all or nothing: \"4,\" does not yield a point with x = 4.
  for (const char* text : {"", "1,2,3", "5", "a,4", "4,", ",4"}) {
    EXPECT_EQ(ui::DraggableKeyPosition::parse(QString::fromLatin1(text)), ui::DraggableKeyPosition::kUnset) << text;
  }
}

TEST_F(OverlaysTest, StoredChatPositionIsRestoredAndAMalformedOneIgnored) {
  auto& ffi = started(QStringLiteral("777001"));
  QWidget page;
  page.resize(1000, 700);
  ui::BlockableOverlayState state;
  ui::BlockableOverlay overlay(new QWidget, state, &page);
  overlay.resize(1000, 700);
  state.applyFfi(ffi);
  page.show();

  set_local(QStringLiteral("draggablePositionChat"), QStringLiteral("20.0,80.0"));
  // Writing the option changes only the store; the shared positions see it after load(). The point
  // passed to showChatWindowOverlay() is a fallback, so with a stored 20,80 the 300,300 is not
  // used.
  ui::draggablePositions(ctx()).load(ctx());
  ffi.chatModel().showChatWindowOverlay(QPointF(300, 300));
  ASSERT_NE(ffi.chatModel().chatWindow(), nullptr);
  EXPECT_EQ(ffi.chatModel().chatWindow()->pos(), QPoint(20, 80));
  // The window is taken down before the next load so that the second show builds its place anew
  // from the reloaded position.
  ffi.chatModel().hideChatWindowOverlay();

  set_local(QStringLiteral("draggablePositionChat"), QStringLiteral("20.0,80.0,5.0"));
  ui::draggablePositions(ctx()).load(ctx());
  EXPECT_TRUE(ui::draggablePositions(ctx()).chat.isInvalid());
  ffi.chatModel().showChatWindowOverlay(QPointF(300, 300));
  ASSERT_NE(ffi.chatModel().chatWindow(), nullptr);
  EXPECT_EQ(ffi.chatModel().chatWindow()->pos(), QPoint(300, 300));
}

TEST_F(OverlaysTest, DragsStopAtTheWindowEdgesAndTellTheChatModel) {
  auto& ffi = started(QStringLiteral("777002"));
  ui::draggablePositions(ctx()).load(ctx());
  QWidget window;
  window.resize(1000, 700);
  window.show();
  // Set before the window is built: an already valid shared position wins over the 20,80 given to
  // the constructor, so the first drag starts from 600,100.
  ui::draggablePositions(ctx()).chat.update({600, 100});
  ui::DraggableChatWindow chat(ctx(), {20, 80}, 250, 350, ffi.chatModel(), &window);

  // 600 + 300 would be 900, but a 250 wide window in a 1000 wide parent can start no further right
  // than 750. The shared position, the widget and the chat model must all end up with the clamped
  // value.
  chat.onPanUpdate({300, 0});
  EXPECT_EQ(ui::draggablePositions(ctx()).chat.pos(), QPointF(750, 100));
  EXPECT_EQ(chat.pos(), QPoint(750, 100));
  EXPECT_EQ(ffi.chatModel().chatWindowPosition(), QPointF(750, 100));

  // 750 - 900 and 100 - 500 are both negative, so both coordinates stop at 0.
  chat.onPanUpdate({-900, -500});
  EXPECT_EQ(ui::draggablePositions(ctx()).chat.pos(), QPointF(0, 0));

  // Past the bottom the rebuild also keeps the last 28 pixels free.
  chat.onPanUpdate({10, 5000});
  // The lowest top edge is 700 - 350 - 28 = 322. The x value is simply 0 + 10, since each axis is
  // clamped by itself.
  EXPECT_EQ(ui::draggablePositions(ctx()).chat.pos(), QPointF(10, 322));
}

TEST_F(OverlaysTest, AShrunkWindowPullsTheChatWindowBackInside) {
  auto& ffi = started(QStringLiteral("777003"));
  ui::draggablePositions(ctx()).load(ctx());
  QWidget window;
  window.resize(1400, 1000);
  window.show();
  ui::draggablePositions(ctx()).chat.update({900, 500});
  ui::DraggableChatWindow chat(ctx(), {20, 80}, 250, 350, ffi.chatModel(), &window);
  EXPECT_EQ(chat.pos(), QPoint(900, 500));

  window.resize(800, 600);
  QApplication::processEvents();
  // With the parent now 800 by 600, the limits are 800 - 250 = 550 and 600 - 350 - 28 = 222. The
  // shared position is corrected along with the widget, so the two do not drift apart.
  EXPECT_EQ(ui::draggablePositions(ctx()).chat.pos(), QPointF(550, 222));
  EXPECT_EQ(chat.pos(), QPoint(550, 222));
}

TEST_F(OverlaysTest, ABurstOfDragsIsWrittenOnce500msAfterTheLast) {
  auto& ffi = started(QStringLiteral("777004"));
  ui::draggablePositions(ctx()).load(ctx());
  QWidget window;
  window.resize(1000, 700);
  window.show();
  ui::DraggableChatWindow chat(ctx(), {20, 80}, 250, 350, ffi.chatModel(), &window);
  corvalis_core::test::clear_recorded_calls();

  // Twenty steps of 1 and 0.5 lead from 20,80 to 40,90. The steps are 15 ms apart, well under the
  // 500 ms wait, so each one starts the wait again before it can run out.
  for (int i = 0; i < 20; ++i) {
    chat.onPanUpdate({1, 0.5});
    clock_->advance(15ms);
  }
  // 300 ms of drags; the last was 15 ms ago.
  clock_->advance(484ms);
  EXPECT_TRUE(stored("draggablePositionChat").empty());
  clock_->advance(1ms);
  EXPECT_EQ(stored("draggablePositionChat"), std::vector<std::string>{"40.0,90.0"});

  // The next drag is a new burst with a write of its own.
  chat.onPanUpdate({1, 0});
  clock_->advance(500ms);
  EXPECT_EQ(stored("draggablePositionChat"), (std::vector<std::string>{"40.0,90.0", "41.0,90.0"}));
}

TEST_F(OverlaysTest, KeyboardCheckLiftsTheBoxAndPutsItBack) {
  ui::draggablePositions(ctx()).load(ctx());
  QWidget window;
  window.resize(800, 600);
  window.show();
  auto& position = ui::draggablePositions(ctx()).mobile;
  position.update({100, 400});
  // The box is 200 wide and 45 high, and its height counts in the check below. It works on the
  // shared position object itself, so the test can read the result there.
  ui::Draggable box(position, 200, 45, {}, true, false, nullptr, &window);

  box.setBottomInset(300);  // appears: the top is remembered
  // The box needs 310 + 45 + 400 = 755 pixels but the window has 600, so its top moves to 600 -
  // 310 - 45 = 245, just above the inset. The first call only remembered the top; the move comes
  // with the second.
  box.setBottomInset(310);  // still visible and 600 < 310 + 45 + 400
  EXPECT_EQ(position.pos(), QPointF(100, 245));
  box.setBottomInset(0);  // gone: back where it was
  EXPECT_EQ(position.pos(), QPointF(100, 400));
}

// ---- the blockable overlay ----

TEST_F(OverlaysTest, WhileTheChatWindowIsActiveTheFirstPressOnlyDeactivatesIt) {
  auto& ffi = started(QStringLiteral("777005"));
  ui::draggablePositions(ctx()).load(ctx());
  auto* remote = new PressCounter;
  ui::BlockableOverlayState state;
  ui::BlockableOverlay overlay(remote, state, nullptr);
  overlay.resize(1000, 700);
  state.applyFfi(ffi);
  overlay.show();
  // The session's dialogs go into this overlay.
  EXPECT_EQ(sessionDialogs(ffi).overlayState().state(), &overlay);

  ffi.chatModel().showChatWindowOverlay(QPointF(20, 80));
  auto* chat = qobject_cast<ui::DraggableChatWindow*>(ffi.chatModel().chatWindow());
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(state.middleBlocked.value());
  // The effect is looked up on each call because it may be absent or replaced when the window
  // changes state. No effect counts as fully opaque.
  auto opacity = [&] {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(chat->titleGroup()->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
  };
  EXPECT_EQ(opacity(), 1.0);

  // This point lies outside the chat window. The blocker takes the press, so the remote widget
  // counts nothing, while the chat turns inactive, the blocker lifts and the title group fades to
  // 0.4. Only the second press at the same point gets through.
  press_at(overlay, {600, 500});
  EXPECT_EQ(remote->presses, 0);
  EXPECT_FALSE(ffi.chatModel().isActive.value());
  EXPECT_FALSE(state.middleBlocked.value());
  EXPECT_DOUBLE_EQ(opacity(), 0.4);

  press_at(overlay, {600, 500});
  EXPECT_EQ(remote->presses, 1);

  // A press inside the chat window makes it active and blocks again.
  press_at(overlay, chat->geometry().center());
  EXPECT_TRUE(ffi.chatModel().isActive.value());
  EXPECT_TRUE(state.middleBlocked.value());
  EXPECT_EQ(opacity(), 1.0);
  press_at(overlay, {600, 500});
  // The count stays at 1: being active again, the chat window costs the user one more press before
  // the remote screen can be reached.
  EXPECT_EQ(remote->presses, 1);

  // Closing the window clears the blocker.
  ffi.chatModel().toggleChatOverlay();
  EXPECT_EQ(ffi.chatModel().chatWindow(), nullptr);
  EXPECT_FALSE(state.middleBlocked.value());
  press_at(overlay, {600, 500});
  EXPECT_EQ(remote->presses, 2);
}

TEST_F(OverlaysTest, MiddleBlockedListenersSeeEveryChangeOnly) {
  ui::BlockableOverlayState state;
  std::vector<bool> seen;
  state.addMiddleBlockedListener([&](bool v) { seen.push_back(v); });
  // The state starts out unblocked, so this sets the value it already has and must notify nobody.
  // The same goes for the second true, which leaves two calls out of four setters.
  state.setMiddleBlocked(false);
  state.setMiddleBlocked(true);
  state.setMiddleBlocked(true);
  state.setMiddleBlocked(false);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// ---- quality monitor ----

TEST_F(OverlaysTest, QualityMonitorShowsTheDelayOnlyWhileFramesArrive) {
  auto& ffi = started(QStringLiteral("777006"));
  ASSERT_TRUE(crv_test::await_task(bridge().sessionToggleOption(ffi.sessionId(), QStringLiteral("show-quality-monitor"))));
  struct Case {
    const char* name;
    nlohmann::json event;
    const char* delay;
  };
  // The fps value is itself JSON text inside a string, a map from key to rate. A delay is shown as
  // received only with a rate above zero; a zero or missing rate gives 0ms, and a missing delay
  // gives a dash even with frames arriving.
  const Case cases[] = {
      {"no frames", {{"delay", "35"}, {"fps", R"({"0":0})"}}, "0ms"},
      {"frames", {{"delay", "35"}, {"fps", R"({"0":30})"}}, "35ms"},
      {"no delay", {{"fps", R"({"0":30})"}}, "-ms"},
      {"no fps", {{"delay", "35"}}, "0ms"},
  };
  for (const auto& c : cases) {
    // A new model and monitor for each row, so that a delay or rate from an earlier event cannot
    // fill in for one that the current event leaves out.
    ui::QualityMonitorModel model(ffi.context(), ffi.facts());
    ui::QualityMonitor monitor(model);
    ASSERT_TRUE(run_task(model.checkShowQualityMonitor(ffi.sessionId())));
    model.updateQualityStatus(c.event);
    EXPECT_EQ(monitor.value(QStringLiteral("Delay")).toStdString(), c.delay) << c.name;
  }

  ui::QualityMonitorModel model(ffi.context(), ffi.facts());
  ui::QualityMonitor monitor(model);
  ASSERT_TRUE(run_task(model.checkShowQualityMonitor(ffi.sessionId())));
  // This event has no fps and no chroma, so those two rows must show a bare dash, while the
  // bitrate gets its unit appended to the number.
  model.updateQualityStatus(nlohmann::json{{"speed", "1.2Mb/s"}, {"target_bitrate", "2000"}, {"codec_format", "VP9"}});
  EXPECT_EQ(monitor.value(QStringLiteral("Speed")), QStringLiteral("1.2Mb/s"));
  EXPECT_EQ(monitor.value(QStringLiteral("FPS")), QStringLiteral("-"));
  EXPECT_EQ(monitor.value(QStringLiteral("Target Bitrate")), QStringLiteral("2000kb"));
  EXPECT_EQ(monitor.value(QStringLiteral("Codec")), QStringLiteral("VP9"));
  EXPECT_EQ(monitor.value(QStringLiteral("Chroma")), QStringLiteral("-"));
  EXPECT_EQ(monitor.width(), ui::QualityMonitor::kMaxWidth);
}

TEST_F(OverlaysTest, QualityMonitorTakesNoSpaceWhileOff) {
  auto& ffi = started(QStringLiteral("777007"));
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* monitor = new ui::QualityMonitor(ffi.qualityMonitorModel());
  column->addWidget(monitor);
  page.show();
  // Margins and spacing are zero and the option is still off, so any size found here would come
  // from the monitor itself. Both the hint and the laid out size are checked, as a layout could
  // otherwise reserve room for it.
  EXPECT_EQ(monitor->sizeHint(), QSize(0, 0));
  EXPECT_EQ(monitor->size(), QSize(0, 0));

  ASSERT_TRUE(crv_test::await_task(bridge().sessionToggleOption(ffi.sessionId(), QStringLiteral("show-quality-monitor"))));
  ASSERT_TRUE(run_task(ffi.qualityMonitorModel().checkShowQualityMonitor(ffi.sessionId())));
  EXPECT_EQ(monitor->sizeHint().width(), ui::QualityMonitor::kMaxWidth);
  EXPECT_GT(monitor->sizeHint().height(), 6 * 12);
}

// ---- custom scale ----

TEST(CustomScaleMapping, SliderPositionsGiveTheseScales) {
  using C = ui::CustomScaleControls;
  struct Case {
    double pos;
    int percent;
  };
  // Two straight lines meet at one third: 5 to 100 below it, 100 to 1000 above. So 0.5 gives 100 +
  // (0.5 - 1/3) * 1350 = 325, and 1/6 gives 52.5, rounded to 53. Positions outside 0 to 1 are
  // clamped, and NaN falls to the minimum of 5.
  const Case cases[] = {{0.3364, 100}, {0.34, 109}, {0.5, 325}, {1.0 / 6, 53}, {0, 5},
                        {1, 1000},     {-0.2, 5},   {1.5, 1000}, {std::nan(""), 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(C::mapPosToPercent(C::snapNormalizedPos(c.pos)), c.percent) << c.pos;
  }
  // Close to one third the position snaps, so that exactly 100 percent is easy to hit; unsnapped,
  // 0.3364 would give 104. At 0.34 the distance is already too large and the value passes through
  // unchanged.
  EXPECT_EQ(C::snapNormalizedPos(0.3364), 1.0 / 3);
  EXPECT_EQ(C::snapNormalizedPos(0.34), 0.34);
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(100), 1.0 / 3);
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(550), 2.0 / 3);
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(1000), 1);
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(2), 0);
  // Going to a position and back must return the same percentage, also on both sides of the bend
  // at 100, or a shown value could change without the user moving the slider.
  for (int p : {5, 53, 99, 100, 101, 325, 999, 1000}) EXPECT_EQ(C::mapPosToPercent(C::mapPercentToPos(p)), p);
}

TEST_F(OverlaysTest, CustomScaleStartsFromTheStoredPercentage) {
  auto& ffi = started(QStringLiteral("777008"));
  struct Case {
    const char* stored;
    int percent;
  };
  // Text that is no number falls back to 100, and a number above the range is cut to 1000 rather
  // than thrown away.
  for (const Case c : {Case{"250", 250}, Case{"abc", 100}, Case{"4000", 1000}}) {
    ASSERT_TRUE(crv_test::await_task(
        bridge().sessionSetUiOption(ffi.sessionId(), QStringLiteral("custom_scale_percent"), QString::fromLatin1(c.stored))));
    ui::CustomScaleControls controls(ffi, {});
    // The slider starts at 0 and moves once the stored value is read.
    ASSERT_TRUE(crv_test::run_until([&] { return controls.scalePos() != 0; })) << c.stored;
    EXPECT_EQ(controls.scaleValue(), c.percent);
    EXPECT_DOUBLE_EQ(controls.scalePos(), ui::CustomScaleControls::mapPercentToPos(c.percent));
    EXPECT_EQ(controls.valueLabel()->text(), QString::number(c.percent) + QLatin1Char('%'));
  }
}

TEST_F(OverlaysTest, NudgingPast1000KeepsItAndAppliesNothingNew) {
  auto& ffi = started(QStringLiteral("777009"));
  ASSERT_TRUE(crv_test::await_task(
      bridge().sessionSetUiOption(ffi.sessionId(), QStringLiteral("custom_scale_percent"), QStringLiteral("1000"))));
  std::vector<int> changed;
  ui::CustomScaleControls controls(ffi, [&](int p) { changed.push_back(p); });
  // Waits until the stored 1000 has been read. A click before that would start from another value
  // and would not test the upper limit.
  ASSERT_TRUE(crv_test::run_until([&] { return controls.scaleValue() == 1000; }));
  corvalis_core::test::clear_recorded_calls();

  controls.increaseButton()->click();
  EXPECT_EQ(controls.scaleValue(), 1000);
  // The callback is still told 1000 although the value did not change. Only the write to the core
  // is left out, which the last check of this test proves.
  EXPECT_EQ(changed, std::vector<int>{1000});
  clock_->advance(100ms);
  controls.nudgeScale(1);
  controls.nudgeScale(1);
  EXPECT_EQ(changed, (std::vector<int>{1000, 1000, 1000}));
  // Lets the full delay pass after the last nudge, so a write wrongly planned by the presses would
  // come out here and show up before the 999.
  clock_->advance(300ms);

  // One step down is applied; by then the three presses have written nothing.
  controls.decreaseButton()->click();
  clock_->advance(300ms);
  ASSERT_TRUE(crv_test::run_until([&] { return !scale_writes().empty(); }));
  EXPECT_EQ(scale_writes(), std::vector<std::string>{"999"});
}

TEST_F(OverlaysTest, FastSliderMovesApplyTheLastValueOnce300msAfterTheyStop) {
  auto& ffi = started(QStringLiteral("777010"));
  // Starts from a style other than custom, so the check at the end can show that applying a scale
  // also switches the style.
  ASSERT_TRUE(crv_test::await_task(bridge().sessionSetViewStyle(ffi.sessionId(), QStringLiteral("adaptive"))));
  std::vector<int> changed;
  ui::CustomScaleControls controls(ffi, [&](int p) { changed.push_back(p); });
  crv_test::drain_events(20ms);
  corvalis_core::test::clear_recorded_calls();

  // From 400 to 800 in steps of 20 makes 21 moves. They come 50 ms apart, inside the 300 ms wait,
  // so none of the values on the way is applied.
  for (int v = 400; v <= 800; v += 20) {
    controls.slider()->setValue(v);
    clock_->advance(50ms);
  }
  const int last = ui::CustomScaleControls::mapPosToPercent(800.0 / ui::CustomScaleControls::kSliderDivisions);
  EXPECT_EQ(controls.scaleValue(), last);
  // The loop left 50 ms after the last move, so this reaches 299 ms. Draining events gives a write
  // that came too early the chance to be recorded before the check.
  clock_->advance(249ms);
  crv_test::drain_events(20ms);
  EXPECT_TRUE(scale_writes().empty());
  clock_->advance(1ms);
  // The callback runs once per move, 21 times, and once more when the delayed change has been
  // applied. Waiting for the 22nd call therefore also waits for the write.
  ASSERT_TRUE(crv_test::run_until([&] { return changed.size() == 21 + 1; }));
  EXPECT_EQ(changed.back(), last);
  EXPECT_EQ(scale_writes(), std::vector<std::string>{std::to_string(last)});

  auto stored = crv_test::await_task(bridge().sessionGetUiOption(ffi.sessionId()));
  // The awaited result is nested, and each layer is tested before the next one is opened. ASSERT
  // stops the test here, as the triple dereference below would otherwise read an empty value.
  ASSERT_TRUE(stored && *stored && **stored);
  EXPECT_EQ(***stored, QString::number(last));
  auto style = crv_test::await_task(bridge().sessionGetViewStyle(ffi.sessionId()));
  ASSERT_TRUE(style && *style && **style);
  EXPECT_EQ(***style, QStringLiteral("custom"));
  // The canvas reads the new style and scale from the core through round trips of its own,
  // which a loaded machine may answer after the ones above.
  const double expected = last / 100.0 / ffi.canvasModel().devicePixelRatio();
  // The result of the wait is not checked, because the comparison after it fails with both numbers
  // shown if the time runs out.
  crv_test::run_until([&] { return std::abs(ffi.canvasModel().scale() - expected) < 1e-9; });
  EXPECT_DOUBLE_EQ(ffi.canvasModel().scale(), expected);
}

TEST_F(OverlaysTest, ClosingWithin300msDropsTheChange) {
  auto& ffi = started(QStringLiteral("777011"));
  auto controls = std::make_unique<ui::MobileCustomScaleControls>(ffi);
  crv_test::drain_events(20ms);
  corvalis_core::test::clear_recorded_calls();
  controls->onSliderChanged(0.5);
  clock_->advance(200ms);
  // Destroys the control 200 ms into the 300 ms wait, with the change still pending. The clock
  // then moves well past the deadline, so a timer that outlived its control would fire now.
  controls.reset();
  clock_->advance(300ms);

  // A later control's change is the only write.
  ui::MobileCustomScaleControls later(ffi);
  // Lets the new control read its scale before the nudge. It finds 100, as the dropped change
  // stored nothing, so the nudge by 5 gives 105; had the first change been kept, the list would
  // hold one more entry.
  crv_test::drain_events(20ms);
  later.nudgeScale(5);
  clock_->advance(300ms);
  ASSERT_TRUE(crv_test::run_until([&] { return !scale_writes().empty(); }));
  EXPECT_EQ(scale_writes(), std::vector<std::string>{"105"});
}

}  // namespace
