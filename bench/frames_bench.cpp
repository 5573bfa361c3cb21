// The frame path: the core's simulated peer streams frames into a session
// view hosted offscreen in a plain window with the window's texture renderer,
// as the application hosts it, one view per session, deleted before the next
// session starts. Two pictures: the peer's test picture, in which only a
// small square moves (the usual desktop: a little changes each frame), and
// the same picture with every row changing each frame (the worst case, which
// must cost no more than copying and drawing the whole frame).
//
// Throughput, the peer as fast as the UI takes its frames, at 1280x720,
// 1920x1080 and 3840x2160: frames per second copied and shown (painted), the
// time from the core's frame notice to the UI's release (p50/p99), the whole
// process's CPU time and the GUI thread's per shown frame, pixel copies per
// frame and the resident memory, beside a baseline measured in the same run,
// also in CPU time: one memcpy of a frame plus one QPainter::drawImage of it
// into an image of the view's picture size, pixel for pixel and scaled to
// 1600x900.
//
// Pace, the peer at 30 frames a second in a 1300x740 window (both pictures)
// and at 60 in a 1602x931 one: the distinct frames the view painted per
// second, beside the peer's pace, and the GUI thread's CPU time per painted
// frame, the figure a system monitor shows for a viewer showing the picture;
// after them the floor of that figure on this machine: one read of a frame and
// one compare of two, out of the caches.
//
// Usage: bench_frames [frames at 1920x1080 (4000), other sizes in inverse
// proportion to their pixels] [seconds per pace (10)]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "corvalis_core/test_interface.h"
#include "desktop/session/remote_image_paint.h"
#include "engine/engine.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "process_cpu.h"
#include "ui_bench_support.h"

namespace {

using bench_support::run_task;
using bench_support::spin_until;

// Every thread of the process: Qt may scale on helper threads, and the
// core's peer makes its frames on its own.
using bench_support::process_cpu_seconds;
using bench_support::thread_cpu_seconds;

enum class Picture { square, whole };
const char* picture_name(Picture p) { return p == Picture::square ? "moving square" : "whole change"; }

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Process CPU milliseconds per frame of one memcpy of the frame plus one
// drawImage of it into a target of `picture` size (scaled and smoothed when
// the sizes differ).
double measure_baseline(int w, int h, QSize picture) {
  std::vector<uint8_t> source(static_cast<std::size_t>(w) * h * 4, 0x5a);
  QImage frame(w, h, QImage::Format_RGB32);
  QImage target(picture, QImage::Format_RGB32);
  const bool scaled = picture != QSize(w, h);
  const int rounds = w > 2000 ? 60 : 200;
  const double cpu0 = process_cpu_seconds();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(frame.bits(), source.data(), source.size());
    QPainter p(&target);
    if (scaled) {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(QPointF(0, 0), QSizeF(picture)), frame);
    } else {
      p.drawImage(QPointF(0, 0), frame);
    }
  }
  return (process_cpu_seconds() - cpu0) * 1000 / rounds;
}

// The floor under the pace lines, in the calling thread's CPU milliseconds: one read of a whole
// w x h frame, and one row-by-row compare of two, each out of the caches as the frame path finds
// them (the core's frame and the kept image are read once a frame and are larger than the
// caches, which other work empties in between). A frame path that must find what changed in a
// whole frame costs at least the compare on a frame that changed nothing.
struct ReadFloor {
  double read_ms;
  double compare_ms;
};

ReadFloor measure_read_floor(int w, int h) {
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  std::vector<uint8_t> frame(row * h), kept(row * h);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = kept[i] = static_cast<uint8_t>(i * 31);
  std::vector<uint64_t> evict((std::size_t{64} << 20) / sizeof(uint64_t), 1);
  uint64_t sink = 0;
  auto empty_caches = [&] {
    for (std::size_t i = 0; i < evict.size(); i += 8) evict[i] += sink;
  };
  const int rounds = 40;
  double read = 0, compare = 0;
  for (int i = 0; i < rounds; ++i) {
    empty_caches();
    double t0 = thread_cpu_seconds();
    uint64_t sum = 0;
    for (std::size_t at = 0; at + 8 <= frame.size(); at += 8) {
      uint64_t word;
      std::memcpy(&word, frame.data() + at, 8);
      sum ^= word;
    }
    sink += sum;
    read += thread_cpu_seconds() - t0;
    empty_caches();
    t0 = thread_cpu_seconds();
    for (int y = 0; y < h; ++y) sink += std::memcmp(frame.data() + y * row, kept.data() + y * row, row) != 0;
    compare += thread_cpu_seconds() - t0;
  }
  if (sink == 42) std::puts("");
  return {read * 1000 / rounds, compare * 1000 / rounds};
}

