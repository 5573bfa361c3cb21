// Each standard dialog as a window shows it, for people to look at.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QRadioButton>

#include "app_test_support.h"
#include "std_dialogs_support.h"
#include "widgets/dialog/address_book_dialogs.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog/security_dialogs.h"
#include "widgets/dialog/server_config.h"

namespace {

using std_dialogs_test::press;
using std_dialogs_test::type_into;

// Opens the standard dialogs one after another on the fixture's window, brings some of them into a
// state worth seeing, such as an error or another choice, and stores a PNG of the window for each.
// The checks cover only that a dialog is up and that its picture gets written; how it looks is
// left to the person who opens the images. The dialogs share manager_, and save() dismisses
// whatever is open at its end, so a save() has to follow the steps that prepare its dialog and
// come before the next one opens.
APP_TEST_TEMP_HOME();

class StdDialogScreens : public std_dialogs_test::StdDialogsFixture {
 protected:
  void SetUp() override {
    StdDialogsFixture::SetUp();
    // One fixed size for the window keeps pictures from different runs comparable.
    engine_->window()->resize(820, 640);
  }
  // The ASSERT_ macros return from this helper, not from the test that called it. After a failed
  // one the dialog stays open, because dismissAll() is not reached, and the test goes on with its
  // next dialog.
  void save(const char* name) {
    ASSERT_FALSE(manager_->tags().empty()) << name;
    // A dialog re-measures itself a turn after its content changed; ASan on a busy machine is slow.
    crv_test::drain_events(std::chrono::milliseconds(300));
    // mkpath() also succeeds when the folder is already there, so repeated runs write into the
    // same place.
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = engine_->window()->grab();
    ASSERT_FALSE(picture.isNull());
    // SCREENS_DIR has to be a string literal, since it is joined with the rest of the path at
    // compile time. The name "password" gives std_dialog_password.png, so two saves with one name
    // would overwrite each other.
    EXPECT_TRUE(picture.save(QStringLiteral(SCREENS_DIR "/std_dialog_%1.png").arg(QLatin1String(name)))) << name;
    manager_->dismissAll();
    crv_test::drain_events(std::chrono::milliseconds(10));
  }
};

TEST_F(StdDialogScreens, ConnectionDialogs) {
  await(ui::enterPasswordDialog(session_, *manager_));
  save("password");
  await(ui::enterUserLoginAndPasswordDialog(session_, *manager_));
  // OK is pressed with the fields untouched, so the picture shows how the dialog answers a missing
  // user name.
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  save("os_login_and_password_empty_username");
  await(ui::enter2FaDialog(session_, *manager_));
  save("two_factor");
  ui::wrongPasswordDialog(session_, *manager_, QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                          QStringLiteral("Do you want to enter again?"));
  save("wrong_password");
  ui::showWaitAcceptDialog(QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                           QStringLiteral("Please wait for the remote side to accept your session request..."),
                           *manager_);
  save("wait_accept");
  ui::showOnBlockDialog(session_, QStringLiteral("on-uac"), QStringLiteral("Prompt"),
                        QStringLiteral("The remote side is waiting for the administrator."), *manager_);
  save("on_block");
  ui::showRequestElevationDialog(session_, *manager_);
  // The logon choice is the one that works with a user name and password, so it is selected before
  // the picture is taken.
  in_newest<QRadioButton>(QStringLiteral("elevateLogon"))->setChecked(true);
  save("request_elevation_logon");
  ui::showWaitUacDialog(session_, *manager_, QStringLiteral("wait-uac"));
  save("wait_uac");
  ui::showElevationError(session_, QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                         QStringLiteral("Failed to elevate"), *manager_);
  save("elevation_error");
  // The raw string uses the delimiter j because "Console (alice)" puts a closing parenthesis right
  // before a quote, which would end a plain R"( literal early.
  ui::showWindowsSessionsDialog(QStringLiteral("Multiple Windows sessions found"),
                                QStringLiteral("Please select the session you want to connect to"), *manager_,
                                session_, QStringLiteral(R"j([{"sid":"1","name":"Console (alice)"},{"sid":"2","name":"RDP"}])j"));
  save("windows_sessions");
  await(ui::showConfirmSwitchSidesDialog(session_, QStringLiteral("123456789"), *manager_));
  save("switch_sides");
  // The task is kept, not awaited: it finishes once the dialog is answered, so waiting here would
  // never reach save().
  auto restart = ui::showRestartRemoteDevice({QStringLiteral("alice"), QStringLiteral("studio")},
                                             QStringLiteral("123456789"), session_, *manager_);
  save("restart_remote_device");
  await(ui::showSetOSPassword(session_, false, *manager_, QStringLiteral("secret"), {}));
  save("os_password");
}

TEST_F(StdDialogScreens, SecurityDialogs) {
  ui::changeIdDialog(*manager_);
  // "9ab" breaks two rules at once: it has 3 characters where 6 are needed, and it starts with a
  // digit.
  type_into(in_newest<ui::DialogTextField>(), QStringLiteral("9ab"));
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  save("change_id_error");
  // The option is set first because the dialog fills its field from it on opening.
  set_option(QStringLiteral("whitelist"), QStringLiteral("10.0.0.0/8,192.168.1.7"));
  ui::changeWhiteList(*manager_, {});
  save("ip_whitelist");
  ui::changeIdWhiteList(*manager_, {});
  save("id_whitelist");
  ui::changeUnlockPinDialog(*manager_, QStringLiteral("1234"), {});
  save("set_pin");
  ui::checkUnlockPinDialog(*manager_, QStringLiteral("1234"), {});
  save("check_pin");
  await(ui::change2fa(*manager_, {}));
  save("two_factor_setup");
  await(ui::changeBot(*manager_, {}));
  save("bot");
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  corvalis_core::test::add_trusted_device({9}, now - 5000, 0, "123456789", "alice", "Mac OS");
  // The LL suffix matters: 86'400'000 ms times 30 days is 2'592'000'000, more than a 32-bit int
  // holds. The device above passes 0, which stands for no expiry, so the table shows both kinds.
  corvalis_core::test::add_trusted_device({8}, now - 1000, now + 86'400'000LL * 30, "987654321", "bob", "Linux");
  await(ui::manageTrustedDeviceDialog(*manager_));
  save("trusted_devices");
  ui::CommonConfirmDialog(*manager_, QStringLiteral("Confirm Delete?"), {});
  save("confirm");
}

TEST_F(StdDialogScreens, ServerAndAddressBookDialogs) {
  // The API address has no scheme, so OK is refused and the error can be pictured.
  ui::showServerSettingsWithValue(ui::ServerConfig(QStringLiteral("id.example.com"), QStringLiteral("relay.example.com"),
                                                   QStringLiteral("api.example.com"), QStringLiteral("abc=")),
                                  *manager_);
  ASSERT_TRUE(press(newest(), QStringLiteral("OK")));
  // The message appears some turns after the press, so a picture taken at once could miss it.
  ASSERT_TRUE(crv_test::run_until([&] {
    for (auto* l : newest()->findChildren<QLabel*>()) {
      if (l->text().contains(QLatin1String("The address must begin with http:// or https://"))) return true;
    }
    return false;
  }));
  save("server_settings_error");
  ui::renameDialog(*manager_, QStringLiteral("Office PC"), {});
  save("rename");
  ui::editAbTagDialog(*manager_, {}, {});
  save("edit_tags");
  ui::deleteConfirmDialog(*manager_, {}, QStringLiteral("Delete the peer 123456789 from the address book?"));
  save("delete_confirm");
}

}  // namespace
