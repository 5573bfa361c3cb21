// Every tab of the settings in the light and the dark theme, scrolled from
// top to bottom, and the settings of an incoming-only build, for people to
// look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QScrollBar>

#include "settings_support.h"

namespace {

using namespace settings_test;
using ui::SettingsTabKey;

// Renders the settings window in several states and writes PNG files to SCREENS_DIR for people to
// compare by eye. A test sets the window size, options and simulated machine, then opens the page,
// and save_tab() scrolls through a tab while save() grabs the window at each stop. The assertions
// cover only the mechanics, such as a picture that is not empty and a file that could be written,
// so a wrong layout does not fail a test. State must be set before the page is opened for the
// first picture to show it.
APP_TEST_TEMP_HOME();

class SettingsScreens : public SettingsFixture {
 protected:
  void save(const QString& name) {
    // Pending layout and paint events have to run first, or the picture could show the state
    // before the last change.
    crv_test::drain_events(std::chrono::milliseconds(40));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = engine_->window()->grab();
    ASSERT_FALSE(picture.isNull());
    // The folder is joined to the file name by literal concatenation, so SCREENS_DIR has to be a
    // macro that expands to a string literal.
    const QString path = QStringLiteral(SCREENS_DIR "/settings_%1.png").arg(name);
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
  }
  // The tab from top to bottom, one picture per screenful.
  void save_tab(ui::DesktopSettingPage& page, SettingsTabKey key, const QString& name) {
    auto& shown = tab(page, key);
    crv_test::drain_events(std::chrono::milliseconds(60));
    QScrollBar* bar = shown.scrollArea().verticalScrollBar();
    int part = 1;
    // Each step is 40 pixels less than the visible height, so neighbouring pictures overlap and no
    // row is lost at a cut. With a viewport of 600 and a maximum of 1000 the stops are 0, 560 and
    // 1120; the bar clamps the last to 1000. The viewport must be taller than 40 for the position
    // to advance.
    for (int at = 0;; at += shown.scrollArea().viewport()->height() - 40, ++part) {
      bar->setValue(at);
      save(part == 1 ? name : name + QStringLiteral("_%1").arg(part));
      // The end is tested after saving, so a tab that fits without scrolling (maximum 0) still
      // gives one picture.
      if (at >= bar->maximum()) break;
    }
  }
  void save_all(const QString& theme) {
    auto& page = settings();
    // The second text goes into the file name; the safety tab is saved as "security".
    const std::pair<SettingsTabKey, const char*> tabs[] = {
        {SettingsTabKey::general, "general"}, {SettingsTabKey::safety, "security"},
        {SettingsTabKey::network, "network"}, {SettingsTabKey::display, "display"},
        {SettingsTabKey::account, "account"}, {SettingsTabKey::about, "about"}};
    for (const auto& [key, name] : tabs) save_tab(page, key, QString::fromLatin1(name) + QLatin1Char('_') + theme);
  }
};

TEST_F(SettingsScreens, EveryTabLight) {
  engine_->window()->resize(900, 680);
  // The machine's abilities and the options are in place before save_all() asks for the page.
  corvalis_core::test::simulated_machine().has_hwcodec = true;
  corvalis_core::test::simulated_machine().remove_wallpaper_supported = true;
  corvalis_core::test::simulated_machine().privacy_mode_impls =
      R"([["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"],["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"]])";
  preset(Store::server, QStringLiteral("allow-remove-wallpaper"), QStringLiteral("Y"));
  preset(Store::local, QStringLiteral("enable-webrtc"), QStringLiteral("Y"));
  preset(Store::local, QStringLiteral("allow-monitor-switch-main-toolbar"), QStringLiteral("Y"));
  preset(Store::userDefault, QStringLiteral("image_quality"), QStringLiteral("custom"));
  preset(Store::userDefault, QStringLiteral("scroll_style"), QStringLiteral("scrolledge"));
  preset(Store::userDefault, QStringLiteral("view_style"), QStringLiteral("adaptive"));
  preset(Store::userDefault, QStringLiteral("codec-preference"), QStringLiteral("auto"));
  save_all(QStringLiteral("light"));
}

TEST_F(SettingsScreens, EveryTabDark) {
  engine_->window()->resize(900, 680);
  // The theme is switched before the page is requested, so these pictures show the tabs opened in
  // the dark theme and not changed over to it.
  ui::appShell(ctx())->setThemeMode(ui::ThemeMode::dark);
  preset(Store::userDefault, QStringLiteral("image_quality"), QStringLiteral("balanced"));
  preset(Store::userDefault, QStringLiteral("scroll_style"), QStringLiteral("scrollauto"));
  save_all(QStringLiteral("dark"));
}

TEST_F(SettingsScreens, IncomingOnlyBuild) {
  corvalis_core::test::build_flavour().incoming_only = true;
  engine_->window()->resize(768, 600);
  auto& page = settings();
  save_tab(page, SettingsTabKey::general, QStringLiteral("incoming_only_general"));
}

TEST_F(SettingsScreens, TheMaskedPageAndTheSettingsTabInTheStrip) {
  engine_->window()->resize(900, 600);
  preset(Store::server, QStringLiteral("access-mode"), QStringLiteral("view"));
  auto& strip = tab_strip();
  // This opens the settings as a tab of the strip, the way the application does, so the strip
  // itself is in the picture.
  ui::DesktopSettingPage::switch2page(ctx(), SettingsTabKey::general);
  auto* page = qobject_cast<ui::DesktopSettingPage*>(strip.page(QStringLiteral("Settings")));
  ASSERT_NE(page, nullptr);
  save(QStringLiteral("in_tab_strip"));
  // The page has to report that it may be blocked before the connection count goes up, otherwise
  // the second picture could show it without the mask.
  ASSERT_TRUE(crv_test::run_until([&] { return page->mayBeBlocked(); }, kWait));
  ui::stateGlobal(ctx()).setVideoConnCount(1);
  save(QStringLiteral("masked"));
  // The count goes back to 0 so that the page is not left masked when the fixture is torn down.
  ui::stateGlobal(ctx()).setVideoConnCount(0);
}

}  // namespace
