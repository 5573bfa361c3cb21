// The Security and Network tabs locked and unlocked, the Account and About
// tabs, the proxy dialog and the permanent-password dialog with its rule
// chips and strength bars, for people to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QScrollBar>

#include "desktop/widgets/set_password_dialog.h"
#include "models/user_model.h"
#include "settings_support.h"

namespace {

using namespace settings_test;
using ui::SettingsTabKey;

// Photographs the parts of the settings that depend on a lock, a login or a dialog, and writes
// them as PNG files for people to look at. Each test stores options or simulated machine state,
// opens the tab or dialog, waits for its late content and hands over to save() or save_tab(). Most
// waits ignore their result, so a timeout still gives a picture of whatever is there. The order
// within a test matters: locked pictures come before unlock(), and stored values come before the
// page that reads them.
APP_TEST_TEMP_HOME();

class SecurityScreens : public SettingsFixture {
 protected:
  // The simulated machine is shared by the tests of the process, so the installed flag is cleared
  // here; left set, it would make later tabs open locked.
  void TearDown() override {
    corvalis_core::test::simulated_machine().installed = false;
    SettingsFixture::TearDown();
  }
  void save(const QString& name) {
    crv_test::drain_events(std::chrono::milliseconds(60));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = engine_->window()->grab();
    ASSERT_FALSE(picture.isNull());
    const QString path = QStringLiteral(SCREENS_DIR "/settings_security_%1.png").arg(name);
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
  }
  void save_tab(ui::SettingTabPage& shown, const QString& name) {
    crv_test::drain_events(std::chrono::milliseconds(100));
    QScrollBar* bar = shown.scrollArea().verticalScrollBar();
    int part = 1;
    // Neighbouring pictures share 40 pixels. With a viewport of 500 and a maximum of 460 there are
    // two: at 0, and at 460, where the loop ends.
    for (int at = 0;; at += shown.scrollArea().viewport()->height() - 40, ++part) {
      bar->setValue(at);
      save(part == 1 ? name : name + QStringLiteral("_%1").arg(part));
      if (at >= bar->maximum()) break;
    }
  }
};

TEST_F(SecurityScreens, TabsLockedAndUnlocked) {
  engine_->window()->resize(900, 680);
  // An installed system is what makes the tabs open locked, so the flag must be set before the
  // page is opened.
  corvalis_core::test::simulated_machine().installed = true;
  preset(Store::server, QStringLiteral("direct-server"), QStringLiteral("Y"));
  preset(Store::server, QStringLiteral("whitelist"), QStringLiteral("10.0.0.0/8"));
  preset(Store::server, QStringLiteral("custom-rendezvous-server"), QStringLiteral("id.example.org"));
  auto& page = settings(SettingsTabKey::safety);
  // unlock() is called on the concrete tab type. The cast is unchecked and relies on the key and
  // the type belonging together.
  auto& safety = static_cast<ui::SafetySettingTab&>(tab(page, SettingsTabKey::safety));
  save_tab(safety, QStringLiteral("safety_locked"));
  safety.unlock();
  save_tab(safety, QStringLiteral("safety_unlocked"));
  auto& network = static_cast<ui::NetworkSettingTab&>(tab(page, SettingsTabKey::network));
  // The network tab is built a second time when its late rows are known; a picture after the first
  // build would lack them.
  crv_test::run_until([&] { return network.buildCount() > 1; }, kWait);
  save_tab(network, QStringLiteral("network_locked"));
  network.unlock();
  save_tab(network, QStringLiteral("network_unlocked"));
  save_tab(tab(page, SettingsTabKey::account), QStringLiteral("account"));
  auto& about = static_cast<ui::AboutSettingTab&>(tab(page, SettingsTabKey::about));
  crv_test::run_until([&] { return about.loaded(); }, kWait);
  save_tab(about, QStringLiteral("about"));
}

TEST_F(SecurityScreens, AccountSignedIn) {
  engine_->window()->resize(900, 680);
  forget_after(Store::local, QStringLiteral("access_token"));
  forget_after(Store::local, QStringLiteral("user_info"));
  write(Store::local, QStringLiteral("access_token"), QStringLiteral("token"));
  write(Store::local, QStringLiteral("user_info"),
        QStringLiteral(R"({"name":"alice","display_name":"Alice Example","email":"alice@example.org"})"));
  auto& page = settings(SettingsTabKey::account);
  auto& account = tab(page, SettingsTabKey::account);
  // The task is kept but not awaited. It makes progress while the loop below runs events, and the
  // picture waits only for the user block.
  [[maybe_unused]] auto refresh = ui::globalFFI(ctx())->userModel().refreshCurrentUser();
  crv_test::run_until([&] { return find<QWidget>(account.content(), QStringLiteral("userBlock")) != nullptr; }, kWait);
  save_tab(account, QStringLiteral("account_signed_in"));
}

TEST_F(SecurityScreens, ProxyDialog) {
  engine_->window()->resize(900, 680);
  // The proxy is stored before the dialog opens because the dialog fills its fields from the
  // stored values.
  await(bridge().mainSetSocks(QStringLiteral("socks5://proxy.example.org:1080"), QStringLiteral("me"),
                              QStringLiteral("secret")));
  settings(SettingsTabKey::network);
  await(ui::changeSocks5Proxy(ctx()));
  crv_test::run_until([&] { return find<QWidget>(engine_->window(), QStringLiteral("proxyDialog")) != nullptr; }, kWait);
  save(QStringLiteral("proxy_dialog"));
  // Three empty texts clear the proxy again, so it does not stay in the option store for later
  // tests.
  await(bridge().mainSetSocks(QString(), QString(), QString()));
}

TEST_F(SecurityScreens, PasswordDialogWithChipsAndBars) {
  engine_->window()->resize(900, 680);
  settings(SettingsTabKey::safety);
  await(ui::setPasswordDialog(ctx()));
  crv_test::drain_events(std::chrono::milliseconds(60));
  QLineEdit* field = nullptr;
  for (auto* edit : engine_->window()->findChildren<QLineEdit*>()) {
    // The first visible field that hides its text is taken as the password input; the window may
    // hold other line edits, which are passed over.
    if (edit->echoMode() == QLineEdit::Password && edit->isVisible()) {
      field = edit;
      break;
    }
  }
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // The seven characters mix lower case, upper case and a digit. Typing them as key events takes
  // the same path as a user's input.
  QTest::keyClicks(field, QStringLiteral("abcdEF1"));
  save(QStringLiteral("password_dialog"));
}

}  // namespace
