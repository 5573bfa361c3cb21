// The Security, Network, Account and About tabs of the settings against the
// core's real option store, the proxy dialog against a loopback listener, and
// the password and ID rules.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTcpServer>
#include <QUrlQuery>

#include <httplib.h>

#include <thread>

#include "base/common.h"
#include "desktop/widgets/set_password_dialog.h"
#include "models/model.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "png_support.h"
#include "settings_support.h"
#include "widgets/dialog/security_dialogs.h"
#include "widgets/dialog/server_config.h"
#include "widgets/dialog_inputs.h"
#include "widgets/password_strength.h"

namespace {

using namespace settings_test;
using ui::SettingsTabKey;

// Drives the settings tabs and their dialogs through real widgets and checks both what they show
// and what ends up in the option store. Most tests follow one path: preset() writes an option,
// safety() or network() opens the page, widgets are found by object name or label, and after an
// action the store is read back. Tabs rebuild themselves after a change, so tests wait on
// buildCount() and look widgets up again. Loops delete page_ at the end of a round so that the
// next one starts from the new options. Simulated machine and build flags are shared by the whole
// process and are put back after use.
APP_TEST_TEMP_HOME();

class SecuritySettings : public SettingsFixture {
 protected:
  // Both values are put back before the base class tears down, so the next test starts on a system
  // that is not installed and is registered.
  void TearDown() override {
    corvalis_core::test::simulated_machine().installed = false;
    corvalis_core::test::simulated_machine().connect_status = 1;
    SettingsFixture::TearDown();
  }
  ui::ServerModel& server_model() { return ui::globalFFI(ctx())->serverModel(); }
  // The Security tab after the server model has read the stored options.
  ui::SettingTabPage& safety() {
    // The tab shows some options through the server model, so the model has to read the store
    // again first. Without this, a value written by preset() just before could be missing from the
    // page.
    await(server_model().updatePasswordModel());
    auto& page = settings(SettingsTabKey::safety);
    return tab(page, SettingsTabKey::safety);
  }
  // The caller passes the untranslated key, and it is compared with the shown label after
  // translation. The result is null when no row matches, which tests use to check that a row is
  // absent.
  QCheckBox* box_of(QWidget* root, const QString& label) {
    for (auto* row : root->findChildren<ui::OptionCheckBox*>()) {
      if (row->label().text() == ui::translate(ctx(), label)) return &row->checkBox();
    }
    return nullptr;
  }
  // The search matches box_of(), but the whole row is returned, for tests that need changeable()
  // or onChanged().
  ui::OptionCheckBox* row_of(QWidget* root, const QString& label) {
    for (auto* row : root->findChildren<ui::OptionCheckBox*>()) {
      if (row->label().text() == ui::translate(ctx(), label)) return row;
    }
    return nullptr;
  }
};

TEST_F(SecuritySettings, AccessModeDecidesWhatThePermissionBoxesShow) {
  struct Case {
    const char* stored;
    const char* shown;
    bool editable;
    bool checked;  // of "Enable audio", stored "N" in every case
  };
  // An empty or unknown mode counts as Custom, where the box follows the stored "N" and can be
  // edited. Full Access shows the box checked despite that "N", Screen Share shows it unchecked,
  // and neither lets it be changed.
  const Case cases[] = {
      {"", "Custom", true, false},     {"custom", "Custom", true, false}, {"bogus", "Custom", true, false},
      {"full", "Full Access", false, true}, {"view", "Screen Share", false, false},
  };
  preset(Store::server, QStringLiteral("enable-audio"), QStringLiteral("N"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    preset(Store::server, QStringLiteral("access-mode"), QString::fromLatin1(c.stored));
    auto& page = safety();
    auto* combo = find<ui::ComboBox>(page.content(), QStringLiteral("accessMode"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->shownLabel(), QString::fromLatin1(c.shown));
    auto* audio = row_of(page.content(), QStringLiteral("Enable audio"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->changeable(), c.editable);
    EXPECT_EQ(audio->checkBox().isChecked(), c.checked);
    // With the page gone, the next safety() builds one from the new mode. The references and
    // pointers taken from it in this round are dead from here on.
    delete page_;
  }
}

// One client kind per test: the window keeps the answer for its lifetime, as the build cannot change.
class CustomClientSecurity : public SecuritySettings,
                             public ::testing::WithParamInterface<std::pair<bool, const char*>> {
 protected:
  void SetUp() override {
    // The flag must be set before the base class creates the window, since the window reads the
    // answer once and keeps it.
    corvalis_core::test::build_flavour().custom_client = GetParam().first;
    SecuritySettings::SetUp();
  }
  // The order is the reverse of SetUp(): the window goes first, then the flag, so the window does
  // not outlive the build kind it was made for.
  void TearDown() override {
    SecuritySettings::TearDown();
    corvalis_core::test::build_flavour().custom_client = false;
  }
};

TEST_P(CustomClientSecurity, ChoosingCustomStoresTheClientsDefaultMode) {
  const auto [custom, stored] = GetParam();
  preset(Store::server, QStringLiteral("access-mode"), QStringLiteral("full"));
  auto& page = safety();
  auto* combo = find<ui::ComboBox>(page.content(), QStringLiteral("accessMode"));
  ASSERT_NE(combo, nullptr);
  // The count is taken before the choice is made; taken later, it could already include the
  // rebuild and the wait would run out.
  const int builds = page.buildCount();
  combo->dropDown().setCurrentIndex(0);
  // Qt sends activated() only for a user's choice and not for setCurrentIndex(), so the test emits
  // it by hand to set off the handler.
  emit combo->dropDown().activated(0);
  ASSERT_TRUE(rebuilt_after(page, builds));
  EXPECT_EQ(read(Store::server, QStringLiteral("access-mode")), QString::fromLatin1(stored));
  // The rebuild can have replaced the combo box, so it is looked up again and the old pointer is
  // not used.
  EXPECT_EQ(find<ui::ComboBox>(page.content(), QStringLiteral("accessMode"))->shownLabel(), QStringLiteral("Custom"));
}

// The standard client stores an empty text for Custom, and the custom client stores the word
// "custom". Both then show the same label.
INSTANTIATE_TEST_SUITE_P(StandardAndCustom, CustomClientSecurity,
                         ::testing::Values(std::pair{false, ""}, std::pair{true, "custom"}),
                         [](const auto& info) { return info.param.first ? "custom" : "standard"; });

TEST_F(SecuritySettings, ApproveModeAndPasswordLengthAsStored) {
  struct Case {
    const char* approve;
    const char* length;
    const char* shownApprove;
    bool methodRows;
  };
  // Accepting by click alone hides the password method rows. An unknown approve mode counts as
  // both, so the rows are there.
  const Case cases[] = {
      {"click", "8", "Accept sessions via click", false},
      {"something", "7", "Accept sessions via both", true},
      {"password", "10", "Accept sessions via password", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.approve);
    preset(Store::server, QStringLiteral("approve-mode"), QString::fromLatin1(c.approve));
    preset(Store::server, QStringLiteral("temporary-password-length"), QString::fromLatin1(c.length));
    auto& page = safety();
    auto* combo = find<ui::ComboBox>(page.content(), QStringLiteral("approveMode"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->shownLabel(), QString::fromLatin1(c.shownApprove));
    auto* otp = find<ui::SettingRadio>(page.content(), QStringLiteral("method:use-temporary-password"));
    EXPECT_EQ(otp != nullptr, c.methodRows);
    if (c.methodRows) {
      // A length of 7 is not among the choices and selects 6, while 8 and 10 select themselves.
      // The 8 is stored in the click case, which has no length rows to check.
      const QString expected = QString::fromLatin1(c.length) == QLatin1String("7") ? QStringLiteral("6")
                                                                                    : QString::fromLatin1(c.length);
      auto* radio = find<ui::SettingRadio>(page.content(), QStringLiteral("length:") + expected);
      ASSERT_NE(radio, nullptr);
      EXPECT_TRUE(radio->radio().isChecked());
    }
    delete page_;
  }
}

TEST_F(SecuritySettings, NothingStoredShowsTheDefaults) {
  auto& page = safety();
  QWidget* root = page.content();
  // box_of() gives null for a missing row, so this check stops the test before the next line would
  // use a null pointer.
  ASSERT_NE(box_of(root, QStringLiteral("Deny LAN discovery")), nullptr);
  EXPECT_FALSE(box_of(root, QStringLiteral("Deny LAN discovery"))->isChecked());
  EXPECT_FALSE(box_of(root, QStringLiteral("Enable direct IP access"))->isChecked());
  EXPECT_EQ(find<QWidget>(root, QStringLiteral("sub:direct-access-port")), nullptr);
  EXPECT_EQ(find<QWidget>(root, QStringLiteral("sub:auto-disconnect-timeout")), nullptr);
  // This option is on while nothing is stored, unlike the boxes checked above.
  EXPECT_TRUE(box_of(root, QStringLiteral("keep-awake-during-incoming-sessions-label"))->isChecked());
  // Not installed: no connection-window-only row, no PIN row, and the tab is open.
  EXPECT_EQ(row_of(root, QStringLiteral("allow-only-conn-window-open-tip")), nullptr);
  EXPECT_EQ(find<QWidget>(root, QStringLiteral("unlockPin")), nullptr);
  EXPECT_FALSE(static_cast<ui::SafetySettingTab&>(page).locked());
}

TEST_F(SecuritySettings, AnInstalledSystemOpensLockedWithEveryControlDisabled) {
  corvalis_core::test::simulated_machine().installed = true;
  auto& page = static_cast<ui::SafetySettingTab&>(safety());
  EXPECT_TRUE(page.locked());
  EXPECT_FALSE(row_of(page.content(), QStringLiteral("Enable audio"))->changeable());
  // The row exists only on an installed system; the test of the defaults checks that it is absent
  // otherwise.
  auto* onlyWindow = row_of(page.content(), QStringLiteral("allow-only-conn-window-open-tip"));
  ASSERT_NE(onlyWindow, nullptr);
  EXPECT_FALSE(onlyWindow->changeable());
  EXPECT_NE(find<QWidget>(page.content(), QStringLiteral("unlockPin")), nullptr);
  page.unlock();
  EXPECT_FALSE(page.locked());
  // The row is fetched anew after unlock(), because the tab may have rebuilt its content.
  EXPECT_TRUE(row_of(page.content(), QStringLiteral("Enable audio"))->changeable());
}

TEST_F(SecuritySettings, WhitelistInUseOnlyWithARealList) {
  // A lone comma splits into nothing but empty entries and so counts as no list, even though the
  // stored text is not empty. Only a real address ticks the box and brings up the warning.
  const std::pair<const char*, bool> cases[] = {{",", false}, {"", false}, {"10.0.0.1", true}};
  for (const auto& [stored, inUse] : cases) {
    SCOPED_TRACE(stored);
    preset(Store::server, QStringLiteral("whitelist"), QString::fromLatin1(stored));
    auto& page = safety();
    auto* rowWidget = find<QWidget>(page.content(), QStringLiteral("whitelist:whitelist"));
    ASSERT_NE(rowWidget, nullptr);
    EXPECT_EQ(find<QCheckBox>(rowWidget, QStringLiteral("box"))->isChecked(), inUse);
    EXPECT_EQ(find<QWidget>(rowWidget, QStringLiteral("warning")) != nullptr, inUse);
    delete page_;
  }
}

TEST_F(SecuritySettings, PortFieldAcceptsOnlyNumbersUpTo65535WithoutLeadingZeros) {
  preset(Store::server, QStringLiteral("direct-server"), QStringLiteral("Y"));
  preset(Store::server, QStringLiteral("direct-access-port"), QStringLiteral("21118"));
  auto& page = safety();
  auto* field = find<QLineEdit>(page.content(), QStringLiteral("field:direct-access-port"));
  auto* apply = find<QPushButton>(page.content(), QStringLiteral("apply:direct-access-port"));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("21118"));
  // The apply button is enabled only when the field differs from the stored port, and here the two
  // are the same.
  EXPECT_FALSE(apply->isEnabled());
  struct Case {
    const char* before;
    const char* typed;
    const char* after;
  };
  // The limit is inclusive: 6553 followed by 5 gives 65535 and stays, while 6553 followed by 6
  // gives 65536 and empties the field. A single 0 is accepted, but 07 has a leading zero. A
  // refused key clears the whole text and does not just drop the last character.
  const Case cases[] = {{"6553", "5", "65535"}, {"6553", "6", ""}, {"", "0", "0"}, {"0", "7", ""}, {"", "x", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + "+" + c.typed);
    field->setText(QString::fromLatin1(c.before));
    field->setFocus();
    // The cursor goes to the end without a selection, so the typed key is added to the text and
    // does not replace it.
    field->end(false);
    QTest::keyClicks(field, QString::fromLatin1(c.typed));
    EXPECT_EQ(field->text(), QString::fromLatin1(c.after));
  }
  // The last case left the field empty, which differs from the stored 21118. Applying it therefore
  // stores an empty port, and the button is disabled again once both agree.
  EXPECT_TRUE(apply->isEnabled());
  click(apply);
  ASSERT_TRUE(crv_test::run_until([&] { return read(Store::server, QStringLiteral("direct-access-port")).isEmpty(); },
                                  kWait));
  EXPECT_FALSE(apply->isEnabled());
}

TEST_F(SecuritySettings, DirectIpAccessSwitchesThePortRow) {
  preset(Store::server, QStringLiteral("direct-access-port"), QStringLiteral("30000"));
  forget_after(Store::server, QStringLiteral("direct-server"));
  auto& page = safety();
  // The second true shows that switching access off hides the port row but keeps the stored 30000.
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    // The row is looked up in each round because the previous change rebuilt the tab.
    auto* row = row_of(page.content(), QStringLiteral("Enable direct IP access"));
    ASSERT_NE(row, nullptr);
    const int builds = page.buildCount();
    // The handler is called directly and awaited, so the rebuild wait below starts after the
    // change has been handled.
    await(row->onChanged(on));
    ASSERT_TRUE(rebuilt_after(page, builds));
    auto* field = find<QLineEdit>(page.content(), QStringLiteral("field:direct-access-port"));
    EXPECT_EQ(field != nullptr, on);
    if (field) {
      EXPECT_EQ(field->text(), QStringLiteral("30000"));
      EXPECT_FALSE(find<QPushButton>(page.content(), QStringLiteral("apply:direct-access-port"))->isEnabled());
    }
  }
}

TEST_F(SecuritySettings, ChangeIdWaitsForRegistration) {
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    corvalis_core::test::simulated_machine().connect_status = status;
    // Calling the timer's work directly makes the model read the new status now, without waiting
    // for its next tick.
    await(server_model().timerCallback());
    auto& page = safety();
    auto* button = find<QPushButton>(page.content(), QStringLiteral("changeId"));
    ASSERT_NE(button, nullptr);
    // The button needs a status of at least 1, so 0 leaves it disabled.
    EXPECT_EQ(button->isEnabled(), status >= 1);
    delete page_;
  }
}

TEST_F(SecuritySettings, PermanentPasswordChosenWithoutOneWaitsForTheDialog) {
  preset(Store::server, QStringLiteral("verification-method"), QStringLiteral("use-temporary-password"));
  // The radio is searched for on every use, since a rebuild between the steps would leave a stored
  // pointer dangling.
  auto permanent = [&]() -> ui::SettingRadio* {
    return find<ui::SettingRadio>(page_, QStringLiteral("method:use-permanent-password"));
  };
  ui::OverlayDialogManager& dialogs = ui::sessionDialogs(*ui::globalFFI(ctx()));
  auto open_dialog = [&]() -> ui::SetPasswordDialogContent* {
    // The dialog opens some time after the choice, so the number of tags before it tells when a
    // new one has been added. On a timeout the lambda returns null and the caller's assertion
    // fails.
    const size_t before = dialogs.tags().size();
    permanent()->choose();
    if (!crv_test::run_until([&] { return dialogs.tags().size() > before; }, kWait)) return nullptr;
    return dialogs.entry(dialogs.tags().back())->findChild<ui::SetPasswordDialogContent*>();
  };
  safety();
  // Cancelled: the method stays.
  auto* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->cancelButton().click();
  ASSERT_TRUE(crv_test::run_until([&] { return dialogs.tags().empty(); }, kWait));
  // The model is read from the store once more, so the radio checked below reflects what is stored
  // and not a state left over from the click.
  await(server_model().updatePasswordModel());
  EXPECT_EQ(read(Store::server, QStringLiteral("verification-method")), QStringLiteral("use-temporary-password"));
  EXPECT_FALSE(permanent()->radio().isChecked());

  // A password set in it: the method follows.
  dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  // Both fields need the same text. "Abcdefg1" has eight characters with an upper-case letter,
  // lower-case letters and a digit, so it meets the four password rules tested further down.
  dialog->passwordController().setText(QStringLiteral("Abcdefg1"));
  dialog->confirmationController().setText(QStringLiteral("Abcdefg1"));
  dialog->okButton().click();
  ASSERT_TRUE(crv_test::run_until(
      [&] { return read(Store::server, QStringLiteral("verification-method")) == "use-permanent-password"; }, kWait));
  // The dialog has to be gone by the time the method is stored.
  EXPECT_TRUE(dialogs.tags().empty());
  // An empty text removes the permanent password, so that later tests again start without one.
  EXPECT_TRUE(await(bridge().mainSetPermanentPasswordWithResult(QString())).value_or(false));
}

TEST_F(SecuritySettings, TwoFactorRowsAppearOnceItIsSet) {
  auto& page = safety();
  EXPECT_FALSE(find<ui::OptionCheckBox>(page.content(), QStringLiteral("2fa"))->checkBox().isChecked());
  for (const char* name : {"bot", "trustedDevices", "manageTrustedDevices"}) {
    EXPECT_EQ(find<QWidget>(page.content(), QString::fromLatin1(name)), nullptr) << name;
  }
  // This page was built without two-factor login. It is removed so that the next safety() call
  // shows the state after the set-up.
  delete page_;

  // Set up as the set-up dialog would: a code from the offered secret.
  forget_after(Store::server, QStringLiteral("2fa"));
  forget_after(Store::server, QStringLiteral("enable-trusted-devices"));
  const QString uri = await(bridge().mainGenerate2Fa()).value_or(QString());
  // The core hands out the secret as a query item of the URI, so it is taken out by name.
  const QString secret = QUrlQuery(QUrl(uri)).queryItemValue(QStringLiteral("secret"));
  ASSERT_FALSE(secret.isEmpty()) << uri.toStdString();
  // The code is computed from the offered secret for the current time, as an authenticator app
  // would do, so the core's real check runs.
  ASSERT_TRUE(await(bridge().mainVerify2Fa(QString::fromStdString(corvalis_core::test::totp_now(secret.toStdString()))))
                  .value_or(false));

  auto& shown = safety();
  EXPECT_TRUE(find<ui::OptionCheckBox>(shown.content(), QStringLiteral("2fa"))->checkBox().isChecked());
  auto* bot = find<ui::OptionCheckBox>(shown.content(), QStringLiteral("bot"));
  ASSERT_NE(bot, nullptr);
  EXPECT_FALSE(bot->checkBox().isChecked());
  // Trusted devices are on while nothing is stored, with their button and expiry choice.
  auto* trusted = find<ui::OptionCheckBox>(shown.content(), QStringLiteral("trustedDevices"));
  ASSERT_NE(trusted, nullptr);
  EXPECT_TRUE(trusted->checkBox().isChecked());
  EXPECT_NE(find<QWidget>(shown.content(), QStringLiteral("manageTrustedDevices")), nullptr);
  // Switched off: stored "N", and the tab drops the button.
  const int builds = shown.buildCount();
  // The rebuild count was taken before this call. The handler both stores the choice and makes the
  // tab drop the rows that depend on it.
  await(trusted->onChanged(false));
  ASSERT_TRUE(rebuilt_after(shown, builds));
  EXPECT_EQ(read(Store::server, QStringLiteral("enable-trusted-devices")), QStringLiteral("N"));
  EXPECT_FALSE(find<ui::OptionCheckBox>(shown.content(), QStringLiteral("trustedDevices"))->checkBox().isChecked());
  EXPECT_EQ(find<QWidget>(shown.content(), QStringLiteral("manageTrustedDevices")), nullptr);
}

TEST_F(SecuritySettings, UnlockPinRowOnAnInstalledSystemFollowsThePin) {
  corvalis_core::test::simulated_machine().installed = true;
  struct Case {
    const char* pin;
    const char* disabled;  // build option "disable-unlock-pin"
    bool row;
    bool checked;
  };
  // Without a PIN the row is there but unticked, and with one it is ticked. The build option wins
  // over both: with "Y" there is no row, even though a PIN is set and the system is installed.
  const Case cases[] = {{"", "", true, false}, {"4711", "", true, true}, {"4711", "Y", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pin) + "/" + c.disabled);
    ASSERT_TRUE(bridge().mainSetUnlockPin(QString::fromLatin1(c.pin)));
    buildin("disable-unlock-pin", c.disabled);
    auto& page = safety();
    auto* row = find<QWidget>(page.content(), QStringLiteral("unlockPin"));
    EXPECT_EQ(row != nullptr, c.row);
    if (row) {
      EXPECT_EQ(find<QCheckBox>(row, QStringLiteral("box"))->isChecked(), c.checked);
      EXPECT_EQ(find<QWidget>(row, QStringLiteral("warning")), nullptr) << "a PIN is not a list in use";
    }
    delete page_;
  }
  // The PIN is removed at the end so that it does not stay behind for other tests.
  ASSERT_TRUE(bridge().mainSetUnlockPin(QString()));
}

// ---- Network ----

class NetworkSettings : public SecuritySettings {
 protected:
  ui::NetworkSettingTab& network() {
    auto& page = settings(SettingsTabKey::network);
    auto& shown = static_cast<ui::NetworkSettingTab&>(tab(page, SettingsTabKey::network));
    // The last rows wait for the public-server answer.
    crv_test::run_until([&] { return shown.buildCount() > 1; }, std::chrono::seconds(2));
    return shown;
  }
  // The names of the rows and dividers in order.
  QStringList rows(ui::NetworkSettingTab& page) {
    QStringList names;
    // Children are visited in the order they were added, so the names give the sequence of rows
    // and dividers as built. Widgets with other names are passed over.
    for (QWidget* w : page.content()->findChildren<QWidget*>()) {
      const QString name = w->objectName();
      if (name.startsWith(QLatin1String("row:")) || name == QLatin1String("divider")) names << name;
    }
    return names;
  }
};

TEST_F(NetworkSettings, RowsFollowTheBuildAndTheServerInUse) {
  struct Case {
    const char* name;
    bool hideServer, hideProxy, hideWebsocket;
    bool privateServer;
    bool outgoingOnly;
    QStringList expected;
  };
  const QString d = QStringLiteral("divider");
  // Dividers stand only between rows, never first or last. A public server drops the TLS fallback
  // and UDP rows. An outgoing-only build drops the UDP row even with a private server. With the
  // three groups hidden nothing is left, and the private server does not bring the late rows back.
  const Case cases[] = {
      {"all hidden", true, true, true, true, false, {}},
      {"websocket hidden", false, false, true, true, false,
       {"row:server", d, "row:proxy", d, "row:allow-insecure-tls-fallback", d, "row:disable-udp"}},
      {"public server", false, false, false, false, false, {"row:server", d, "row:proxy", d, "row:allow-websocket"}},
      {"outgoing only", true, true, false, true, true, {"row:allow-websocket", d, "row:allow-insecure-tls-fallback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildin("hide-server-settings", c.hideServer ? "Y" : "");
    buildin("hide-proxy-settings", c.hideProxy ? "Y" : "");
    buildin("hide-websocket-settings", c.hideWebsocket ? "Y" : "");
    corvalis_core::test::build_flavour().outgoing_only = c.outgoingOnly;
    preset(Store::server, QStringLiteral("custom-rendezvous-server"),
           c.privateServer ? QStringLiteral("id.example.org") : QString());
    auto& page = network();
    // The TLS row comes with the later build for a private server. With everything hidden it does
    // not come at all, so waiting for it would only fail.
    if (c.privateServer && !(c.hideServer && c.hideProxy && c.hideWebsocket)) {
      ASSERT_TRUE(crv_test::run_until([&] { return rows(page).contains(QStringLiteral("row:allow-insecure-tls-fallback")); }, kWait));
    }
    EXPECT_EQ(rows(page), c.expected);
    // With no rows there must be no card either, rather than an empty frame.
    EXPECT_EQ(find<ui::SettingCard>(page.content(), {}) == nullptr, c.expected.isEmpty());
    // The flag is cleared within the round, so it does not carry over into the next one.
    corvalis_core::test::build_flavour().outgoing_only = false;
    delete page_;
  }
}

TEST(ProxyHostPart, TakesTheHostBetweenSchemeMarkers) {
  const std::pair<const char*, const char*> cases[] = {
      {"socks5://127.0.0.1:1080", "127.0.0.1:1080"},
      {"127.0.0.1:1080", "127.0.0.1:1080"},
      {"http://a:1://b", "a:1"},
      {"https://", ""},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(ui::proxyHostPart(QString::fromLatin1(address)), QString::fromLatin1(host)) << address;
}

class ProxyDialog : public NetworkSettings {
 protected:
  // The proxy is cleared while the engine still exists, because the bridge is reached through it;
  // after the base class has torn down, this call would come too late.
  void TearDown() override {
    await(bridge().mainSetSocks(QString(), QString(), QString()));
    NetworkSettings::TearDown();
  }
  QWidget* open_dialog() {
    settings(SettingsTabKey::network);
    await(ui::changeSocks5Proxy(ctx()));
    QWidget* body = nullptr;
    // The predicate assigns the widget as it tests it, so body holds the dialog when the wait
    // succeeds and stays null on a timeout.
    crv_test::run_until([&] { return (body = find<QWidget>(engine_->window(), QStringLiteral("proxyDialog"))); }, kWait);
    return body;
  }
  // A failed call gives a one-element list, so it cannot be mistaken for the empty list that means
  // no proxy is stored.
  QStringList socks() { return await(bridge().mainGetSocks()).value_or(QStringList{QStringLiteral("<error>")}); }
  void submit() {
    QWidget* body = find<QWidget>(engine_->window(), QStringLiteral("proxyDialog"));
    ASSERT_NE(body, nullptr);
    // The return key in the address field submits the dialog, so the keyboard path is tested and
    // no button has to be found.
    QTest::keyClick(find<QLineEdit>(body, QStringLiteral("proxyAddress")), Qt::Key_Return);
  }
};

TEST_F(ProxyDialog, AnAddressWithASchemeIsTestedAsHostAndPortAndStoredWhole) {
  QTcpServer listener;
  // No port is given, so the system picks a free one and the test does not collide with a service
  // already running.
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  const QString address = QStringLiteral("socks5://127.0.0.1:%1").arg(listener.serverPort());
  QWidget* body = open_dialog();
  ASSERT_NE(body, nullptr);
  // The blanks around the address must be trimmed away, while the scheme has to remain in what is
  // stored.
  find<QLineEdit>(body, QStringLiteral("proxyAddress"))->setText(QStringLiteral("  ") + address + QStringLiteral(" "));
  find<QLineEdit>(body, QStringLiteral("proxyUser"))->setText(QStringLiteral("user"));
  find<QLineEdit>(body, QStringLiteral("proxyPassword"))->setText(QStringLiteral("secret"));
  submit();
  // A stored proxy reads back as three entries: address, user and password. The list is empty
  // until the connection test has passed.
  ASSERT_TRUE(crv_test::run_until([&] { return socks().size() == 3; }, kWait));
  EXPECT_EQ(socks(), (QStringList{address, QStringLiteral("user"), QStringLiteral("secret")}));
}

TEST_F(ProxyDialog, AnUnreachableServerKeepsTheDialogOpenWithTheError) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  // The port is read before close(), since a closed server reports 0.
  const quint16 port = listener.serverPort();
  listener.close();  // nobody listens there any more
  QWidget* body = open_dialog();
  ASSERT_NE(body, nullptr);
  find<QLineEdit>(body, QStringLiteral("proxyAddress"))->setText(QStringLiteral("127.0.0.1:%1").arg(port));
  submit();
  auto* error = find<QLabel>(body, QStringLiteral("proxyError"));
  // The dialog stays open on a failure, so the body found before the submit is still valid here
  // and its error label can be watched.
  ASSERT_TRUE(crv_test::run_until([&] { return error && error->isVisible(); }, kWait));
  EXPECT_FALSE(error->text().isEmpty());
  EXPECT_TRUE(socks().isEmpty());
}

TEST_F(ProxyDialog, AnEmptyAddressIsStoredUntestedWithTheOtherFields) {
  // A proxy is stored first, so the empty list at the end shows a change and not just the starting
  // state.
  await(bridge().mainSetSocks(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("a"), QStringLiteral("b")));
  QWidget* body = open_dialog();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(find<QLineEdit>(body, QStringLiteral("proxyAddress"))->text(), QStringLiteral("http://127.0.0.1:1"));
  EXPECT_EQ(find<QLineEdit>(body, QStringLiteral("proxyUser"))->text(), QStringLiteral("a"));
  // Only the address is cleared. The user and password remain in their fields, and the stored
  // proxy still reads back as empty.
  find<QLineEdit>(body, QStringLiteral("proxyAddress"))->clear();
  submit();
  ASSERT_TRUE(crv_test::run_until([&] { return socks().isEmpty(); }, kWait));
  // The recorded bridge calls show that no connection test was started for the empty address.
  EXPECT_TRUE(app_test::calls_of("wire_main_test_if_valid_server").empty());
}

TEST_F(ProxyDialog, NothingStoredOpensEmptyWithThePasswordHiddenUntilTheEye) {
  ASSERT_TRUE(socks().isEmpty());
  QWidget* body = open_dialog();
  ASSERT_NE(body, nullptr);
  for (const char* name : {"proxyAddress", "proxyUser", "proxyPassword"}) {
    EXPECT_EQ(find<QLineEdit>(body, QString::fromLatin1(name))->text(), QString()) << name;
  }
  auto* password = find<QLineEdit>(body, QStringLiteral("proxyPassword"));
  auto* eye = find<ui::IconButton>(body, QStringLiteral("eye"));
  ASSERT_NE(eye, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  QTest::mouseClick(eye, Qt::LeftButton);
  // The field is looked up again on every poll because the click may rebuild this part of the
  // dialog, which would leave the earlier pointer dangling.
  ASSERT_TRUE(crv_test::run_until([&] {
    auto* p = find<QLineEdit>(engine_->window(), QStringLiteral("proxyPassword"));
    return p && p->echoMode() == QLineEdit::Normal;
  }, kWait));
  // The eye is fetched again for the same reason before the second click, which has to hide the
  // password once more.
  QTest::mouseClick(find<ui::IconButton>(engine_->window(), QStringLiteral("eye")), Qt::LeftButton);
  ASSERT_TRUE(crv_test::run_until([&] {
    auto* p = find<QLineEdit>(engine_->window(), QStringLiteral("proxyPassword"));
    return p && p->echoMode() == QLineEdit::Password;
  }, kWait));
}

TEST_F(NetworkSettings, ExportTrimsEveryField) {
  // The holder is the parent of the four controllers and deletes them at the end of the test.
  QWidget holder;
  auto* id = new ui::TextEditingController(QStringLiteral("  id.example.org "), &holder);
  auto* relay = new ui::TextEditingController(QString(), &holder);
  auto* api = new ui::TextEditingController(QStringLiteral(" https://api.example.org"), &holder);
  auto* key = new ui::TextEditingController(QStringLiteral("abc= "), &holder);
  // The controllers go in by position as ID server, relay, API server and key. All have the same
  // type, so a swap would show only in the decoded values.
  auto buttons = ui::ServerConfigImportExportWidgets(ctx(), {id, relay, api, key}, std::make_shared<ui::ServerErrorTexts>());
  ASSERT_EQ(buttons.size(), 2u);
  // Clearing the clipboard first means the text decoded below can only come from this export.
  QGuiApplication::clipboard()->clear();
  // The second button is the export; its result is read back from the clipboard.
  click(buttons[1]);
  const auto decoded = ui::ServerConfig::decode(QGuiApplication::clipboard()->text());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->idServer, QStringLiteral("id.example.org"));
  EXPECT_EQ(decoded->relayServer, QString());
  EXPECT_EQ(decoded->apiServer, QStringLiteral("https://api.example.org"));
  EXPECT_EQ(decoded->key, QStringLiteral("abc="));
  // The buttons are deleted here, while the context and the controllers they were made from still
  // exist.
  for (QWidget* b : buttons) delete b;
}

// ---- About ----

TEST_F(SecuritySettings, AboutShowsTheCoresAnswers) {
  auto& page = settings(SettingsTabKey::about);
  auto& about = static_cast<ui::AboutSettingTab&>(tab(page, SettingsTabKey::about));
  // The answers arrive after the tab is built, so the labels are read only once the tab reports
  // that it is loaded.
  ASSERT_TRUE(crv_test::run_until([&] { return about.loaded(); }, kWait));
  auto* version = find<QLabel>(about.content(), QStringLiteral("version"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), QStringLiteral("Version: 1.0.0"));
  auto* fingerprint = find<QLabel>(about.content(), QStringLiteral("fingerprint"));
  ASSERT_NE(fingerprint, nullptr);
  // 32 bytes of public key: 16 groups of four hex digits on two lines.
  EXPECT_EQ(fingerprint->text().count(QLatin1Char('\n')), 1);
  // 16 groups of 4 digits are 64 characters, and the 15 separators between them, one of which is
  // the line break, make 79. With the 13 characters of the prefix the text is 92 long.
  EXPECT_EQ(fingerprint->text().size(), QStringLiteral("Fingerprint: ").size() + 16 * 4 + 15);
}

// ---- Account ----

TEST_F(SecuritySettings, AccountFollowsLoginAndLogoutWithoutReopening) {
  // Both keys are dealt with before the tab opens, because the test has to start signed out and
  // see the Login button.
  forget_after(Store::local, QStringLiteral("access_token"));
  forget_after(Store::local, QStringLiteral("user_info"));
  auto& page = settings(SettingsTabKey::account);
  auto& account = tab(page, SettingsTabKey::account);
  auto* button = find<QPushButton>(account.content(), QStringLiteral("accountButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Login"));
  EXPECT_EQ(find<QWidget>(account.content(), QStringLiteral("userBlock")), nullptr);
  ui::UserModel& user = ui::globalFFI(ctx())->userModel();
  // Equal names: the user name alone between the parentheses.
  write(Store::local, QStringLiteral("access_token"), QStringLiteral("token"));
  write(Store::local, QStringLiteral("user_info"), QStringLiteral(R"({"name":"alice","display_name":"alice"})"));
  const int builds = account.buildCount();
  // The task is kept and not awaited; the waits below run the events that carry it on. The rebuild
  // count was read before it started, so an early rebuild is not missed.
  [[maybe_unused]] auto refresh = user.refreshCurrentUser();
  ASSERT_TRUE(rebuilt_after(account, builds));
  // The first rebuild need not be the last one, so the text is polled and the button is looked up
  // anew each time.
  ASSERT_TRUE(crv_test::run_until([&] {
    auto* b = find<QPushButton>(account.content(), QStringLiteral("accountButton"));
    return b && b->text() == QStringLiteral("Logout (alice)");
  }, kWait));
  auto* handle = find<QLabel>(account.content(), QStringLiteral("handle"));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->text(), QStringLiteral("@alice"));
  // The name reads well on its panel in both themes, the dark one switched to after the build.
  auto* name = find<QLabel>(account.content(), QStringLiteral("displayName"));
  ASSERT_NE(name, nullptr);
  EXPECT_GE(text_contrast(*engine_->window(), *name), 4.5) << "light";
  // The tab already exists when the theme changes, so this checks that the colours of built labels
  // follow and not only those of new ones.
  ui::appShell(ctx())->setThemeMode(ui::ThemeMode::dark);
  crv_test::drain_events(std::chrono::milliseconds(40));
  name = find<QLabel>(account.content(), QStringLiteral("displayName"));
  ASSERT_NE(name, nullptr);
  EXPECT_GE(text_contrast(*engine_->window(), *name), 4.5) << "dark";
  ui::appShell(ctx())->setThemeMode(ui::ThemeMode::light);
  // Logging out has to bring the tab back to the Login button without it being opened again.
  await(user.reset());
  ASSERT_TRUE(crv_test::run_until([&] {
    auto* b = find<QPushButton>(account.content(), QStringLiteral("accountButton"));
    return b && b->text() == QStringLiteral("Login");
  }, kWait));
  EXPECT_EQ(find<QWidget>(account.content(), QStringLiteral("userBlock")), nullptr);
}

// The avatar the account server keeps for the user: a data text, an address, or a path on that
// server, each shown in the account tab.
TEST_F(SecuritySettings, AccountShowsTheAvatarThatWasSet) {
  forget_after(Store::local, QStringLiteral("access_token"));
  forget_after(Store::local, QStringLiteral("user_info"));
  forget_after(Store::server, QStringLiteral("api-server"));
  // A picture of one plain colour can be recognised by a single pixel, whatever size it is scaled
  // to.
  const QByteArray red = ui_test::solid_png(QSize(8, 8), QColor(0xff, 0, 0));
  std::string avatar;
  httplib::Server server;
  server.Get("/pictures/alice.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(red.toStdString(), "image/png");
  });
  // The handler captures the avatar by reference and runs on the server's thread. The test assigns
  // the text before it starts the refresh that makes the handler read it.
  server.Post("/api/currentUser", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nlohmann::json{{"name", "alice"}, {"avatar", avatar}}.dump(), "application/json");
  });
  // Binding happens before the thread starts, so the port is known here and can go into the
  // address.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // A shared_ptr runs its deleter even for a null pointer, so this acts as a scope guard. A failed
  // assertion also leaves through it, and the thread is joined; destroying a joinable std::thread
  // would end the process. It is declared after the server and the thread, so it runs before
  // either is destroyed.
  const std::shared_ptr<void> stop(nullptr, [&](void*) {
    server.stop();
    serving.join();
  });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  write(Store::server, QStringLiteral("api-server"), QString::fromStdString(base));

  auto& page = settings(SettingsTabKey::account);
  auto& account = tab(page, SettingsTabKey::account);
  ui::UserModel& user = ui::globalFFI(ctx())->userModel();
  // The four forms lead to the same picture. The last two have no host and are resolved against
  // the stored API server, with or without the leading slash.
  const std::string rows[] = {
      "data:image/png;base64," + red.toBase64().toStdString(),
      base + "/pictures/alice.png",
      "/pictures/alice.png",
      "pictures/alice.png",
  };
  for (const std::string& row : rows) {
    SCOPED_TRACE(row.substr(0, 40));
    // The server's answer and the stored user info carry the same avatar, so the refresh cannot
    // swap in the one from the previous row.
    avatar = row;
    // The token is written in every round because the reset at the end of the previous one signed
    // the user out.
    write(Store::local, QStringLiteral("access_token"), QStringLiteral("token"));
    write(Store::local, QStringLiteral("user_info"),
          QString::fromStdString(nlohmann::json{{"name", "alice"}, {"avatar", row}}.dump()));
    await(user.refreshCurrentUser());
    ASSERT_TRUE(crv_test::run_until([&] {
      auto* shown = find<QWidget>(account.content(), QStringLiteral("accountAvatar"));
      return shown && shown->grab().toImage().pixelColor(shown->width() / 2, shown->height() / 2) ==
                          QColor(0xff, 0, 0);
    }, kWait));
    await(user.reset());
    // The user block has to be gone before the next row, otherwise the red avatar still on screen
    // would pass the next check at once.
    ASSERT_TRUE(crv_test::run_until(
        [&] { return find<QWidget>(account.content(), QStringLiteral("userBlock")) == nullptr; }, kWait));
  }
}

