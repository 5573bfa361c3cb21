#pragma once
// A shown 800 × 600 window with its shell and a clock the test moves, over a
// session aggregate of a scripted peer, for the popup menus: the pointer and
// the keyboard reach the window through the platform layer, as a user's do.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWindow>

#include <memory>

#include "app_shell.h"
#include "fake_ui_clock.h"
#include "session_test_support.h"
#include "widgets/menu_entries.h"
#include "widgets/popup_menu.h"

namespace menus_test {

class MenusFixture : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
    ui::_runApp(ctx(), QStringLiteral("Menus"), [] { return new QWidget; }, ui::ThemeMode::light);
    window()->resize(800, 600);
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    // The pointer starts in a corner, away from where an earlier test left it.
    move_to({799, 599});
  }
  void TearDown() override {
    for (auto* route : ui::openPopupMenus(ctx())) route->pop();
    crv_test::drain_events(std::chrono::milliseconds(5));
    SessionFixture::TearDown();
  }

  QWidget* window() { return engine_->window(); }
  QWindow* handle() { return window()->windowHandle(); }
  ui::PopupMenuRoute* route() { return ui::currentPopupMenu(ctx()); }

  // Where `w`'s point `local` (its centre by default) lies in the window.
  QPoint at(const QWidget* w, std::optional<QPoint> local = std::nullopt) {
    return w->mapTo(window(), local.value_or(w->rect().center()));
  }
  void move_to(QPoint windowPos) { QTest::mouseMove(handle(), windowPos); }
  void move_onto(const QWidget* w) { move_to(at(w)); }
  void click_at(QPoint windowPos) { QTest::mouseClick(handle(), Qt::LeftButton, {}, windowPos); }
  void click(const QWidget* w) { click_at(at(w)); }
  void press_key(int key) {
    QTest::keyClick(handle(), static_cast<Qt::Key>(key));
    crv_test::drain_events(std::chrono::milliseconds(1));
  }
  void advance(int ms) { clock_->advance(std::chrono::milliseconds(ms)); }

  // The row of `body` that shows `text`.
  static ui::PopupMenuEntry* row(ui::PopupMenuBody* body, const QString& text) {
    if (!body) return nullptr;
    for (auto* item : body->items()) {
      for (auto* label : item->findChildren<QLabel*>()) {
        if (label->text() == text) return item;
      }
    }
    return nullptr;
  }

  // A button entry labelled `text`.
  static std::shared_ptr<ui::MenuEntryButton> button(const QString& text, std::function<void()> onActivate,
                                                     bool dismissOnClicked = false) {
    auto entry = std::make_shared<ui::MenuEntryButton>(ui::textLabel(text), std::move(onActivate), QMargins(8, 0, 5, 0));
    entry->dismissOnClicked = dismissOnClicked;
    return entry;
  }

  // Shows `entries` as a menu at `point`; `done` turns true once it closed.
  void show_at(const ui::MenuEntries& entries, QPointF point, bool& done, ui::MenuConfig config = {}) {
    auto items = ui::buildMenuEntries(entries, ctx(), config);
    auto task = [](ui::WindowContext& c, std::vector<ui::PopupMenuEntry*> items, ui::RelativeRect position,
                   bool* done) -> QCoro::Task<void> {
      co_await ui::showMenu(c, std::move(items), position);
      *done = true;
    };
    [[maybe_unused]] auto running =
        task(ctx(), std::move(items), ui::RelativeRect::fromPoint(point, QSizeF(window()->size())), &done);
    crv_test::drain_events(std::chrono::milliseconds(2));
  }

  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
};

}  // namespace menus_test
