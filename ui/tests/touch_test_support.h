#pragma once
// Sessions of one window on a clock the test moves, with what each sent to
// the core read back from the core's call record in order: mouse messages,
// touch messages and UI key events.

#include <memory>
#include <string>
#include <vector>

#include "base/ui_clock.h"
#include "fake_ui_clock.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"
#include "session_test_support.h"

namespace touch_test {

class TouchFixture : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
  }

  // A session whose peer runs `platform`; a scripted camera view when asked.
  ui::FFI& session(const QString& platform, ui::ConnType type = ui::ConnType::defaultConn) {
    ui::FFI* ffi = nullptr;
    if (type == ui::ConnType::viewCamera) {
      ui::SessionStartArgs args;
      args.isViewCamera = true;
      ffi = &started(QStringLiteral("scripted-camera-%1").arg(sessions_.size()), std::move(args));
    } else {
      ffi = &make_ffi();
    }
    ffi->ffiModel().peerInfo().platform = platform;
    return *ffi;
  }

  // One display of 1920 x 1080 at the origin, shown at scale 1 in a view of
  // its size, so that a local point minus the window's edges is the remote
  // point.
  void showDisplay(ui::FFI& ffi) {
    ffi.ffiModel().lastDisplaysRect = QRectF(0, 0, 1920, 1080);
    auto& canvas = ffi.canvasModel();
    canvas.setScale(1);
    canvas.setX(0);
    canvas.setY(0);
    canvas.setSize(QSizeF(1920, 1080));
  }

  // What the session sent, in order: "mouse <text>", "pointer <text>" and
  // "key <usage> down|up".
  std::vector<std::string> sent(const ui::FFI& ffi) const {
    std::vector<std::string> out;
    const std::string id = session_test::sid(ffi);
    for (const auto& call : corvalis_core::test::recorded_calls()) {
      if (call.args.empty() || call.args[0] != id) continue;
      if (call.symbol == "wire_session_send_mouse") {
        out.push_back("mouse " + call.args[1].get<std::string>());
      } else if (call.symbol == "wire_session_send_pointer") {
        out.push_back("pointer " + call.args[1].get<std::string>());
      } else if (call.symbol == "wire_session_handle_ui_key_event") {
        out.push_back("key " + std::to_string(call.args[2].get<int>()) + (call.args[4].get<bool>() ? " down" : " up"));
      }
    }
    return out;
  }

  void clear() { corvalis_core::test::clear_recorded_calls(); }
  bool run(QCoro::Task<void> task) { return session_test::run_task(std::move(task)); }
  void settle() {
    corvalis_core::test::wait_for_replies();
    crv_test::drain_events(std::chrono::milliseconds(10));
  }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
};

}  // namespace touch_test
