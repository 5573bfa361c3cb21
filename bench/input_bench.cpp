// The input handlers of a session view: pointer moves and key presses given
// to the raw input regions offscreen, each ending in its call to the core
// library (its simulated peer). Prints the mean and p99 microseconds per
// event, the time to drain the core's replies included in the mean.
//
// Usage: bench_input [events per kind (20000)]

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "corvalis_core/test_interface.h"
#include "engine/engine.h"
#include "ground/window_context.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/key_source.h"
#include "models/model.h"
#include "models/state_model.h"
#include "ui_bench_support.h"
#include "widgets/remote_input.h"

namespace {

using bench_support::run_task;
using Clock = std::chrono::steady_clock;

struct Figures {
  double mean_us;
  double p99_us;
};

// `send(i)` delivers event i; replies are drained every 500 events.
template <class Send>
Figures measure(int events, Send send) {
  std::vector<double> each;
  each.reserve(events);
  const auto start = Clock::now();
  for (int i = 0; i < events; ++i) {
    const auto t0 = Clock::now();
    send(i);
    each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (i % 500 == 499) QCoreApplication::processEvents();
  }
  corvalis_core::test::wait_for_replies();
  QCoreApplication::processEvents();
  const double total = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::sort(each.begin(), each.end());
  return {total / events, each[static_cast<std::size_t>(events * 0.99)]};
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  bench_support::OffscreenUi ui(argc, argv);
  ui::WindowContext& ctx = ui.ctx();

  auto ffi = std::make_unique<ui::FFI>(ctx);
  ffi->start(QStringLiteral("bench-input"));
  ffi->ffiModel().lastDisplaysRect = QRectF(0, 0, 1920, 1080);
  ffi->canvasModel().setSize(QSizeF(1920, 1080));
  run_task(ui::stateGlobal(ctx).setInputSource(ffi->sessionId(), QStringLiteral("Input source 2")));
  ctx.state<ui::KeyboardLockSource>().read = [] { return 0; };

  QWidget window;
  window.resize(1922, 1110);
  auto* region = new ui::RawPointerMouseRegion(ffi->inputModel(), ffi->ffiModel(), new QWidget());
  auto* scope = new ui::RawKeyFocusScope(ffi->inputModel(), region, &window);
  scope->setGeometry(0, 0, 1922, 1110);
  window.show();

  const Figures move = measure(events, [&](int i) {
    const QPointF at(100 + i % 1500, 100 + (i / 7) % 900);
    QMouseEvent e(QEvent::MouseMove, at, region->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(region, &e);
  });
  const Figures key = measure(events, [&](int i) {
    const bool press = i % 2 == 0;
    QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 30 + 8, 0, 0,
                press ? QStringLiteral("a") : QString());
    QCoreApplication::sendEvent(scope, &e);
  });

  // The measured events were sent, not stopped at a gate: ten more, recorded.
  corvalis_core::test::set_call_recording(true);
  corvalis_core::test::clear_recorded_calls();
  for (int i = 0; i < 10; ++i) {
    const QPointF at(200 + i, 200);
    QMouseEvent e(QEvent::MouseMove, at, region->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(region, &e);
  }
  corvalis_core::test::wait_for_replies();
  std::size_t sent = 0;
  for (const auto& call : corvalis_core::test::recorded_calls()) sent += call.symbol == "wire_session_send_mouse";
  corvalis_core::test::set_call_recording(false);

  std::printf("input handler per event, core call included (target <= 50 us)\n");
  std::printf("  pointer move: mean %.2f us, p99 %.2f us (%d events)\n", move.mean_us, move.p99_us, events);
  std::printf("  key event:    mean %.2f us, p99 %.2f us (%d events)\n", key.mean_us, key.p99_us, events);
  std::printf("  check: %zu of 10 further moves reached the core\n", sent);
  ffi.reset();
  corvalis_core::test::close_all_sessions();
  return 0;
}
