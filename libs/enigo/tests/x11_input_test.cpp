#include "enigo/x11_input.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "enigo/macos_input_backend.h"
#include "enigo/macos_keycodes.h"
#include "enigo_testing/log_capture.h"
#include "test_support/xvfb.h"
#include "test_support/x11_recorder.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace enigo {
namespace {

using testing::LogCapture;

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_key_up_log_throttles();
    ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
    // A key held past the repeat delay on a loaded machine would add
    // repeated presses between the ones the test reads.
    XAutoRepeatOff(recorder_.display());
    XSync(recorder_.display(), False);
  }
  void TearDown() override { reset_key_up_log_throttles(); }

  // The key symbol (unshifted) of a key event's key code.
  KeySym keysym_of(const XEvent& event) {
    return XkbKeycodeToKeysym(recorder_.display(), static_cast<KeyCode>(event.xkey.keycode), 0, 0);
  }

  LogCapture log_;
  test_support::Xvfb xvfb_;
  test_support::X11Recorder recorder_{xvfb_.name(), 10, 20, 200, 150};
};

// A key-up from the back end arrives as the release of the X key that carries
// the key's symbol, whichever way the key was named. The key is pressed first
// through the layer because the server drops the release of a key not down.
TEST_F(X11InputTest, KeyUpOfEachKindReleasesTheKeyWithItsSymbol) {
  struct Case {
    InputKey key;
    KeySym keysym;
  };
  const Case cases[] = {
      {InputKey::layout(U'a'), XK_a},            // through the ANSI fallback
      {InputKey::layout(U'5'), XK_5},            // layout-independent digit
      {InputKey::named(Key::Return), XK_Return},
      {InputKey::named(Key::NumpadEnter), XK_KP_Enter},
      {InputKey::named(Key::RightShift), XK_Shift_R},
      {InputKey::raw(0x7A), XK_F1},              // the carried code is a macOS code
  };
  auto input = X11Input::open();
  ASSERT_NE(input, nullptr);
  auto backend = create_input_backend(make_default_keyboard_platform());
  ASSERT_TRUE(backend.has_event_source);
  for (const auto& c : cases) {
    SCOPED_TRACE(diagnostic_name(c.key));
    ASSERT_TRUE(input->key_sym(c.keysym, true));
    key_up(backend, c.key);
    auto press = recorder_.next_input_event();
    ASSERT_TRUE(press);
    EXPECT_EQ(press->type, KeyPress);
    EXPECT_EQ(keysym_of(*press), c.keysym);
    auto release = recorder_.next_input_event();
    ASSERT_TRUE(release);
    EXPECT_EQ(release->type, KeyRelease);
    EXPECT_EQ(keysym_of(*release), c.keysym);
    EXPECT_EQ(release->xkey.window, recorder_.window());
  }
  EXPECT_TRUE(log_.matching("Cannot map").empty());
}

// A key without a macOS code is logged and posts nothing: the next event the
// window sees is the later key.
TEST_F(X11InputTest, KeyWithoutCodePostsNothing) {
  auto input = X11Input::open();
  ASSERT_NE(input, nullptr);
  auto backend = create_input_backend(make_default_keyboard_platform());
  ASSERT_TRUE(input->key_sym(XK_b, true));
  key_up(backend, InputKey::named(Key::Pause));
  key_up(backend, InputKey::layout(U'b'));
  for (int type : {KeyPress, KeyRelease}) {
    auto event = recorder_.next_input_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, type);
    EXPECT_EQ(keysym_of(*event), XK_b);
  }
  EXPECT_EQ(log_.matching("Cannot map macOS Enigo key-up to a keycode").size(), 1u);
  EXPECT_FALSE(input->mac_key(kNoKeyCode, false));
}

// Pointer moves are absolute on the screen; the window reads them relative
// to its own origin (10, 20). Buttons keep their number.
TEST_F(X11InputTest, PointerMovesAndButtonsReachTheWindowUnderThePointer) {
  auto input = X11Input::open(xvfb_.name().c_str());
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->move_pointer(100, 50));
  auto motion = recorder_.next_input_event();
  ASSERT_TRUE(motion);
  ASSERT_EQ(motion->type, MotionNotify);
  EXPECT_EQ(motion->xmotion.x_root, 100);
  EXPECT_EQ(motion->xmotion.y_root, 50);
  EXPECT_EQ(motion->xmotion.x, 90);
  EXPECT_EQ(motion->xmotion.y, 30);

  // The window's last pixel column: still inside it.
  ASSERT_TRUE(input->move_pointer(209, 169));
  motion = recorder_.next_input_event();
  ASSERT_TRUE(motion);
  ASSERT_EQ(motion->type, MotionNotify);
  EXPECT_EQ(motion->xmotion.x, 199);
  EXPECT_EQ(motion->xmotion.y, 149);

  ASSERT_TRUE(input->button(3, true));
  ASSERT_TRUE(input->button(3, false));
  for (int type : {ButtonPress, ButtonRelease}) {
    auto event = recorder_.next_input_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, type);
    EXPECT_EQ(event->xbutton.button, 3u);
    EXPECT_EQ(event->xbutton.x, 199);
  }
}

// The server going away under the layer neither ends the process nor
// injects anything; the loss is logged.
TEST(X11InputLostTest, ServerGoneLeavesTheProcessRunning) {
  LogCapture log;
  test_support::Xvfb xvfb;
  auto input = X11Input::open(xvfb.name().c_str());
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->move_pointer(3, 4));
  xvfb.stop();
  EXPECT_FALSE(input->key_sym(XK_a, true) && input->move_pointer(5, 6) && input->button(1, true));
  input->key_sym(XK_a, false);
  input.reset();
  EXPECT_EQ(log.matching("The X server connection was lost").size(), 1u);
}

// Without an X display nothing is injected and the absence is logged once,
// however often the layer is asked.
TEST(X11InputAbsentTest, NoDisplaySaysSoOnceAndPostsNothing) {
  LogCapture log;
  reset_key_up_log_throttles();
  ::unsetenv("DISPLAY");
  EXPECT_EQ(X11Input::open(), nullptr);
  EXPECT_EQ(X11Input::open(), nullptr);
  auto backend = create_input_backend(make_default_keyboard_platform());
  EXPECT_FALSE(backend.has_event_source);
  key_up(backend, InputKey::named(Key::Return));
  EXPECT_EQ(log.matching("No X display").size(), 1u);
  EXPECT_EQ(log.matching("event source is not initialized").size(), 1u);
  reset_key_up_log_throttles();
}

}  // namespace
}  // namespace enigo
