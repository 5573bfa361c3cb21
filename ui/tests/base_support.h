#pragma once
// One window's bridge against the core library in this process, offscreen,
// with the core's call record on and HOME in a temporary folder; the build
// kind and the machine the core simulates are back to their defaults after
// every test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_test_support.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "corvalis_core/test_interface.h"
#include "ground/window_context.h"
#include "qt_test_support.h"

namespace helpers_test {

// A window of `kind` whose bridge is up, subscribed to the global events as `app_type`.
inline std::unique_ptr<engine::Engine> started_window(ui::DesktopType kind, const QString& app_type,
                                                      qint64 window_id = 0) {
  auto e = std::make_unique<engine::Engine>(window_id, 0, engine::Engine::Entry{});
  auto& ctx = ui::window_context(*e);
  ctx.currentDesktopType = kind;
  EXPECT_TRUE(crv_test::await_task([&]() -> QCoro::Task<bool> {
    co_await ui::platformFFI(ctx).init(app_type);
    co_return true;
  }()));
  EXPECT_TRUE(ui::bind(ctx));
  return e;
}

class HelpersFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = started_window(ui::DesktopType::main, QStringLiteral("main"));
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
  }
  void TearDown() override {
    corvalis_core::test::build_flavour() = {};
    corvalis_core::test::simulated_machine() = {};
    auto& ports = engine::PortRegistry::instance();
    std::size_t streams = 0;
    for (auto* e : {engine_.get(), other_.get()}) {
      if (!e) continue;
      const auto port = ui::platformFFI(ui::window_context(*e)).globalEventPort();
      streams += port != 0 && ports.is_open(port);
    }
    EXPECT_TRUE(crv_test::run_until([&] { return ports.open_count() <= streams; }));
    other_.reset();
    engine_.reset();
    corvalis_core::test::set_call_recording(false);
    crv_test::drain_events(std::chrono::milliseconds(20));
  }

  ui::WindowContext& ctx() { return ui::window_context(*engine_); }
  ui::CorvalisImpl& bridge() { return **ui::bind(ctx()); }

  // Runs a task to its end on the event loop.
  template <class T>
  T await(QCoro::Task<T> task) {
    auto result = crv_test::await_task(std::move(task));
    EXPECT_TRUE(result.has_value()) << "the task did not finish";
    return result.value_or(T{});
  }
  void await(QCoro::Task<void> task) {
    EXPECT_TRUE(crv_test::await_task([&]() -> QCoro::Task<bool> {
      co_await task;
      co_return true;
    }()));
  }

  void set_option(const QString& key, const QString& value) { await(bridge().mainSetOption(key, value)); }
  void set_local_option(const QString& key, const QString& value) { await(bridge().mainSetLocalOption(key, value)); }
  QString option(const QString& key) { return bridge().mainGetOptionSync(key).value_or(QStringLiteral("<error>")); }
  QString local_option(const QString& key) {
    return bridge().mainGetLocalOption(key).value_or(QStringLiteral("<error>"));
  }

  std::unique_ptr<engine::Engine> engine_;
  // A second window, where a test needs one.
  std::unique_ptr<engine::Engine> other_;
};

}  // namespace helpers_test
