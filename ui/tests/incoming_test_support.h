#pragma once
// A connection-manager window against the core library in this process: its bridge, its
// global aggregate routed to the "cm" event stream, the server model's ticks driven by the
// test, connections scripted through the core's test interface, HOME in a temporary folder.

#include <gtest/gtest.h>

#include <QJsonObject>

#include <memory>
#include <string>

#include "app_test_support.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "corvalis_core/test_interface.h"
#include "engine/engine.h"
#include "ground/window_context.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/global_ffi.h"
#include "models/server_model.h"

namespace incoming_test {

[[maybe_unused]] inline auto* const kIncomingHome = ::testing::AddGlobalTestEnvironment(new app_test::TempHome);

using crv_test::run_task;

// A complete record of the core's form, changed by `changes` (null values remove keys).
inline nlohmann::json client_record(int32_t id, const std::string& peer, bool authorized,
                                    const nlohmann::json& changes = nlohmann::json::object()) {
  auto record = corvalis_core::test::incoming_client_record(id, peer, authorized);
  record.merge_patch(changes);
  return record;
}

class CmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    corvalis_core::test::reset_incoming();
    engine_ = std::make_unique<engine::Engine>(0, 0, engine::Engine::Entry{});
    ctx().currentDesktopType = ui::DesktopType::cm;
    // The test drives the ticks.
    ctx().state<ui::ServerModelSettings>().pollTimer = false;
    ASSERT_TRUE(run_task(ui::platformFFI(ctx()).init(QStringLiteral("cm"))));
    ASSERT_TRUE(ui::bind(ctx()));
    for (const char* key : {"verification-method", "temporary-password-length", "approve-mode", "stop-service",
                            "allow-numeric-one-time-password", "audio-input"}) {
      set_option(key, "");
    }
    set_local_option("allow-remote-cm-modification", "");
    ASSERT_TRUE(run_task(ui::initGlobalFFI(ctx())));
    ffi().ffiModel().updateEventListener(ffi().sessionId(), QString());
    ffi().chatModel().isConnManager = true;
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
  }
  void TearDown() override {
    engine_.reset();
    crv_test::drain_events(std::chrono::milliseconds(20));
    corvalis_core::test::reset_incoming();
  }

  ui::WindowContext& ctx() { return ui::window_context(*engine_); }
  ui::FFI& ffi() { return *ui::globalFFI(ctx()); }
  ui::ServerModel& server() { return ffi().serverModel(); }
  ui::ChatModel& chat() { return ffi().chatModel(); }
  ui::CorvalisImpl& bridge() { return **ui::bind(ctx()); }

  void set_option(const std::string& key, const std::string& value) {
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      co_await bridge().mainSetOption(QString::fromStdString(key), QString::fromStdString(value));
    }()));
  }
  void set_local_option(const std::string& key, const std::string& value) {
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      co_await bridge().mainSetLocalOption(QString::fromStdString(key), QString::fromStdString(value));
    }()));
  }

  // Announces the client and waits until the model's record of it reads `authorized`.
  void connect_client(const nlohmann::json& record) {
    ASSERT_TRUE(corvalis_core::test::add_incoming_connection(record));
    const int64_t id = record.at("id");
    const bool authorized = record.at("authorized");
    ASSERT_TRUE(crv_test::run_until([&] {
      for (const auto& c : server().clients()) {
        if (c.id == id && c.authorized == authorized && c.privacyMode == record.value("privacy_mode", false)) {
          return true;
        }
      }
      return false;
    }, std::chrono::seconds(20)));
  }
  // The ids of the model's clients and the keys of its tabs, in their order.
  std::vector<int64_t> client_ids() {
    std::vector<int64_t> ids;
    for (const auto& c : server().clients()) ids.push_back(c.id);
    return ids;
  }
  std::vector<QString> tab_keys() {
    std::vector<QString> keys;
    for (int i = 0; i < server().tabs().length(); ++i) keys.push_back(server().tabs().keyAt(i));
    return keys;
  }
  bool tick() { return run_task(server().timerCallback()); }

  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace incoming_test
