// The print-job, screenshot and relay-hint dialogs of a session, rendered
// offscreen for people to look at.

#include <QDir>
#include <QPixmap>

#include "app_shell.h"
#include "fake_ui_clock.h"
#include "session_test_support.h"
#include "widgets/overlay_dialog.h"

namespace {

// Puts up one dialog after another by injecting its event, grabs the window and writes the picture
// as a PNG into SCREENS_DIR. The shell is light, 800 by 600 and on a fake clock that nothing here
// advances. The checks cover that a dialog appears and that its picture is saved; the look is left
// to the viewer.
class SessionMsgBoxScreens : public session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    ui::setUiClock(ctx(), std::make_shared<dialogs_test::FakeUiClock>());
    ui::_runApp(ctx(), QStringLiteral("Session"), [] { return new QWidget; }, ui::ThemeMode::light);
    engine_->window()->resize(800, 600);
    engine_->window()->show();
  }
  void TearDown() override {
    // The simulated machine outlives the fixture, so its printers are cleared before the next
    // test.
    corvalis_core::test::simulated_machine() = {};
    SessionFixture::TearDown();
  }
  void shoot(ui::FFI& ffi, const QJsonObject& event, const char* name) {
    inject(ffi, event);
    ASSERT_TRUE(crv_test::run_until([&] { return !sessionDialogs(ffi).tags().empty(); })) << name;
    // Gives the dialog 50 ms of event handling to settle after its tag has appeared.
    crv_test::drain_events(std::chrono::milliseconds(50));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QPixmap picture = engine_->window()->grab();
    EXPECT_TRUE(picture.save(QStringLiteral(SCREENS_DIR "/session_%1.png").arg(QLatin1String(name)))) << name;
    // The next call waits for any tag at all, so a dialog left open would be photographed in place
    // of the new one.
    sessionDialogs(ffi).dismissAll();
  }
};

TEST_F(SessionMsgBoxScreens, Dialogs) {
  // The printers are set before the request comes, so that its dialog has names to offer.
  corvalis_core::test::simulated_machine().printer_names = {"Office", "Lab", "Print Room"};
  auto& ffi = started(QStringLiteral("scripted-screens"));
  shoot(ffi, QJsonObject{{"name", "printer_request"}, {"id", 1}, {"path", "/tmp/job.pdf"}}, "printer_request");
  shoot(ffi, QJsonObject{{"name", "screenshot"}, {"msg", ""}}, "screenshot");
  shoot(ffi,
        QJsonObject{{"name", "msgbox"}, {"type", "relay-hint"}, {"title", "Connection Error"},
                    {"text", "Failed to connect via rendezvous server"}, {"link", ""}, {"hasRetry", ""}},
        "relay_hint");
  shoot(ffi,
        QJsonObject{{"name", "msgbox"}, {"type", "success"}, {"title", "Successful"},
                    {"text", "Connected, waiting for image..."}, {"link", ""}, {"hasRetry", ""}},
        "waiting_for_image");
}

}  // namespace
