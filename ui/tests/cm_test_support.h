#pragma once
// The connection-manager window's page in the window of a connection-manager fixture: the
// real page on the global aggregate, against the core's scripted incoming connections, on a
// window clock the test moves.

#include <QApplication>
#include <QPushButton>

#include <memory>

#include "app_shell.h"
#include "base/platform_channel.h"
#include "desktop/pages/server_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "fake_ui_clock.h"
#include "incoming_test_support.h"
#include "models/cm_file_model.h"
#include "widgets/custom_alert_dialog.h"

namespace cm_test {

using incoming_test::client_record;
using incoming_test::run_task;

class CmPageFixture : public incoming_test::CmFixture {
 protected:
  void SetUp() override {
    CmFixture::SetUp();
    if (HasFatalFailure()) return;
    ui::setUiClock(ctx(), clock_);
    // The window's end asks the host to end the process; the test's host only counts it.
    engine_->messenger().set_handler(engine::ChannelEnd::host, ui::CrvPlatformChannel::kChannelName,
                                     [this](const engine::MethodCall& call, engine::ReplyFn reply) {
                                       hostCalls_ << call.method;
                                       reply(engine::MethodReply::success());
                                     });
  }
  void TearDown() override {
    corvalis_core::test::set_incoming_can_elevate(false);
    for (const char* key : {"hide-elevate-button-in-accept-window", "enable-perm-change-in-accept-window"}) {
      corvalis_core::test::set_buildin_option(key, "");
    }
    CmFixture::TearDown();
  }

  // Builds the page as the start-up does, in a window `size` wide and high.
  void open_page(QSize size = QSize(300, 490), ui::ThemeMode mode = ui::ThemeMode::light) {
    ui::_runApp(ctx(), QString(), [this] { return page_ = new ui::DesktopServerPage(ctx()); }, mode);
    engine_->window()->resize(size);
    engine_->window()->show();
    crv_test::drain_events(std::chrono::milliseconds(30));
  }

  ui::ConnectionManager& body() { return *page_->body(); }
  ui::DesktopTabController& tabs() { return *ui::desktopTabController(ctx()); }
  // The card page of client `id`; null when its tab is not there.
  QWidget* card(int64_t id) { return tabs().widget(QString::number(id)); }
  ui::CmControlPanel* panel(int64_t id) {
    return card(id) ? card(id)->findChild<ui::CmControlPanel*>() : nullptr;
  }
  ui::PrivilegeBoard* board(int64_t id) { return card(id) ? card(id)->findChild<ui::PrivilegeBoard*>() : nullptr; }
  ui::CmHeader* header(int64_t id) { return card(id) ? card(id)->findChild<ui::CmHeader*>() : nullptr; }
  QStringList buttons(int64_t id) { return panel(id) ? panel(id)->buttonTexts() : QStringList{"<no card>"}; }
  // Presses a card button and waits until the click guard let it through (or not).
  void press(int64_t id, const QString& text) {
    auto* button = panel(id) ? panel(id)->button(text) : nullptr;
    ASSERT_TRUE(button) << text.toStdString();
    button->click();
  }
  bool window_closed() { return hostCalls_.contains(QStringLiteral("terminate")); }
  // The dialog button `key` of the newest dialog in the window.
  ui::DialogButton* dialog_button(const QString& key) {
    const auto all = engine_->window()->findChildren<ui::DialogButton*>();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if ((*it)->key() == key && (*it)->isVisible()) return *it;
    }
    return nullptr;
  }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_ = std::make_shared<dialogs_test::FakeUiClock>();
  ui::DesktopServerPage* page_ = nullptr;
  QStringList hostCalls_;
};

}  // namespace cm_test
