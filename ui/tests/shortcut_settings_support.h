#pragma once
// The keyboard-shortcut page and its recording dialog in a shown window with
// its shell, against the core library in this process: key events carry the
// native scan codes an X server gives them.

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <string>
#include <vector>

#include "app_shell.h"
#include "app_test_support.h"
#include "std_dialogs_support.h"
#include "widgets/keyboard_shortcuts/keyboard_shortcuts_page.h"
#include "widgets/keyboard_shortcuts/shortcut_recording_dialog.h"

namespace shortcut_settings_test {

using nlohmann::ordered_json;

inline const QString kOption = QStringLiteral("keyboard-shortcuts");

// X key codes (the kernel's codes plus 8) of the keys the tests press.
namespace scan {
inline constexpr quint32 kEscape = 9, kDigit2 = 11, kMinus = 20, kTab = 23, kW = 25, kR = 27,
                         kY = 29, kK = 45, kF = 41, kShiftLeft = 50, kF7 = 73, kMetaLeft = 133;
}  // namespace scan

struct Press {
  int key;
  quint32 scanCode;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  QString text = {};
  bool release = false;
};

inline void send_key(QWidget* target, const Press& p) {
  QKeyEvent event(p.release ? QEvent::KeyRelease : QEvent::KeyPress, p.key, p.mods, p.scanCode, 0,
                  0, p.text);
  QApplication::sendEvent(target, &event);
}

class ShortcutSettingsFixture : public std_dialogs_test::StdDialogsFixture {
 protected:
  void TearDown() override {
    delete page_;
    StdDialogsFixture::TearDown();
  }

  // The desktop page, as the shell's page shows it.
  ui::DesktopKeyboardShortcutsPage& desktop_page() {
    auto* page = new ui::DesktopKeyboardShortcutsPage(ctx(), *manager_);
    host(page);
    return *page;
  }
  // A body with the given options, as the shell's page shows it.
  ui::KeyboardShortcutsPageBody& body(ui::KeyboardShortcutsPageBody::Options options) {
    auto* body = new ui::KeyboardShortcutsPageBody(ctx(), *manager_, std::move(options));
    host(body);
    return *body;
  }

  // What the row of `action` shows; null when there is no such row.
  QWidget* row(const QString& action) {
    return page_ ? page_->findChild<QWidget*>(action) : nullptr;
  }
  QString binding_text(const QString& action) {
    auto* r = row(action);
    auto* label = r ? r->findChild<QLabel*>(QStringLiteral("binding")) : nullptr;
    return label ? label->text() : QStringLiteral("<no row>");
  }
  QToolButton* row_button(const QString& action, const QString& which) {
    auto* r = row(action);
    return r ? r->findChild<QToolButton*>(which) : nullptr;
  }

  // The open recording dialog and its body.
  ui::RecordingDialog* recording() { return in_newest<ui::RecordingDialog>(); }
  QString status_text() {
    auto* d = recording();
    auto* label = d ? d->findChild<QLabel*>(QStringLiteral("statusText")) : nullptr;
    return label ? label->text() : QStringLiteral("<no dialog>");
  }
  QString combo_text() {
    auto* d = recording();
    auto* label = d ? d->findChild<QLabel*>(QStringLiteral("combo")) : nullptr;
    return label ? label->text() : QStringLiteral("<no dialog>");
  }
  void keys(const std::vector<Press>& presses) {
    auto* d = recording();
    ASSERT_TRUE(d);
    for (const auto& p : presses) send_key(d, p);
  }

  QString stored() { return local_option(kOption); }
  // How often the page wrote the option, and whether each write was followed
  // by a reload request before anything else reached the option.
  std::size_t writes() {
    std::size_t n = 0;
    for (const auto& c : app_test::calls_of("wire_main_set_local_option"))
      n += c.args[0] == "keyboard-shortcuts";
    return n;
  }
  void expect_one_reload_after_each_write() {
    bool pending = false;
    std::size_t reloads = 0, stores = 0;
    for (const auto& c : corvalis_core::test::recorded_calls()) {
      if (c.symbol == "wire_main_set_local_option" && c.args[0] == "keyboard-shortcuts") {
        EXPECT_FALSE(pending) << "a write without its reload";
        pending = true;
        ++stores;
      } else if (c.symbol == "wire_main_reload_keyboard_shortcuts") {
        EXPECT_TRUE(pending) << "a reload without a write";
        pending = false;
        ++reloads;
      }
    }
    EXPECT_FALSE(pending) << "the last write was not reloaded";
    EXPECT_EQ(reloads, stores);
  }
  // Waits until the page has made its `count`-th write and asked to reload it.
  bool written(std::size_t count) {
    return crv_test::run_until([&] {
      return writes() >= count &&
             app_test::calls_of("wire_main_reload_keyboard_shortcuts").size() >= count;
    });
  }

  QWidget* page_ = nullptr;

 private:
  void host(QWidget* page) {
    QWidget* shellPage = ui::appShell(ctx())->page();
    if (!shellPage->layout()) new QVBoxLayout(shellPage);
    shellPage->layout()->setContentsMargins(0, 0, 0, 0);
    shellPage->layout()->addWidget(page);
    page_ = page;
    crv_test::drain_events(std::chrono::milliseconds(5));
  }
};

}  // namespace shortcut_settings_test