// ---- Rules ----

TEST_F(SecuritySettings, PasswordRulesFailOnlyWhatIsMissing) {
  std::vector<std::unique_ptr<ui::PasswordValidationRule>> rules;
  // The order of the rules is the order of the columns in passes, so a rule added here needs its
  // column in every case.
  rules.push_back(std::make_unique<ui::DigitValidationRule>());
  rules.push_back(std::make_unique<ui::UppercaseValidationRule>());
  rules.push_back(std::make_unique<ui::LowercaseValidationRule>());
  rules.push_back(std::make_unique<ui::MinCharactersValidationRule>(8));
  struct Case {
    const char* text;
    std::vector<bool> passes;  // digit, upper, lower, length
  };
  // Lengths count characters, not bytes: "ÄÖÜäöü12" has 8 characters in 14 bytes of UTF-8, and its
  // umlauts count as upper and lower case. The ideographs have no case and fail both letter rules,
  // but seven of them and a digit reach the length of 8. "Abcdef1" is one character short.
  const Case cases[] = {
      {"abcdEFGH", {false, true, true, true}},
      {"abcdefg1", {true, false, true, true}},
      {"ABCDEFG1", {true, true, false, true}},
      {"Abcdef1", {true, true, true, false}},
      {"", {false, false, false, false}},
      {"ÄÖÜäöü12", {true, true, true, true}},
      {"一二三四五六七8", {true, false, false, true}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < rules.size(); ++i) {
      // The cases hold characters beyond Latin-1, so the bytes have to be decoded as UTF-8; read
      // as Latin-1 they would give other letters and lengths.
      EXPECT_EQ(rules[i]->validate(QString::fromUtf8(c.text)), c.passes[i]) << c.text << " rule " << i;
    }
  }
}

