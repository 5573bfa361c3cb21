/*
 * Drives the host's relative mouse mode from App's end of the host channel and checks the movement
 * reported back. Requests go to the host through call; reports return as "onMouseDelta" calls,
 * which Deltas collects, and tests drain events before reading them. The state behind the mode
 * belongs to the host, not to a window: the window that enabled it last gets the reports, and a
 * disable from another window still ends it.
 */
#include <QMouseEvent>
#include <QWindow>

#include "engine/plugins/multi_window_plugin.h"
#include "host_fixture.h"
#include "relative_mouse_state.h"

using crv_test::HostFixture;

namespace {

// Collects the "onMouseDelta" calls that reach one window's App.
struct Deltas {
  std::vector<std::pair<qint64, qint64>> seen;
  void listen(engine::Engine& e) {
    e.messenger().set_handler(engine::ChannelEnd::app, host::HostChannel::kName,
                              [this](const engine::MethodCall& call, engine::ReplyFn reply) {
                                if (call.method == "onMouseDelta") {
                                  const auto m = call.arguments.toMap();
                                  EXPECT_TRUE(engine::is_integer(m.value("dx")));
                                  seen.emplace_back(m.value("dx").toLongLong(), m.value("dy").toLongLong());
                                }
                                // Other methods are answered as well, though not collected, so no
                                // call the host makes here is left without a reply.
                                reply(engine::MethodReply::success());
                              });
  }
};

}  // namespace

TEST_F(HostFixture, MovementAccumulatesFractionsAndReportsWholePoints) {
  Deltas deltas;
  deltas.listen(main_engine());
  ASSERT_EQ(call(main_engine(), "enableNativeRelativeMouseMode").value, QVariant(true));
  auto& state = host->relative_mouse();

  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> moves;
    std::vector<std::pair<qint64, qint64>> reported;
    // The fraction of a point left in each accumulator after the moves.
    double kept_x;
    double kept_y;
  };
  // In the first case 0.6 holds no whole point, so nothing is sent; the second move makes 1.2,
  // which reports 1 and keeps 0.2. Whole points are cut toward zero: -1.25 reports -1 and keeps
  // -0.25, where rounding down would give -2. One whole axis is enough for a report, the other
  // then being sent as 0; with neither whole, no report comes.
  const Case cases[] = {
      {"0.6 twice", {{0.6, 0}, {0.6, 0}}, {{1, 0}}, 0.2, 0},
      {"-0.6 twice", {{-0.6, 0}, {-0.6, 0}}, {{-1, 0}}, -0.2, 0},
      {"no movement", {{0, 0}, {0, 0}}, {}, 0, 0},
      {"both axes", {{2.5, -1.25}}, {{2, -1}}, 0.5, -0.25},
      {"one axis whole", {{0.3, 1.0}}, {{0, 1}}, 0.3, 0},
  };
  for (const auto& c : cases) {
    // A fresh start for every case: disabling clears the accumulators.
    call(main_engine(), "disableNativeRelativeMouseMode");
    call(main_engine(), "enableNativeRelativeMouseMode");
    deltas.seen.clear();
    for (auto [dx, dy] : c.moves) state.handle_movement(dx, dy);
    crv_test::drain_events(std::chrono::milliseconds(20));
    EXPECT_EQ(deltas.seen, c.reported) << c.name;
    // Compared with a tolerance because 0.6 + 0.6 - 1 is not exactly 0.2 in binary floating point.
    EXPECT_NEAR(state.accumulated_dx(), c.kept_x, 1e-9) << c.name;
    EXPECT_NEAR(state.accumulated_dy(), c.kept_y, 1e-9) << c.name;
  }
}

