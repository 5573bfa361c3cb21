// The frame path: the core's simulated peer streams frames into a session
// view hosted offscreen in a plain window, at 1920x1080 and 3840x2160. Prints
// frames per second, the time from the core's frame notice to the UI's
// release (p50/p99), the UI thread's CPU time per frame, pixel copies per
// frame and the resident memory, beside a baseline measured in the same run:
// one memcpy of a frame plus one QPainter::drawImage of it, pixel for pixel
// and scaled to 1600x900.
//
// Usage: bench_frames [frames at 1920x1080 (10000)] [frames at 3840x2160 (2000)]

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/window_context.h"
#include "corvalis_core/test_interface.h"
#include "desktop/pages/remote_image_paint.h"
#include "engine/engine.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "ui_bench_support.h"

namespace {

using bench_support::run_task;
using bench_support::spin_until;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Milliseconds per call of one memcpy of the frame plus one drawImage.
struct Baseline {
  double memcpy_ms;
  double draw_1to1_ms;
  double draw_scaled_ms;
};

Baseline measure_baseline(int w, int h) {
  std::vector<uint8_t> source(static_cast<std::size_t>(w) * h * 4, 0x5a);
  QImage frame(w, h, QImage::Format_RGB32);
  QImage target_1to1(w, h, QImage::Format_RGB32);
  QImage target_scaled(1600, 900, QImage::Format_RGB32);
  const int rounds = w > 2000 ? 40 : 120;
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < rounds; ++i) std::memcpy(frame.bits(), source.data(), source.size());
  const double memcpy_ms = t.nsecsElapsed() / 1e6 / rounds;
  t.restart();
  for (int i = 0; i < rounds; ++i) {
    QPainter p(&target_1to1);
    p.drawImage(QPointF(0, 0), frame);
  }
  const double draw_1to1_ms = t.nsecsElapsed() / 1e6 / rounds;
  t.restart();
  for (int i = 0; i < rounds; ++i) {
    QPainter p(&target_scaled);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, 1600, 900), frame);
  }
  const double draw_scaled_ms = t.nsecsElapsed() / 1e6 / rounds;
  return {memcpy_ms, draw_1to1_ms, draw_scaled_ms};
}

struct RunResult {
  double fps;
  double painted_fps;
  double p50_ms;
  double p99_ms;
  double ui_cpu_ms;
  double copies;
  long rss_early_kib;
  long rss_end_kib;
};

// One session of `frames` frames at w x h into a view of `view` size.
RunResult run_session(engine::Engine& engine, int w, int h, QSize view, const QString& style, int frames,
                      int index) {
  auto& settings = corvalis_core::test::simulated_peer_settings();
  settings.width = w;
  settings.height = h;
  settings.frame_interval = std::chrono::microseconds(1);
  ui::WindowContext& ctx = ui::window_context(engine);
  auto ffi = std::make_unique<ui::FFI>(ctx);
  const QString peer = QStringLiteral("bench-peer-%1").arg(index);
  ffi->start(peer);
  spin_until([&] { return ffi->ffiModel().peerInfo().infoReceived.value(); }, std::chrono::seconds(30));
  run_task([](ui::CorvalisImpl& b, QUuid id, QString s) -> QCoro::Task<void> {
    co_await b.sessionSetViewStyle(id, s);
  }(**ui::bind(ctx), ffi->sessionId(), style));
  auto* paint = new ui::ImagePaint(*ffi);
  engine.window()->set_content(paint);
  engine.window()->resize(view);
  engine.window()->show();
  // Warm-up: the first frames set the canvas up.
  spin_until([&] { return ffi->imageModel().pixelCopies() >= 20; }, std::chrono::seconds(60));
  run_task(ffi->canvasModel().updateViewStyle());
  corvalis_core::test::take_frame_latencies();
  corvalis_core::test::set_frame_latency_recording(true);

  const uint64_t copies0 = ffi->imageModel().pixelCopies();
  const uint64_t painted0 = paint->paintedFrames();
  const double cpu0 = thread_cpu_seconds();
  long rss_early = -1;
  QElapsedTimer wall;
  wall.start();
  spin_until(
      [&] {
        const uint64_t done = ffi->imageModel().pixelCopies() - copies0;
        if (rss_early < 0 && done >= static_cast<uint64_t>(frames / 10)) rss_early = rss_kib();
        return done >= static_cast<uint64_t>(frames);
      },
      std::chrono::seconds(1200));
  const double seconds = wall.nsecsElapsed() / 1e9;
  const double cpu = thread_cpu_seconds() - cpu0;
  corvalis_core::test::set_frame_latency_recording(false);
  auto latencies = corvalis_core::test::take_frame_latencies();
  const uint64_t copied = ffi->imageModel().pixelCopies() - copies0;
  const uint64_t painted = paint->paintedFrames() - painted0;
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double q) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))].count() / 1e6;
  };
  RunResult r{copied / seconds, painted / seconds, pct(0.50), pct(0.99), cpu * 1000 / copied,
              static_cast<double>(copied) / static_cast<double>(std::max<uint64_t>(latencies.size(), 1)),
              rss_early, rss_kib()};
  engine.window()->set_content(nullptr);
  run_task(ffi->close());
  QCoreApplication::processEvents();
  return r;
}

void report(const char* name, int w, int h, const RunResult& r, double baseline_ms) {
  std::printf("%-28s %4dx%-4d fps %7.1f (painted %6.1f)  notice->nextRgba p50 %6.2f ms p99 %6.2f ms  "
              "UI CPU/frame %6.2f ms  copies/frame %.2f  RSS %ld -> %ld KiB  UI/baseline %.2f\n",
              name, w, h, r.fps, r.painted_fps, r.p50_ms, r.p99_ms, r.ui_cpu_ms, r.copies, r.rss_early_kib,
              r.rss_end_kib, r.ui_cpu_ms / baseline_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames_hd = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int frames_4k = argc > 2 ? std::atoi(argv[2]) : 2000;
  bench_support::OffscreenUi ui(argc, argv);
  engine::Engine& engine = ui.engine();

  struct Case {
    int w, h;
    int frames;
  } const cases[] = {{1920, 1080, frames_hd}, {3840, 2160, frames_4k}};
  int index = 0;
  for (const auto& c : cases) {
    const Baseline base = measure_baseline(c.w, c.h);
    std::printf("baseline %dx%d: memcpy %.2f ms, drawImage 1:1 %.2f ms, drawImage to 1600x900 %.2f ms\n", c.w, c.h,
                base.memcpy_ms, base.draw_1to1_ms, base.draw_scaled_ms);
    const RunResult scaled =
        run_session(engine, c.w, c.h, QSize(1602, 931), QStringLiteral("adaptive"), c.frames, ++index);
    report("adaptive (to 1600x900)", c.w, c.h, scaled, base.memcpy_ms + base.draw_scaled_ms);
    const RunResult original =
        run_session(engine, c.w, c.h, QSize(c.w + 2, c.h + 31), QStringLiteral("original"), c.frames / 4, ++index);
    report("original (1:1)", c.w, c.h, original, base.memcpy_ms + base.draw_1to1_ms);
  }
  corvalis_core::test::close_all_sessions();
  return 0;
}
