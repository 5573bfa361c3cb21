#pragma once
// Session pages in the engine's window against the core's scripted peers:
// the page starts its own session, the test injects the peer's stream and
// plays the window's focus, life-cycle and full-screen events.

#include <QCursor>
#include <QTest>

#include "base/shared_state.h"
#include "base/window_events.h"
#include "desktop/session/remote_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "engine/plugins/desktop_plugins.h"
#include "frames_test_support.h"
#include "models/state_model.h"
#include "widgets/remote_input.h"

namespace pages_test {

using app_test::calls_of;
using session_test::run_task;
using session_test::sid;

class PagesFixture : public frames_test::FramesFixture {
 protected:
  // Cursors are shown through the window's registry, as the host gives every window one.
  void SetUp() override {
    FramesFixture::SetUp();
    engine_->registrar_for("CustomCursorPlugin")
        .add_plugin(std::make_unique<engine::CustomCursorPlugin>(*engine_->window()));
  }
  void TearDown() override {
    if (engine_ && engine_->window()) {
      QWidget* page = engine_->window()->content();
      engine_->window()->set_content(nullptr);
      delete page;
    }
    FramesFixture::TearDown();
  }

  ui::SessionWindowEvents& events() { return ui::sessionWindowEvents(ctx()); }

  // A page of a peer of its own, shown as the window's content, the window
  // active and the application resumed.
  template <class Page>
  Page* show_page(ui::SessionPageArgs args = {}, QSize size = QSize(800, 500)) {
    if (args.id.isEmpty()) args.id = QStringLiteral("scripted-page-%1").arg(++peers_);
    events().setLifecycleState(ui::AppLifecycleState::resumed);
    auto* page = new Page(ctx(), std::move(args));
    auto* window = engine_->window();
    window->set_content(page);
    window->resize(size);
    // The pointer stays outside until a test brings it in.
    window->move(300, 300);
    QCursor::setPos(0, 0);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    events().deliver(ui::WindowEventKind::focus);
    crv_test::drain_events(std::chrono::milliseconds(10));
    return page;
  }

  // The page goes at once, as when its tab is removed.
  void close_page(ui::SessionPage* page) {
    engine_->window()->set_content(nullptr);
    delete page;
  }

  // The peer reports one display; the page builds its picture.
  void peer_info(ui::SessionPage& page, const std::string& current = "0",
                 const std::vector<std::pair<int, int>>& sizes = {{1280, 720}}) {
    inject(page.ffi(), session_test::peer_info_event(frames_test::displays_json(sizes), current));
    ASSERT_TRUE(info_received(page.ffi()));
    ASSERT_TRUE(crv_test::run_until([&] { return page.pointerRegion() != nullptr; }));
  }

  // How often the page told the core that its view took (true) or gave up
  // (false) the input.
  std::size_t enters(const ui::SessionPage& page, bool enter) {
    std::size_t n = 0;
    for (const auto& call : calls_of("wire_session_enter_or_leave")) {
      n += call.args[0] == sid(page.ffi()) && call.args[1] == enter;
    }
    return n;
  }
  std::size_t mouse_sends(const ui::SessionPage& page) {
    std::size_t n = 0;
    for (const auto& call : calls_of("wire_session_send_mouse")) n += call.args[0] == sid(page.ffi());
    return n;
  }
};

}  // namespace pages_test
