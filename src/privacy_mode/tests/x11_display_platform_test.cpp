#include <gtest/gtest.h>

#include <cstdlib>

#include "enigo_testing/log_capture.h"
#include "platform/macos/testing/manual_main_queue.h"
#include "privacy_mode/display_platform.h"
#include "privacy_mode/mac_privacy.h"
#include "test_support/x11_recorder.h"
#include "test_support/xvfb.h"

#include <X11/Xutil.h>

namespace privacy_mode {
namespace {

using platform::macos::testing::ManualMainQueue;

constexpr unsigned long kWhite = 0xFFFFFF;

GammaTables zero_tables(std::size_t n) {
  return {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
}

// Two screens of different sizes, each with a white window of the test's own.
class X11DisplayPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("DISPLAY", xvfb_.name().c_str(), 1); }

  // The colour on the screen at (x, y), as the test's client reads it back.
  unsigned long pixel(test_support::X11Recorder& client, int screen, int x, int y) {
    Display* d = client.display();
    XImage* image = XGetImage(d, RootWindow(d, screen), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0ul;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }
  // The topmost window on the screen.
  Window top_window(int screen) {
    Display* d = first_.display();
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(d, RootWindow(d, screen), &root, &parent, &children, &count);
    const Window top = count > 0 ? children[count - 1] : None;
    if (children != nullptr) XFree(children);
    return top;
  }
  float max_red(DisplayPlatform& platform, DisplayId display) {
    auto tables = platform.read_gamma(display, platform.gamma_capacity(display));
    if (!tables || tables->red.empty()) return -1.0f;
    return *std::max_element(tables->red.begin(), tables->red.end());
  }
  // Whether a client other than the layer can take the pointer and the keyboard.
  std::pair<int, int> try_grab() {
    Display* d = first_.display();
    const int pointer = XGrabPointer(d, first_.window(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                     None, None, CurrentTime);
    const int keyboard = XGrabKeyboard(d, first_.window(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabPointer(d, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    return {pointer, keyboard};
  }

  test_support::Xvfb xvfb_{{"320x200x24", "160x120x24"}};
  test_support::X11Recorder first_{xvfb_.name(), 10, 20, 200, 150, 0, kWhite};
  test_support::X11Recorder second_{xvfb_.name(), 5, 7, 150, 110, 1, kWhite};
};

// Zero tables black a screen out with a window over all of it; other tables
// lift it; each screen on its own.
TEST_F(X11DisplayPlatformTest, ZeroTablesBlackOutTheirScreenUntilOtherTablesComeBack) {
  auto platform = make_default_display_platform();
  ASSERT_EQ(platform->online_displays(), (std::vector<DisplayId>{1, 2}));
  EXPECT_NE(platform->display_uuid(1), platform->display_uuid(2));
  EXPECT_FALSE(platform->display_uuid(1).empty());
  EXPECT_TRUE(platform->display_uuid(3).empty());
  EXPECT_EQ(platform->gamma_capacity(3), 0u);
  EXPECT_NE(platform->set_gamma(3, zero_tables(256)), 0);
  EXPECT_GT(max_red(*platform, 1), 0.01f);
  ASSERT_EQ(pixel(first_, 0, 100, 100), kWhite);
  ASSERT_EQ(pixel(first_, 1, 154, 116), kWhite);  // the window's last pixel

  const auto capacity = platform->gamma_capacity(1);
  ASSERT_GT(capacity, 0u);
  for (DisplayId display : {1u, 2u}) ASSERT_EQ(platform->set_gamma(display, zero_tables(capacity)), 0);
  EXPECT_EQ(pixel(first_, 0, 100, 100), 0u);
  EXPECT_EQ(pixel(first_, 0, 319, 199), 0u);
  EXPECT_EQ(pixel(first_, 1, 154, 116), 0u);
  EXPECT_EQ(pixel(first_, 1, 159, 119), 0u);
  EXPECT_NE(top_window(0), first_.window());
  EXPECT_NE(top_window(1), second_.window());
  EXPECT_EQ(max_red(*platform, 1), 0.0f);
  EXPECT_EQ(max_red(*platform, 2), 0.0f);

  // Another window raised above the blackout: the tables read back as
  // restored, which is what makes the monitor black the screen out again.
  XRaiseWindow(second_.display(), second_.window());
  XSync(second_.display(), False);
  EXPECT_GT(max_red(*platform, 2), 0.01f);
  ASSERT_EQ(platform->set_gamma(2, zero_tables(capacity)), 0);
  EXPECT_EQ(max_red(*platform, 2), 0.0f);
  EXPECT_EQ(pixel(first_, 1, 50, 50), 0u);

  // Saved tables back on the first screen only.
  GammaTables ramp = zero_tables(capacity);
  for (std::size_t i = 0; i < capacity; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = float(i) / (capacity - 1);
  ASSERT_EQ(platform->set_gamma(1, ramp), 0);
  EXPECT_EQ(pixel(first_, 0, 100, 100), kWhite);
  EXPECT_EQ(pixel(first_, 1, 50, 50), 0u);

  platform->restore_color_sync_settings();
  EXPECT_EQ(pixel(first_, 1, 50, 50), kWhite);
}

// Privacy mode on: both screens black and no other client can take the
// pointer or the keyboard; off: both come back.
TEST_F(X11DisplayPlatformTest, PrivacyModeBlanksEveryScreenAndHoldsTheInput) {
  auto queue = std::make_shared<ManualMainQueue>();
  auto privacy = NativePrivacy::create(make_default_display_platform(), queue);
  ASSERT_EQ(try_grab(), std::make_pair(GrabSuccess, GrabSuccess));

  ASSERT_TRUE(privacy->set_privacy_mode(true));
  EXPECT_EQ(pixel(first_, 0, 100, 100), 0u);
  EXPECT_EQ(pixel(first_, 1, 50, 50), 0u);
  EXPECT_EQ(try_grab(), std::make_pair(AlreadyGrabbed, AlreadyGrabbed));
  EXPECT_EQ(privacy->state().saved_gamma_tables.size(), 2u);

  ASSERT_TRUE(privacy->set_privacy_mode(false));
  EXPECT_EQ(pixel(first_, 0, 100, 100), kWhite);
  EXPECT_EQ(pixel(first_, 1, 50, 50), kWhite);
  EXPECT_EQ(try_grab(), std::make_pair(GrabSuccess, GrabSuccess));

  // A second turn-on takes the grab again after it was let go.
  ASSERT_TRUE(privacy->set_privacy_mode(true));
  EXPECT_EQ(try_grab(), std::make_pair(AlreadyGrabbed, AlreadyGrabbed));
  ASSERT_TRUE(privacy->set_privacy_mode(false));
  privacy.reset();
  queue->run_ready();
}

// The server going away while privacy mode is on: turning off still returns
// and the process goes on.
TEST_F(X11DisplayPlatformTest, ServerGoneWhilePrivacyModeIsOnLeavesTheProcessRunning) {
  enigo::testing::LogCapture log;
  auto queue = std::make_shared<ManualMainQueue>();
  auto privacy = NativePrivacy::create(make_default_display_platform(), queue);
  ASSERT_TRUE(privacy->set_privacy_mode(true));
  xvfb_.stop();
  privacy->set_privacy_mode(false);
  EXPECT_FALSE(privacy->state().active);
  privacy.reset();
  queue->run_ready();
  EXPECT_FALSE(log.matching("The X server connection was lost").empty());
}

// Another client already holding the keyboard: turning on fails and leaves
// neither a blackout nor a half grab of the pointer.
TEST_F(X11DisplayPlatformTest, TurningOnFailsWhenAnotherClientHoldsTheKeyboard) {
  Display* d = second_.display();
  ASSERT_EQ(XGrabKeyboard(d, second_.window(), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  XSync(d, False);
  auto queue = std::make_shared<ManualMainQueue>();
  auto privacy = NativePrivacy::create(make_default_display_platform(), queue);
  EXPECT_FALSE(privacy->set_privacy_mode(true));
  EXPECT_FALSE(privacy->state().active);
  EXPECT_EQ(pixel(first_, 0, 100, 100), kWhite);
  Display* other = first_.display();
  EXPECT_EQ(XGrabPointer(other, first_.window(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                         CurrentTime),
            GrabSuccess);
  XUngrabPointer(other, CurrentTime);
  XUngrabKeyboard(d, CurrentTime);
  XSync(other, False);
  XSync(d, False);
  privacy.reset();
  queue->run_ready();
}

// Without an X display: no display, no grab, and one line in the log.
TEST(X11DisplayPlatformAbsentTest, NoDisplaySaysSoOnceAndDoesNothing) {
  enigo::testing::LogCapture log;
  ::unsetenv("DISPLAY");
  auto platform = make_default_display_platform();
  auto again = make_default_display_platform();
  EXPECT_EQ(platform->online_displays(), std::vector<DisplayId>{});
  EXPECT_EQ(platform->create_event_tap(~0ull, nullptr), nullptr);
  EXPECT_EQ(platform->set_gamma(1, zero_tables(256)), -1);
  EXPECT_EQ(log.matching("No X display").size(), 1u);
}

}  // namespace
}  // namespace privacy_mode