TEST_F(SecuritySettings, IdRulesFailOnlyWhatIsBroken) {
  struct Case {
    const char* id;
    std::vector<bool> passes;  // starts with a letter, length, allowed characters
  };
  // The length may be 6 to 16, both included: "abcdef" and the 16 letters up to p pass, and one
  // letter more fails. Hyphen and underscore are allowed, a blank is not. Each failing case breaks
  // one rule only, so a mix-up of the results would show.
  const Case cases[] = {
      {"a1", {true, false, true}},
      {"1abcdef", {false, true, true}},
      {"ab-c_d9ef", {true, true, true}},
      {"abc def", {true, true, false}},
      {"abcdef", {true, true, true}},
      {"abcdefghijklmnop", {true, true, true}},
      {"abcdefghijklmnopq", {true, false, true}},
  };
  for (const Case& c : cases) {
    const auto results = ui::checkNewId(ctx(), QString::fromLatin1(c.id));
    // The size is asserted first because the loop below reads three results by index.
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(results[i].passed, c.passes[i]) << c.id << " rule " << i;
  }
}

TEST_F(SecuritySettings, StrengthBandsAndTheEmptyPassword) {
  ui::PasswordStrengthIndicator indicator(ctx());
  // An empty password has no label at all, so the user is not told "Weak" before typing anything.
  indicator.setPassword(QString());
  EXPECT_EQ(indicator.label(), QString());
  indicator.setPassword(QStringLiteral("abc"));
  EXPECT_EQ(indicator.label(), QStringLiteral("Weak"));
  indicator.setPassword(QStringLiteral("qzvx8k"));
  EXPECT_EQ(indicator.label(), QStringLiteral("Medium"));
  // Length can make up for variety: this text has only lower-case letters and blanks and is still
  // rated Strong, above the shorter one that mixes letters and a digit.
  indicator.setPassword(QStringLiteral("correct horse battery staple zebra"));
  EXPECT_EQ(indicator.label(), QStringLiteral("Strong"));
}

}  // namespace
