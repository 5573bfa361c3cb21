#pragma once
// A shown window with its shell, a manual clock and a dialog manager, against
// the core library in this process (offscreen).

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <memory>

#include "app_shell.h"
#include "base_support.h"
#include "fake_ui_clock.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/overlay_dialog.h"

namespace dialogs_test {

class DialogsFixture : public helpers_test::HelpersFixture {
 protected:
  void SetUp() override {
    HelpersFixture::SetUp();
    clock_ = std::make_shared<FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
    ui::_runApp(ctx(), QStringLiteral("Dialogs"), [] { return new QWidget; }, ui::ThemeMode::light);
    engine_->window()->resize(800, 600);
    engine_->window()->show();
    manager_ = std::make_unique<ui::OverlayDialogManager>(ctx());
  }
  void TearDown() override {
    manager_.reset();
    crv_test::drain_events(std::chrono::milliseconds(5));
    HelpersFixture::TearDown();
  }

  // The alert shown under `tag`; null when there is none.
  ui::CustomAlertDialog* alert(const QString& tag) {
    auto* barrier = manager_->entry(tag);
    return barrier ? qobject_cast<ui::CustomAlertDialog*>(barrier->content()) : nullptr;
  }
  // The only dialog of the manager.
  ui::CustomAlertDialog* only_alert() {
    const auto tags = manager_->tags();
    EXPECT_EQ(tags.size(), 1u);
    return tags.empty() ? nullptr : alert(tags.front());
  }

  static void key(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }

  std::shared_ptr<FakeUiClock> clock_;
  std::unique_ptr<ui::OverlayDialogManager> manager_;
};

}  // namespace dialogs_test
