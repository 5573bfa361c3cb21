#pragma once
// Set-up shared by the benchmarks that drive the UI offscreen: a temporary
// HOME, the offscreen platform, one window engine whose platform layer has
// started, and waiting on the event loop.
#include <QApplication>
#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <chrono>

#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "ground/window_context.h"
#include "test_support/temp_dir.h"

namespace bench_support {

template <class Pred>
bool spin_until(Pred done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs the event loop until the task is done (30 s at the most).
inline void run_task(QCoro::Task<void> task) {
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    co_await task;
    done = true;
  };
  auto started = runner();
  spin_until([&] { return done; }, std::chrono::seconds(30));
}

class OffscreenUi {
 public:
  OffscreenUi(int& argc, char** argv)
      : home_env_("HOME", home_.path().string()),
        platform_("QT_QPA_PLATFORM", "offscreen"),
        app_(argc, argv),
        engine_(0, 0, {}),
        ctx_(ui::window_context(engine_)) {
    run_task(ui::platformFFI(ctx_).init(QStringLiteral("main")));
  }
  engine::Engine& engine() { return engine_; }
  ui::WindowContext& ctx() { return ctx_; }

 private:
  test_support::TempDir home_;
  test_support::ScopedEnv home_env_;
  test_support::ScopedEnv platform_;
  QApplication app_;
  engine::Engine engine_;
  ui::WindowContext& ctx_;
};

}  // namespace bench_support
