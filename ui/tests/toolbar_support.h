#pragma once
// Remote pages with their toolbar in a shown window, on a clock the test
// moves, against the core's scripted and simulated peers: the pointer
// reaches the toolbar through the platform layer, as a user's does.

#include <QTest>

#include <memory>

#include "base/options.h"
#include "base/shared_state.h"
#include "desktop/session/toolbar/monitor_switch.h"
#include "desktop/session/toolbar/remote_toolbar.h"
#include "desktop/session/toolbar/toolbar_state.h"
#include "fake_ui_clock.h"
#include "session_pages_support.h"

namespace toolbar_test {

using app_test::calls_of;
using session_test::run_task;
using session_test::sid;

// Waits for a bridge call's answer, whatever it is.
template <class T>
bool answered(QCoro::Task<T> call) {
  return run_task([](QCoro::Task<T> task) -> QCoro::Task<void> { co_await std::move(task); }(std::move(call)));
}

class ToolbarFixture : public pages_test::PagesFixture {
 protected:
  void SetUp() override {
    PagesFixture::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
    saved_ = corvalis_core::test::simulated_peer_settings();
    for (const char* key : {"allow-multi-edge-toolbar-dock", "remote-menubar-drag-left", "remote-menubar-drag-right",
                            "allow-monitor-switch-main-toolbar", "allow-monitor-switch-min-toolbar"}) {
      local(key, "");
    }
    ASSERT_TRUE(answered(bridge().setLocalUiOption(QStringLiteral("remoteMenubarState"), QString())));
  }
  void TearDown() override {
    corvalis_core::test::simulated_peer_settings() = saved_;
    PagesFixture::TearDown();
  }

  void local(const char* key, const QString& value) {
    ASSERT_TRUE(answered(bridge().mainSetLocalOption(QString::fromLatin1(key), value)));
  }
  void local_bool(const char* key, bool on) {
    bool done = false;
    auto task = [&]() -> QCoro::Task<void> {
      co_await ui::mainSetLocalBoolOption(ctx(), QString::fromLatin1(key), on);
      done = true;
    };
    auto running = task();
    ASSERT_TRUE(crv_test::run_until([&] { return done; }));
  }
  QString local_text(const char* key) {
    return bridge().mainGetLocalOption(QString::fromLatin1(key)).value_or(QString());
  }
  void peer_option(ui::FFI& ffi, const char* name, const QString& value) {
    ASSERT_TRUE(answered(bridge().sessionPeerOption(ffi.sessionId(), QString::fromLatin1(name), value)));
  }
  QString peer_option_text(ui::FFI& ffi, const char* name) {
    std::optional<QString> out;
    bool done = false;
    auto task = [&]() -> QCoro::Task<void> {
      auto value = co_await bridge().sessionGetOption(ffi.sessionId(), QString::fromLatin1(name));
      out = value.value_or(std::nullopt);
      done = true;
    };
    auto running = task();
    EXPECT_TRUE(crv_test::run_until([&] { return done; }));
    return out.value_or(QString());
  }

  // A remote page of a scripted peer, shown; `before` runs once the session
  // exists and before the peer tells about itself.
  ui::RemotePage* open(const QString& peer, std::function<void(ui::RemotePage&)> before = {},
                       const std::vector<std::pair<int, int>>& displays = {{1280, 720}},
                       std::shared_ptr<ui::ToolbarState> state = nullptr, QSize size = QSize(900, 600)) {
    ui::SessionPageArgs args;
    args.id = peer;
    args.toolbarState = std::move(state);
    auto* page = show_page<ui::RemotePage>(std::move(args), size);
    if (before) before(*page);
    peer_info(*page, "0", displays);
    // The first image: the page's waiting layer goes and the shortcuts are bound.
    show_picture(page->ffi(), displays.front().first, displays.front().second);
    EXPECT_TRUE(crv_test::run_until([&] { return page->toolbar()->drawn(); })) << "the toolbar shows";
    crv_test::drain_events(std::chrono::milliseconds(5));
    return page;
  }

  void advance(int ms) { clock_->advance(std::chrono::milliseconds(ms)); }
  QWindow* handle() { return engine_->window()->windowHandle(); }
  QPoint at(const QWidget* w, std::optional<QPoint> local = std::nullopt) {
    return w->mapTo(engine_->window(), local.value_or(w->rect().center()));
  }
  void click(const QWidget* w) { QTest::mouseClick(handle(), Qt::LeftButton, {}, at(w)); }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
  corvalis_core::SimulatedPeerSettings saved_;
};

}  // namespace toolbar_test
