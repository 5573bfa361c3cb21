#pragma once
// Windows of App run against the core library in this process, offscreen,
// with the core's call record on and HOME in a temporary folder.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "corvalis_core/test_interface.h"
#include "engine/engine.h"
#include "engine/plugins/desktop_plugins.h"
#include "engine/plugins/multi_window_plugin.h"
#include "engine/plugins/window_manager_plugin.h"
#include "engine/port_registry.h"
#include "ground/window_context.h"
#include "main.h"
#include "qt_test_support.h"

namespace app_test {

// One temporary HOME for the whole process, set before the core reads it.
class TempHome : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", dir_->path().toUtf8());
  }

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

// The process's temporary HOME, registered once however many of the program's
// sources ask for it.
inline ::testing::Environment* temp_home() {
  static ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new TempHome);
  return home;
}

}  // namespace app_test

// A source whose tests need the temporary HOME says so at namespace scope.
#define APP_TEST_CAT_(a, b) a##b
#define APP_TEST_CAT(a, b) APP_TEST_CAT_(a, b)
#define APP_TEST_TEMP_HOME() \
  [[maybe_unused]] static auto* const APP_TEST_CAT(temp_home_, __COUNTER__) = ::app_test::temp_home()

namespace app_test {

inline std::vector<corvalis_core::RecordedCall> calls_of(const std::string& symbol) {
  std::vector<corvalis_core::RecordedCall> out;
  for (auto& c : corvalis_core::test::recorded_calls()) {
    if (c.symbol == symbol) out.push_back(c);
  }
  return out;
}

// Position of the first call of `symbol` in the record; -1 when absent.
inline int position_of(const std::string& symbol) {
  const auto calls = corvalis_core::test::recorded_calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].symbol == symbol) return static_cast<int>(i);
  }
  return -1;
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
  }
  void TearDown() override {
    // Every reply the windows wait for arrives before they go: only the
    // global event streams stay open.
    auto& ports = engine::PortRegistry::instance();
    std::size_t streams = 0;
    auto count_stream = [&](engine::Engine& e) {
      const auto port = ui::platformFFI(ctx(e)).globalEventPort();
      streams += port != 0 && ports.is_open(port);
    };
    for (auto& e : engines_) {
      count_stream(*e);
      if (auto* mw = e->plugin<engine::MultiWindowPlugin>()) {
        for (qint64 id : mw->sub_window_ids()) count_stream(*mw->engine_for(id));
      }
    }
    // A session window, also one still starting, keeps its session's stream open as long as it lives.
    auto session_streams = [&] {
      std::size_t n = 0;
      for (const auto& label : ports.open_labels()) n += label.find(" session_start_") != std::string::npos;
      return n;
    };
    // The home page polls the core every second: on a loaded machine a poll's
    // answer can take a few seconds, so the wait allows for several of them.
    EXPECT_TRUE(crv_test::run_until([&] { return ports.open_count() <= streams + session_streams(); },
                                    std::chrono::seconds(30)))
        << "open ports: " << ::testing::PrintToString(ports.open_labels()) << ", streams " << streams;
    engines_.clear();
    crv_test::drain_events(std::chrono::milliseconds(20));
  }

  // A window engine running App's entry with `args` (as the multi-window
  // plug-in or the host would).
  // `prepare` runs before the entry, e.g. to shorten a module's settings.
  engine::Engine& start(const QStringList& args, qint64 window_id = 0,
                        const std::function<void(engine::Engine&)>& prepare = {}) {
    engines_.push_back(std::make_unique<engine::Engine>(window_id, 0, &ui::app_main));
    auto& e = *engines_.back();
    if (prepare) prepare(e);
    e.run(args);
    return e;
  }

  // A main window with the plug-ins the host gives it (multi-window, window
  // manager, deep links); further windows get the deep-link plug-in.
  engine::Engine& start_hosted(const QStringList& args, const std::function<void(engine::Engine&)>& prepare = {}) {
    return start(args, 0, [&](engine::Engine& e) {
      auto& mw = e.registrar_for("MultiWindowPlugin").add_plugin(std::make_unique<engine::MultiWindowPlugin>(e));
      mw.set_window_created_callback([](engine::Engine& created) {
        created.registrar_for("DeepLinksPlugin").add_plugin(std::make_unique<engine::DeepLinksPlugin>());
      });
      e.registrar_for("DeepLinksPlugin").add_plugin(std::make_unique<engine::DeepLinksPlugin>());
      e.registrar_for("WindowManagerPlugin").add_plugin(std::make_unique<engine::WindowManagerPlugin>(*e.window()));
      if (prepare) prepare(e);
    });
  }
  ui::WindowContext& ctx(engine::Engine& e) { return ui::window_context(e); }

  // Waits until the core has seen `symbol`.
  bool wait_for_call(const std::string& symbol) {
    return crv_test::run_until([&] { return position_of(symbol) >= 0; });
  }

  // The core through a bridge object of a window of its own, for setting
  // what a test's windows will find.
  ui::CorvalisImpl& core() {
    if (!core_) {
      core_engine_ = std::make_unique<engine::Engine>(-1, 0, engine::Engine::Entry{});
      core_ = std::move(*ui::CorvalisImpl::create(*core_engine_));
    }
    return *core_;
  }

  std::vector<std::unique_ptr<engine::Engine>> engines_;

 private:
  std::unique_ptr<engine::Engine> core_engine_;
  std::unique_ptr<ui::CorvalisImpl> core_;
};

}  // namespace app_test
