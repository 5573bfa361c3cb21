#pragma once
// The settings tab in a shown window with its shell, a clock the test moves
// and the window's global aggregate, against the core library in this process
// and its real option store. Every option a test writes goes back to unset.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app_shell.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/setting_rows.h"
#include "desktop/settings/setting_tabs.h"
#include "models/global_ffi.h"
#include "models/state_model.h"
#include "std_dialogs_support.h"
#include "widgets/remote_block.h"

namespace settings_test {

using namespace std::chrono_literals;

// Generous: a loaded machine under the sanitizers.
inline constexpr auto kWait = std::chrono::seconds(30);

enum class Store { server, local, userDefault };

// How well a label's text stands out from what lies behind it, as a person reads it on the
// screen: the label's part of the window's picture, its commonest colour taken for the ground and
// the colour farthest from it for the text (antialiased edges lie between the two).
inline double text_contrast(QWidget& window, QLabel& label) {
  const QImage picture = window.grab(QRect(label.mapTo(&window, QPoint(0, 0)), label.size())).toImage();
  auto luminance = [](QRgb rgb) {
    auto channel = [](int v) {
      const double c = v / 255.0;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
  };
  std::map<QRgb, int> counts;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y) | 0xFF000000u];
  }
  if (counts.empty()) return 0;
  const QRgb ground = std::ranges::max_element(counts, {}, [](const auto& kv) { return kv.second; })->first;
  const double lg = luminance(ground);
  double best = 1;
  for (const auto& [rgb, n] : counts) {
    const double l = luminance(rgb);
    best = std::max(best, (std::max(l, lg) + 0.05) / (std::min(l, lg) + 0.05));
  }
  return best;
}

class SettingsFixture : public std_dialogs_test::StdDialogsFixture {
 protected:
  void SetUp() override {
    StdDialogsFixture::SetUp();
    await(ui::initGlobalFFI(ctx()));
  }
  void TearDown() override {
    delete page_;
    crv_test::drain_events(std::chrono::milliseconds(10));
    for (const auto& [store, key] : written_) write(store, key, QString());
    for (const auto& key : buildin_) corvalis_core::test::set_buildin_option(key, "");
    for (const auto& key : fixed_) corvalis_core::test::set_fixed_option(key, "");
    StdDialogsFixture::TearDown();
  }

  // Puts `page` into the shell, as the main window's tab strip would.
  template <class W>
  W& host(W* page) {
    QWidget* shellPage = ui::appShell(ctx())->page();
    if (!shellPage->layout()) new QVBoxLayout(shellPage);
    shellPage->layout()->setContentsMargins(0, 0, 0, 0);
    shellPage->layout()->addWidget(page);
    page_ = page;
    crv_test::drain_events(std::chrono::milliseconds(5));
    return *page;
  }
  ui::DesktopSettingPage& settings(ui::SettingsTabKey initial = ui::SettingsTabKey::general) {
    return host(new ui::DesktopSettingPage(ctx(), initial));
  }
  // The main window's tab strip with its home tab.
  ui::DesktopTabPage& tab_strip() { return host(new ui::DesktopTabPage(ctx())); }

  // A tab page of the open settings, shown.
  ui::SettingTabPage& tab(ui::DesktopSettingPage& page, ui::SettingsTabKey key) {
    page.onTabTapped(key);
    auto* shown = qobject_cast<ui::SettingTabPage*>(page.tabPage(key));
    EXPECT_NE(shown, nullptr);
    return *shown;
  }

  template <class W = QWidget>
  W* find(QWidget* root, const QString& name) {
    return root ? root->findChild<W*>(name) : nullptr;
  }
  // Waits until the next rebuild of `page` has happened.
  bool rebuilt_after(ui::SettingTabPage& page, int builds) {
    return crv_test::run_until([&] { return page.buildCount() > builds; }, kWait);
  }

  QString read(Store store, const QString& key) {
    switch (store) {
      case Store::server:
        return option(key);
      case Store::local:
        return local_option(key);
      case Store::userDefault:
        return bridge().mainGetUserDefaultOption(key).value_or(QStringLiteral("<error>"));
    }
    return {};
  }
  void write(Store store, const QString& key, const QString& value) {
    switch (store) {
      case Store::server:
        set_option(key, value);
        break;
      case Store::local:
        set_local_option(key, value);
        break;
      case Store::userDefault:
        await(bridge().mainSetUserDefaultOption(key, value));
        break;
    }
  }
  // Stores `value` and remembers to unset the option after the test.
  void preset(Store store, const QString& key, const QString& value) {
    written_.push_back({store, key});
    write(store, key, value);
  }
  void forget_after(Store store, const QString& key) { written_.push_back({store, key}); }
  void buildin(const std::string& key, const std::string& value) {
    buildin_.push_back(key);
    corvalis_core::test::set_buildin_option(key, value);
  }
  void fix(const std::string& key, const std::string& value) {
    fixed_.push_back(key);
    corvalis_core::test::set_fixed_option(key, value);
  }

  static void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
  }

  // Guarded: a change that reloads the window takes the shell's page with it.
  QPointer<QWidget> page_;
  std::vector<std::pair<Store, QString>> written_;
  std::vector<std::string> buildin_;
  std::vector<std::string> fixed_;
};

}  // namespace settings_test
