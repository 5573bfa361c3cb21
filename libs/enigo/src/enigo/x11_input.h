#pragma once
// Key and pointer injection on an X display through the XTest extension. The
// keyboard back end speaks macOS virtual key codes; here they become X key
// symbols and then key codes of the display's current keymap.
#include <cstdint>
#include <memory>

struct _XDisplay;

namespace enigo {

class X11Input {
 public:
  // Connects to `display_name` (null: $DISPLAY). Nothing when there is no X
  // display or it lacks XTest; the first such failure in the process is
  // logged, later ones are not.
  static std::unique_ptr<X11Input> open(const char* display_name = nullptr);
  ~X11Input();
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  // False when the key symbol has no key in the current keymap.
  bool key_sym(std::uint64_t keysym, bool down);
  // False when the macOS code has no X key symbol or no key.
  bool mac_key(std::uint16_t mac_code, bool down);
  // Absolute position on the display's default screen.
  bool move_pointer(int x, int y);
  // Button 1 left, 2 middle, 3 right, 4 and 5 the wheel.
  bool button(unsigned button, bool down);

 private:
  explicit X11Input(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

// Opens an X connection (null: $DISPLAY) for a long-lived process: protocol
// errors are logged at debug level instead of ending the process, and a lost
// server leaves the connection dead (every later call does nothing) instead
// of exiting. Null when the display cannot be opened.
_XDisplay* open_x11_display(const char* display_name);

// Whether the server of a connection opened above was lost. Xlib's own state
// for a connection that died in another thread's call can leave a later call
// waiting for ever: callers that share a connection between threads ask first.
bool x11_connection_lost(_XDisplay* display);

// The X key symbol of a macOS virtual key code; 0 when it has none.
std::uint64_t keysym_of_mac_key_code(std::uint16_t code);

}  // namespace enigo
