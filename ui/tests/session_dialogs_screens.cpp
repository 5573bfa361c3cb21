// The dialogs of an open session as its window shows them, for people to look at.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>

#include "session_dialogs_support.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog/session_setting_dialogs.h"
#include "widgets/setting_widgets.h"

namespace {

// HOME is the temporary one std_dialogs_screens.cpp sets up for this program.

class SessionDialogScreens : public session_dialogs_test::SessionDialogsFixture {
 protected:
  // The base SetUp goes first; the resize and the option below build on the window and core it
  // leaves. One fixed window size gives the pictures the same layout area from run to run.
  void SetUp() override {
    SessionDialogsFixture::SetUp();
    engine_->window()->resize(820, 640);
    // With a server of one's own the public server's limits do not apply, so the quality dialog
    // can offer values above 100.
    set_option(QStringLiteral("custom-rendezvous-server"), QStringLiteral("rs.example"));
  }
  // Expects a dialog to be open and leaves none: the dialogs are dismissed after the picture, so a
  // test that wants the same dialog again has to open it again. A failed ASSERT here leaves only
  // this helper, and the test goes on to its next picture.
  void save(ui::FFI& ffi, const char* name) {
    ASSERT_FALSE(sessionDialogs(ffi).tags().empty()) << name;
    // A dialog re-measures itself a turn after its content changed; ASan on a busy machine is slow.
    crv_test::drain_events(std::chrono::milliseconds(300));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = engine_->window()->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QStringLiteral(SCREENS_DIR "/std_dialog_%1.png").arg(QLatin1String(name)))) << name;
    sessionDialogs(ffi).dismissAll();
    crv_test::drain_events(std::chrono::milliseconds(10));
  }
  // Sets the conditions for asking a note. No picture test presses OK on a note, so nothing has to
  // answer at this address.
  void configureAudit(ui::FFI& ffi) {
    set_option(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:9"));
    set_local_option(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y"));
    await(bridge().sessionSetAuditGuid(ffi.sessionId(), QStringLiteral("guid-1")));
  }
};

TEST_F(SessionDialogScreens, AuditNotes) {
  auto& ffi = started(QStringLiteral("scripted-screens-audit"));
  configureAudit(ffi);
  await(ui::showAuditDialog(ffi));
  in_newest_of<ui::NoteTextField>(ffi)->setPlainText(QStringLiteral("Installed the printer driver.\nRebooted once."));
  save(ffi, "audit_note");

  // Kept in a variable, not awaited: the task ends when the dialog is answered or dismissed, and
  // save() has to run while it is open.
  auto closing = ui::showConnEndAuditDialogCloseCanceled(ffi);
  save(ffi, "conn_end_note_closing");
  ui::ConnEndAuditOptions relay;
  relay.type = QStringLiteral("relay-hint2");
  relay.title = QStringLiteral("Connection Error");
  relay.text = QStringLiteral("Failed to connect via rendezvous server");
  auto relayHint = ui::showConnEndAuditDialogCloseCanceled(ffi, relay);
  save(ffi, "conn_end_note_relay_hint2");

  // Without the wish to be asked, clientClose shows the plain confirmation instead of the note
  // dialog.
  set_local_option(QStringLiteral("allow-ask-for-note"), QString());
  await(ui::clientClose(ffi.sessionId(), ffi));
  save(ffi, "client_close_confirmation");
}

TEST_F(SessionDialogScreens, SessionSettings) {
  auto& ffi = started(QStringLiteral("scripted-screens-settings"));
  ui::trackpadSpeedDialog(ffi.sessionId(), ffi);
  save(ffi, "trackpad_speed");
  ui::trackpadSpeedDialog(ffi.sessionId(), ffi);
  auto* widget = in_newest_of<ui::TrackpadSpeedWidget>(ffi);
  ASSERT_TRUE(widget);
  widget->field().setText(QStringLiteral("1001"));
  // QLineEdit::setText does not emit textEdited, so the signal that typing would cause is sent by
  // hand.
  emit widget->field().textEdited(widget->field().text());
  key(&widget->field(), Qt::Key_Return);
  save(ffi, "trackpad_speed_refused");
  // Otherwise the toast about the refused 1001 could still be in the next picture.
  clock_->advance(std::chrono::seconds(3));  // the toast's time is over

  // Stored before the dialog opens, which reads it as its starting value: 150 is above 100, so the
  // box for more comes up ticked.
  await(bridge().sessionPeerOption(ffi.sessionId(), QStringLiteral("custom_image_quality"), QStringLiteral("150")));
  auto quality = ui::customImageQualityDialog(ffi.sessionId(), ffi.id(), ffi);
  ASSERT_TRUE(crv_test::run_until([&] { return in_newest_of<ui::CustomImageQualityWidget>(ffi) != nullptr; }));
  save(ffi, "custom_image_quality_more");

  auto& old = started(QStringLiteral("scripted-screens-old"), QStringLiteral("1.1.0"));
  auto oldQuality = ui::customImageQualityDialog(old.sessionId(), old.id(), old);
  ASSERT_TRUE(crv_test::run_until([&] { return in_newest_of<ui::CustomImageQualityWidget>(old) != nullptr; }));
  save(old, "custom_image_quality_old_peer");
}

}  // namespace
