// Screens of the session toolbar's menus, each one open over a scripted
// peer's picture: the display menu of a Linux, a Windows and a camera-view
// session, the resolution sub-menu, the keyboard, chat, voice-call and
// control menus.

#include <gtest/gtest.h>

#include <QDir>

#include "base/shared_state.h"
#include "models/quality_monitor_model.h"
#include "toolbar_menus_support.h"

namespace {

using toolbar_menus_test::MenusFixture;
using toolbar_menus_test::PeerSpec;
using toolbar_menus_test::answered;

// Opens session pages through MenusFixture, brings up one toolbar menu at a time and writes the
// window to PNG files under SCREENS_DIR. Nothing is compared with a stored picture: a test fails
// when a step on the way fails, such as opening a page, finding a row or writing the file. Styles,
// options and peer data are set before the menu opens, then openMenu or openSub waits for the
// rows, and save takes the picture last. The names given to save become file names, so two equal
// names would overwrite each other.
class ToolbarMenusScreens : public MenusFixture {
 protected:
  // Pending events get 60 ms first, so late layout and paint work is in the picture. The ASSERT
  // returns from this helper alone; the calling test goes on, marked as failed.
  void save(const char* name) {
    crv_test::drain_events(std::chrono::milliseconds(60));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/toolbar_menus_%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(engine_->window()->grab().save(path)) << path.toStdString();
  }
  // Opens the sub-menu row and waits for its rows.
  void openSub(const char* name) {
    auto* sub = row(name);
    ASSERT_NE(sub, nullptr) << name;
    click(sub);
    ASSERT_TRUE(crv_test::run_until([&] { return ui::openPopupMenus(ctx()).size() > 0; }));
    crv_test::drain_events(std::chrono::milliseconds(20));
    settle();
  }
};

TEST_F(ToolbarMenusScreens, DisplayMenuOfALinuxSession) {
  auto* page = openIn(QStringLiteral("scripted-screens-display"));
  ASSERT_NE(page, nullptr);
  set_style(page->ffi(), QStringLiteral("original"));
  // The edge style is stored before the menu opens, so the first picture shows the menu as it is
  // built for that style.
  ASSERT_TRUE(answered(bridge().sessionSetScrollStyle(page->ffi().sessionId(), QStringLiteral("scrolledge"))));
  openMenu(entry(page, "DisplayMenu"));
  save("display");
  openSub("resolutionSubmenu");
  save("display_resolution");
}

TEST_F(ToolbarMenusScreens, DisplayMenuWithCustomScale) {
  auto* page = openIn(QStringLiteral("scripted-screens-custom"));
  ASSERT_NE(page, nullptr);
  set_style(page->ffi(), QStringLiteral("custom"), 150);
  openMenu(entry(page, "DisplayMenu"));
  save("display_custom_scale");
}

TEST_F(ToolbarMenusScreens, WindowsSessionWithVirtualDisplayAndPrivacyModes) {
  PeerSpec spec;
  spec.platform = "Windows";
  spec.privacyMode = true;
  // The last two numbers are the original size. 0 x 0 marks a virtual display, which is what
  // brings the custom size row into the resolution sub-menu.
  spec.displays = {{1280, 720, 0, 0}};
  spec.additions =
      R"({"is_installed":true,"idd_impl":"corvalis_idd","corvalis_virtual_displays":[1],)"
      R"("supported_privacy_mode_impl":[["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],)"
      R"(["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]]})";
  auto* page = openIn(QStringLiteral("scripted-screens-windows"), spec);
  ASSERT_NE(page, nullptr);
  set_style(page->ffi(), QStringLiteral("adaptive"));
  openMenu(entry(page, "DisplayMenu"));
  save("windows_display");
  openSub("resolutionSubmenu");
  save("windows_resolution_custom");
  closeMenus();
  openMenu(entry(page, "KeyboardMenu"));
  save("windows_keyboard");
}

TEST_F(ToolbarMenusScreens, CameraViewSession) {
  auto* page = openIn<ui::ViewCameraPage>(QStringLiteral("scripted-screens-camera"));
  ASSERT_NE(page, nullptr);
  openMenu(entry(page, "DisplayMenu"));
  save("camera_display");
}

TEST_F(ToolbarMenusScreens, KeyboardMenuOfAnAndroidPeer) {
  PeerSpec spec;
  spec.platform = "Android";
  spec.version = "1.2.7";
  auto* page = openIn(QStringLiteral("scripted-screens-android"), spec);
  ASSERT_NE(page, nullptr);
  openMenu(entry(page, "KeyboardMenu"));
  save("keyboard_android");
}

TEST_F(ToolbarMenusScreens, ChatVoiceCallAndControlMenus) {
  // The shortcut is stored before the page opens, so the control menu is built with a binding to
  // show.
  local("keyboard-shortcuts",
        R"({"enabled":true,"pass_through":false,"bindings":[{"action":"send_ctrl_alt_del","key":"delete","mods":["primary","alt"]}]})");
  auto* page = openIn(QStringLiteral("scripted-screens-linux"));
  ASSERT_NE(page, nullptr);
  openMenu(entry(page, "ControlMenu"));
  save("control");
  closeMenus();
  openMenu(entry(page, "ChatMenu"));
  save("chat");
  closeMenus();
  // Recording and the waiting call are set directly on the models, without a click or an answer
  // from the peer, so one picture holds both states.
  page->ffi().recordingModel().updateStatus(true);
  page->ffi().chatModel().onVoiceCallWaiting();
  crv_test::drain_events(std::chrono::milliseconds(20));
  save("voice_call_waiting_and_recording");
  page->ffi().chatModel().onVoiceCallStarted();
  auto* voice = entry<ui::VoiceCallMenu>(page, "VoiceCallMenu");
  // The entry's button depends on the call's state, so it is fetched again after the start and not
  // kept from the waiting state.
  ASSERT_TRUE(crv_test::run_until([&] { return voice->button() != nullptr; }));
  openMenu(voice->button());
  save("voice_call");
}

}  // namespace