// Runs the application's event loop (as the application does, not a polling
// loop) until `done` holds, checking after every frame the view takes.
template <class Pred>
void run_loop_until(ui::FFI& ffi, Pred done, std::chrono::seconds limit) {
  QEventLoop loop;
  auto check = [&] {
    if (done()) loop.quit();
  };
  QObject::connect(&ffi.imageModel(), &ui::ImageModel::changed, &loop, check, Qt::QueuedConnection);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
}

struct Session {
  std::unique_ptr<ui::FFI> ffi;
  ui::ImagePaint* paint = nullptr;
};

Session open_session(engine::Engine& engine, int w, int h, std::chrono::microseconds interval, QSize view,
                     const QString& style, int index, Picture picture) {
  auto& settings = corvalis_core::test::simulated_peer_settings();
  settings.width = w;
  settings.height = h;
  settings.frame_interval = interval;
  settings.whole_picture_changes = picture == Picture::whole;
  ui::WindowContext& ctx = ui::window_context(engine);
  Session s{std::make_unique<ui::FFI>(ctx), nullptr};
  s.ffi->start(QStringLiteral("bench-peer-%1").arg(index));
  spin_until([&] { return s.ffi->ffiModel().peerInfo().infoReceived.value(); }, std::chrono::seconds(30));
  run_task([](ui::CorvalisImpl& b, QUuid id, QString st) -> QCoro::Task<void> {
    co_await b.sessionSetViewStyle(id, st);
  }(**ui::bind(ctx), s.ffi->sessionId(), style));
  s.paint = new ui::ImagePaint(*s.ffi);
  engine.window()->set_content(s.paint);
  engine.window()->resize(view);
  engine.window()->show();
  // Warm-up: the first frames set the canvas up.
  spin_until([&] { return s.ffi->imageModel().pixelCopies() >= 20; }, std::chrono::seconds(60));
  run_task(s.ffi->canvasModel().updateViewStyle());
  return s;
}

void close_session(engine::Engine& engine, Session& s) {
  // The view goes now: a view left to a later turn of a loop that never
  // comes would share the window with the next session's.
  engine.window()->set_content(nullptr);
  delete s.paint;
  s.paint = nullptr;
  run_task(s.ffi->close());
  QCoreApplication::processEvents();
  s.ffi.reset();
}

struct RunResult {
  double fps;
  double shown_fps;
  double p50_ms;
  double p99_ms;
  double cpu_ms;
  double gui_ms;  // the GUI thread's share
  double copies;
  long rss_early_kib;
  long rss_end_kib;
  QSize picture;
  QSize view;  // the view as laid out, which the window system may have made smaller than asked
};

// One session of `frames` frames at w x h, the peer as fast as the view.
RunResult run_throughput(engine::Engine& engine, int w, int h, QSize view, const QString& style, int frames,
                         int index, Picture picture) {
  Session s = open_session(engine, w, h, std::chrono::microseconds(1), view, style, index, picture);
  ui::FFI& ffi = *s.ffi;
  corvalis_core::test::take_frame_latencies();
  corvalis_core::test::set_frame_latency_recording(true);

  const uint64_t copies0 = ffi.imageModel().pixelCopies();
  const uint64_t shown0 = s.paint->shownFrames();
  const double cpu0 = process_cpu_seconds();
  const double gui0 = thread_cpu_seconds();
  long rss_early = -1;
  QElapsedTimer wall;
  wall.start();
  run_loop_until(
      ffi,
      [&] {
        const uint64_t done = ffi.imageModel().pixelCopies() - copies0;
        if (rss_early < 0 && done >= static_cast<uint64_t>(frames / 10)) rss_early = rss_kib();
        return done >= static_cast<uint64_t>(frames);
      },
      std::chrono::seconds(1200));
  const double seconds = wall.nsecsElapsed() / 1e9;
  const double cpu = process_cpu_seconds() - cpu0;
  const double gui = thread_cpu_seconds() - gui0;
  corvalis_core::test::set_frame_latency_recording(false);
  auto latencies = corvalis_core::test::take_frame_latencies();
  const uint64_t copied = ffi.imageModel().pixelCopies() - copies0;
  const uint64_t shown = s.paint->shownFrames() - shown0;
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double q) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))].count() / 1e6;
  };
  const double sc = ffi.canvasModel().scale();
  RunResult r{copied / seconds,
              shown / seconds,
              pct(0.50),
              pct(0.99),
              cpu * 1000 / std::max<uint64_t>(shown, 1),
              gui * 1000 / std::max<uint64_t>(shown, 1),
              static_cast<double>(copied) / static_cast<double>(std::max<uint64_t>(latencies.size(), 1)),
              rss_early,
              rss_kib(),
              QSize(static_cast<int>(std::lround(w * sc)), static_cast<int>(std::lround(h * sc))),
              s.paint->size()};
  close_session(engine, s);
  return r;
}

