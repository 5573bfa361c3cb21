#pragma once
// An X client of the test's own: a plain window that records the key, button
// and motion events it receives, read back one by one with a time limit.
#include <poll.h>

#include <optional>
#include <stdexcept>
#include <string>

// Last: Xlib defines macros (Status, Bool) that other headers use as names.
#include <X11/Xlib.h>

namespace test_support {

class X11Recorder {
 public:
  // A window at (x, y) of the screen, mapped, raised and given the focus.
  X11Recorder(const std::string& display_name, int x, int y, unsigned width, unsigned height, int screen = 0,
              unsigned long background = 0xFFFFFF) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display_name);
    // A test may stop the server under its clients; the test goes on.
    XSetIOErrorExitHandler(display_, [](Display*, void*) {}, nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = background;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                            &attributes);
    XMapRaised(display_, window_);
    for (;;) {
      auto event = next_event();
      if (!event) throw std::runtime_error("the test window was not mapped");
      if (event->type == MapNotify) break;
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~X11Recorder() { XCloseDisplay(display_); }
  X11Recorder(const X11Recorder&) = delete;
  X11Recorder& operator=(const X11Recorder&) = delete;

  Display* display() { return display_; }
  Window window() const { return window_; }

  // The next event, waiting at most `timeout_ms`.
  std::optional<XEvent> next_event(int timeout_ms = 5000) {
    while (!XPending(display_)) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (::poll(&fd, 1, timeout_ms) <= 0) return std::nullopt;
    }
    XEvent event;
    XNextEvent(display_, &event);
    return event;
  }
  // The next key, button or motion event, skipping the others.
  std::optional<XEvent> next_input_event(int timeout_ms = 5000) {
    for (;;) {
      auto event = next_event(timeout_ms);
      if (!event) return event;
      switch (event->type) {
        case KeyPress: case KeyRelease: case ButtonPress: case ButtonRelease: case MotionNotify: return event;
        default: break;
      }
    }
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

}  // namespace test_support
