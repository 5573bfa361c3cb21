#pragma once
// One window's bridge and global aggregate against the core library in this
// process, offscreen, with the core's call record on and HOME in a temporary
// folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_test_support.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"

namespace models_test {

using crv_test::run_task;

// Counts the change notices of a model while it lives. Its connection ends with it: a reply
// that comes after the test, during the fixture's tear-down, still notifies the model's
// listeners and reaches no counter.
template <class Model>
struct Notices {
  explicit Notices(Model& model) { QObject::connect(&model, &Model::changed, &alive, [this] { ++count; }); }
  QObject alive;
  int count = 0;
};

// The two roads of the account requests: through the core, or the UI's own HTTP client.
enum class Transport { core, client };

class ModelsFixture : public ::testing::Test {
 protected:
  void SetUp() override { open_window(); }
  // A window as the main window starts, with nothing of an earlier account.
  void open_window() {
    engine_ = std::make_unique<engine::Engine>(0, 0, engine::Engine::Entry{});
    ctx().currentDesktopType = ui::DesktopType::main;
    ASSERT_TRUE(run_task(ui::platformFFI(ctx()).init(QStringLiteral("main"))));
    ASSERT_TRUE(ui::bind(ctx()));
    // HOME is shared by the whole process: nothing of an earlier test's account stays.
    for (const char* key : {"access_token", "user_info", "enable-ui-http-on-core"}) set_local_option(key, "");
    set_api_server("");
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      EXPECT_TRUE(co_await bridge().mainClearAb());
      EXPECT_TRUE(co_await bridge().mainClearGroup());
    }()));
    ASSERT_TRUE(run_task(ui::initGlobalFFI(ctx())));
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
  }
  // The window goes as a person closes it, whatever is still on its way to it.
  void close_window() { engine_.reset(); }

  void TearDown() override {
    auto& ports = engine::PortRegistry::instance();
    const auto port = ui::platformFFI(ctx()).globalEventPort();
    const std::size_t streams = port != 0 && ports.is_open(port);
    EXPECT_TRUE(crv_test::run_until([&] { return ports.open_count() <= streams; }));
    engine_.reset();
    crv_test::drain_events(std::chrono::milliseconds(20));
  }

  ui::WindowContext& ctx() { return ui::window_context(*engine_); }
  ui::FFI& ffi() { return *ui::globalFFI(ctx()); }
  ui::CorvalisImpl& bridge() { return **ui::bind(ctx()); }

  void set_local_option(const std::string& key, const std::string& value) {
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      co_await bridge().mainSetLocalOption(QString::fromStdString(key), QString::fromStdString(value));
    }()));
  }
  // The account server as the server settings store it.
  void set_api_server(const std::string& url) {
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      EXPECT_TRUE(co_await bridge().mainSetOption(QStringLiteral("api-server"), QString::fromStdString(url)));
    }()));
  }
  // The cached copies the models read, stored through the core as the models store them.
  void save_ab_cache(const std::string& text) {
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      EXPECT_TRUE(co_await bridge().mainSaveAb(QString::fromStdString(text)));
    }()));
  }
  void save_group_cache(const std::string& text) {
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      EXPECT_TRUE(co_await bridge().mainSaveGroup(QString::fromStdString(text)));
    }()));
  }
  std::string local_option(const std::string& key) {
    return bridge().mainGetLocalOption(QString::fromStdString(key)).value_or(QString()).toStdString();
  }

  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace models_test
