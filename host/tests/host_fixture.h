#pragma once
// A running window host in the test process, with the real App, and a way
// to call its host channel the way App does.

#include <gtest/gtest.h>

#include <memory>

#include "app_shell.h"
#include "corvalis_core/test_interface.h"
#include "engine/method_channel.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/window_context.h"
#include "host_app.h"
#include "main.h"
#include "qt_test_support.h"
#include "test_support/temp_dir.h"

namespace crv_test {

// Every program of these tests runs with HOME in a folder of its own: the
// running instance that a started Amberlyn finds (and hands its start to) is
// then never another program's.
class HostTempHome : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<test_support::TempHome>("host-home"); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<test_support::TempHome> home_;
};
inline auto* const kHostTempHome = ::testing::AddGlobalTestEnvironment(new HostTempHome);

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    corvalis_core::test::set_call_recording(true);
    host = std::make_unique<host::HostApp>(&ui::app_main,
                                           host::HostChannel::Settings{.terminate = [this] { ++terminations; }});
    host->start({});
  }
  void TearDown() override {
    EXPECT_TRUE(run_until([this] { return app_started(); }));
    host.reset();
    drain_events(std::chrono::milliseconds(20));
  }

  engine::Engine& main_engine() { return host->main_window().engine(); }

  // App's start-up has finished in every window that runs one: each ends with
  // its shell in place.
  bool app_started() {
    auto started = [](engine::Engine& e) {
      auto& ctx = ui::window_context(e);
      return ui::appShell(ctx) != nullptr || (ctx.currentWindowId && !ctx.currentDesktopType);
    };
    if (!started(main_engine())) return false;
    auto* mw = main_engine().plugin<engine::MultiWindowPlugin>();
    for (auto id : mw ? mw->sub_window_ids() : std::vector<qint64>{}) {
      if (auto* e = mw->engine_for(id); e && !started(*e)) return false;
    }
    return true;
  }

  // Calls the host channel of `e` from its App end.
  engine::MethodReply call(engine::Engine& e, const QString& method, engine::ChannelValue args = {}) {
    engine::MethodChannel app(e.messenger(), host::HostChannel::kName, engine::ChannelEnd::app);
    auto reply = await_task(app.invoke(method, std::move(args)));
    EXPECT_TRUE(reply) << method.toStdString() << " was not answered";
    return reply.value_or(engine::MethodReply::error("test", "no answer"));
  }

  std::unique_ptr<host::HostApp> host;
  int terminations = 0;
};

}  // namespace crv_test