void report(const char* name, Picture picture, int w, int h, const RunResult& r, double baseline_ms) {
  std::printf("%-15s %-13s %4dx%-4d -> %4dx%-4d in a %dx%d view  fps %7.1f (shown %7.1f)  notice->nextRgba p50 %5.2f ms "
              "p99 %6.2f ms  copies/frame %.2f  RSS %ld -> %ld KiB\n"
              "%-29s CPU per shown frame: process %6.3f ms, GUI thread %6.3f ms; baseline (memcpy + draw) %6.3f ms: "
              "%.2fx (GUI thread %.2fx)\n",
              name, picture_name(picture), w, h, r.picture.width(), r.picture.height(), r.view.width(), r.view.height(),
              r.fps, r.shown_fps, r.p50_ms, r.p99_ms, r.copies, r.rss_early_kib, r.rss_end_kib, "", r.cpu_ms, r.gui_ms,
              baseline_ms, r.cpu_ms / baseline_ms, r.gui_ms / baseline_ms);
}

// Distinct frames painted per second with the peer at `pace` frames a second,
// and the CPU time per painted frame.
void run_pace(engine::Engine& engine, int pace, QSize window, Picture picture, int seconds, int index) {
  const auto interval = std::chrono::microseconds(1000000 / pace);
  Session s = open_session(engine, 1920, 1080, interval, window, QStringLiteral("adaptive"), index, picture);
  const uint64_t copies0 = s.ffi->imageModel().pixelCopies();
  const uint64_t shown0 = s.paint->shownFrames();
  const uint64_t painted0 = s.paint->paintedFrames();
  const double cpu0 = process_cpu_seconds();
  const double gui0 = thread_cpu_seconds();
  QElapsedTimer wall;
  wall.start();
  QEventLoop loop;
  QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
  loop.exec();
  const double elapsed = wall.nsecsElapsed() / 1e9;
  const double cpu = process_cpu_seconds() - cpu0;
  const double gui = thread_cpu_seconds() - gui0;
  const uint64_t painted = s.paint->paintedFrames() - painted0;
  const double made = (s.ffi->imageModel().pixelCopies() - copies0) / elapsed;
  const double shown = (s.paint->shownFrames() - shown0) / elapsed;
  const double paints = painted / elapsed;
  const double per = 1000.0 / static_cast<double>(std::max<uint64_t>(painted, 1));
  std::printf("peer at %2d fps, %-13s 1920x1080 in a %dx%d window: frames taken %5.1f/s, distinct frames shown %5.1f/s "
              "(%.3f of the pace), paints %5.1f/s; CPU per painted frame: GUI thread %6.3f ms, process %6.3f ms\n",
              pace, picture_name(picture), window.width(), window.height(), made, shown, shown / pace, paints, gui * per,
              cpu * per);
  close_session(engine, s);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames_hd = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int pace_seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  bench_support::OffscreenUi ui(argc, argv);
  engine::Engine& engine = ui.engine();
  // As every window of the application has it: the shown display gets a texture.
  engine.registrar_for(QStringLiteral("TextureRendererPlugin"))
      .add_plugin(std::make_unique<engine::TextureRendererPlugin>());

  int index = 0;
  for (Picture picture : {Picture::square, Picture::whole}) {
    run_pace(engine, 30, QSize(1300, 740), picture, pace_seconds, ++index);
  }
  run_pace(engine, 60, QSize(1602, 931), Picture::square, pace_seconds, ++index);
  const ReadFloor floor = measure_read_floor(1920, 1080);
  std::printf("floor at 1920x1080, out of the caches: one read of a frame %6.3f ms, one compare of two frames "
              "%6.3f ms (the calling thread's CPU)\n",
              floor.read_ms, floor.compare_ms);

  struct Case {
    int w, h;
  } const cases[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
  for (const auto& c : cases) {
    const int frames = std::max(40, static_cast<int>(static_cast<double>(frames_hd) * 1920 * 1080 / (c.w * c.h)));
    // One view size per case: the picture fills the view's image area.
    const double scaled_baseline = measure_baseline(c.w, c.h, QSize(1600, 900));
    const double original_baseline = measure_baseline(c.w, c.h, QSize(c.w, c.h));
    for (Picture picture : {Picture::square, Picture::whole}) {
      const RunResult scaled =
          run_throughput(engine, c.w, c.h, QSize(1602, 931), QStringLiteral("adaptive"), frames, ++index, picture);
      report("adaptive", picture, c.w, c.h, scaled, scaled_baseline);
    }
    for (Picture picture : {Picture::square, Picture::whole}) {
      const RunResult original = run_throughput(engine, c.w, c.h, QSize(c.w + 2, c.h + 31),
                                                QStringLiteral("original"), frames / 4, ++index, picture);
      report("original (1:1)", picture, c.w, c.h, original, original_baseline);
    }
  }
  corvalis_core::test::close_all_sessions();
  return 0;
}
