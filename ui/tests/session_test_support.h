#pragma once
// Session aggregates of one window against the core library in this process,
// with scripted peers whose every stream item the test injects, the core's
// call record on and HOME in a temporary folder.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/window_context.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "qt_test_support.h"
#include "widgets/dialog/session_dialog_prompts.h"

namespace session_test {

using app_test::calls_of;

// Options, peers and identities the sessions write go to a folder of this
// process, never to the user's own.
[[maybe_unused]] inline auto* const kSessionHome = ::testing::AddGlobalTestEnvironment(new app_test::TempHome);

inline bool run_task(QCoro::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return crv_test::run_task(std::move(task), limit);
}

inline std::string sid(const ui::FFI& ffi) { return ffi.sessionId().toString(QUuid::WithoutBraces).toStdString(); }

inline std::string json_text(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// A peer info as the core sends it: every number as text, lists as JSON text.
inline QJsonObject peer_info_event(const std::string& displays, const std::string& current = "0") {
  return QJsonObject{{"name", "peer_info"},
                     {"version", "1.3.0"},
                     {"username", "user"},
                     {"hostname", "host"},
                     {"platform", "Linux"},
                     {"sas_enabled", "false"},
                     {"current_display", QString::fromStdString(current)},
                     {"displays", QString::fromStdString(displays)},
                     {"features", R"({"privacy_mode":false})"},
                     {"resolutions", R"([{"width":1920,"height":1080}])"},
                     {"platform_additions", "{}"}};
}

inline const char* kTwoDisplays =
    R"([{"x":0,"y":0,"width":1920,"height":1080,"cursor_embedded":0},)"
    R"({"x":1920,"y":0,"width":2880,"height":1800,"cursor_embedded":1,"scaled_width":1440}])";

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<engine::Engine>(0, 0, engine::Engine::Entry{});
    windows_ = &engine_->registrar_for("MultiWindowPlugin")
                    .add_plugin(std::make_unique<engine::MultiWindowPlugin>(*engine_));
    ctx().currentDesktopType = ui::DesktopType::remote;
    ASSERT_TRUE(run_task(ui::platformFFI(ctx()).init(QStringLiteral("main"))));
    ASSERT_TRUE(ui::bind(ctx()));
    corvalis_core::test::set_call_recording(true);
    corvalis_core::test::clear_recorded_calls();
  }
  void TearDown() override {
    sessions_.clear();
    corvalis_core::test::close_all_sessions();
    engine_.reset();
    crv_test::drain_events(std::chrono::milliseconds(20));
  }

  ui::WindowContext& ctx() { return ui::window_context(*engine_); }
  ui::CorvalisImpl& bridge() { return **ui::bind(ctx()); }

  ui::FFI& make_ffi(std::optional<QUuid> sessionId = std::nullopt) {
    sessions_.push_back(std::make_unique<ui::FFI>(ctx(), sessionId));
    ui::installDialogPrompts(*sessions_.back());
    return *sessions_.back();
  }
  // A new session with a scripted peer, started and listened to.
  ui::FFI& started(const QString& peerId, ui::SessionStartArgs args = {}) {
    auto& ffi = make_ffi();
    ffi.start(peerId, std::move(args));
    return ffi;
  }

  void inject(const ui::FFI& ffi, const QJsonObject& event) {
    ASSERT_TRUE(corvalis_core::test::inject_session_event(sid(ffi), json_text(event)));
  }
  // Injects a frame and waits until the UI released it.
  void frame_round_trip(const ui::FFI& ffi, int display, std::size_t bytes = 16) {
    ASSERT_TRUE(corvalis_core::test::inject_session_frame(sid(ffi), display, std::vector<uint8_t>(bytes, 7)));
    ASSERT_TRUE(crv_test::run_until([&] { return !corvalis_core::test::session_frame_pending(sid(ffi), display); }));
  }
  std::size_t next_rgba_calls(const ui::FFI& ffi) {
    std::size_t n = 0;
    for (const auto& call : calls_of("wire_session_next_rgba")) n += call.args[0] == sid(ffi);
    return n;
  }
  // Waits until the model has taken a peer info in full.
  bool info_received(const ui::FFI& ffi) {
    return crv_test::run_until([&] { return ffi.ffiModel().peerInfo().infoReceived.value(); });
  }

  std::unique_ptr<engine::Engine> engine_;
  engine::MultiWindowPlugin* windows_ = nullptr;
  std::vector<std::unique_ptr<ui::FFI>> sessions_;
};

}  // namespace session_test