TEST_F(HostFixture, MouseMovesOfAWindowAreReportedAndTheCursorIsPutBack) {
  // The window stays where it is from here on.
  ASSERT_TRUE(crv_test::run_until([this] { return app_started(); }));
  Deltas deltas;
  deltas.listen(main_engine());
  ASSERT_EQ(call(main_engine(), "enableNativeRelativeMouseMode").value, QVariant(true));
  QWindow* window = main_engine().window()->windowHandle();
  ASSERT_TRUE(window);
  // The window's centre in screen coordinates, the point movement is measured from.
  const QPointF anchor = window->mapToGlobal(QPointF(window->width() / 2.0, window->height() / 2.0));
  const QPointF local = window->mapFromGlobal(anchor + QPointF(3, -2));
  // Three points right of the centre and two above it, so the expected delta is (3, -2).
  QMouseEvent move(QEvent::MouseMove, local, anchor + QPointF(3, -2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &move);
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_EQ(deltas.seen, (std::vector<std::pair<qint64, qint64>>{{3, -2}}));
  // The cursor is back at the centre, so the next movement is measured from there again and cannot
  // run into a screen edge.
  EXPECT_EQ(QCursor::pos(), anchor.toPoint());

  // Disabled: movement is no longer reported.
  call(main_engine(), "disableNativeRelativeMouseMode");
  QCoreApplication::sendEvent(window, &move);
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_EQ(deltas.seen.size(), 1u);
}

TEST_F(HostFixture, EnablingFromTwoWindowsKeepsOneMonitorAndReportsToTheSecond) {
  auto* mw = main_engine().plugin<engine::MultiWindowPlugin>();
  engine::Engine* second = mw->engine_for(mw->create_window(R"({"type": 1})"));
  Deltas first_deltas, second_deltas;
  first_deltas.listen(main_engine());
  second_deltas.listen(*second);
  auto& state = host->relative_mouse();

  ASSERT_EQ(call(main_engine(), "enableNativeRelativeMouseMode").value, QVariant(true));
  // Kept to compare identity: enabling from the second window must reuse this very object, as two
  // monitors would report each movement twice.
  const QObject* monitor = state.event_monitor();
  ASSERT_TRUE(monitor);
  ASSERT_EQ(call(*second, "enableNativeRelativeMouseMode").value, QVariant(true));
  EXPECT_EQ(state.event_monitor(), monitor);

  state.handle_movement(4, 0);
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_TRUE(first_deltas.seen.empty());
  EXPECT_EQ(second_deltas.seen, (std::vector<std::pair<qint64, qint64>>{{4, 0}}));

  // One window's disable ends the mode for all.
  EXPECT_EQ(call(main_engine(), "disableNativeRelativeMouseMode").value, QVariant(true));
  EXPECT_FALSE(state.enabled());
  EXPECT_EQ(state.event_monitor(), nullptr);
  // Disabling a mode that is already off also answers true.
  EXPECT_EQ(call(main_engine(), "disableNativeRelativeMouseMode").value, QVariant(true));
}

namespace {
// qInstallMessageHandler takes a plain function, which cannot capture, so the test's log is
// reached through this pointer. While it is null, messages are dropped.
QStringList* g_log = nullptr;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (g_log) g_log->append(message);
}
}  // namespace

TEST_F(HostFixture, AssociationFailuresAreLoggedAndEnablingAnswersFalse) {
  auto& state = host->relative_mouse();
  QStringList log;
  g_log = &log;
  auto previous = qInstallMessageHandler(capture);
  // Shortens the wait before the retry, so the test need not sit out the usual delay.
  state.settings().reassociate_retry_delay = std::chrono::milliseconds(1);

  // The hook returns an error code, 0 for success. Here only dissociating fails, which is the step
  // that enabling needs.
  state.settings().associate = [](bool associated) { return associated ? 0 : 1004; };
  EXPECT_EQ(call(main_engine(), "enableNativeRelativeMouseMode").value, QVariant(false));
  EXPECT_FALSE(state.enabled());
  EXPECT_TRUE(log.contains("[Corvalis] Failed to dissociate mouse from cursor position: 1004"));

  // Re-association fails twice: one retry, then it gives up.
  int attempts = 0;
  // Dissociating now works, so enabling succeeds; each re-association counts one attempt and
  // returns 7.
  state.settings().associate = [&](bool associated) { return associated ? (++attempts, 7) : 0; };
  EXPECT_EQ(call(main_engine(), "enableNativeRelativeMouseMode").value, QVariant(true));
  // The answer is true even though the first re-association failed; the retry runs later, from the
  // event loop.
  EXPECT_EQ(call(main_engine(), "disableNativeRelativeMouseMode").value, QVariant(true));
  ASSERT_TRUE(crv_test::run_until([&] { return attempts == 2; }));
  // Waits well beyond the 1 ms delay, so that a third attempt would show in the count.
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(log.contains("[Corvalis] Failed to re-associate mouse with cursor position: 7, scheduling retry..."));
  EXPECT_TRUE(log.contains("[Corvalis] Retry failed to re-associate mouse: 7. Cursor may remain locked."));

  // The handler goes first and the pointer after it, both before the local log is destroyed.
  qInstallMessageHandler(previous);
  g_log = nullptr;
}
