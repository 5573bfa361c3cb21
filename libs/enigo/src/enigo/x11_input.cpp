#include "enigo/x11_input.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "enigo/input_key.h"
#include "enigo/macos_keycodes.h"
#include "zev_common/logger.h"

// Last: Xlib defines macros (Status, Bool) that the project headers use as names.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace enigo {

namespace {

constexpr std::string_view kLogX11 = "enigo::x11";

// X key symbols of the named keys, in the order of `Key`; 0 for none.
constexpr std::array<KeySym, 80> kNamedKeySyms{
    XK_Alt_L, XK_BackSpace, XK_Caps_Lock, XK_Super_L, XK_Control_L, XK_Delete, XK_Down, XK_End,
    XK_Escape, XK_F1, XK_F10, XK_F11, XK_F12, XK_F2, XK_F3, XK_F4, XK_F5, XK_F6, XK_F7, XK_F8, XK_F9,
    XK_Home, XK_Left, XK_Super_L, XK_Alt_L, XK_Page_Down, XK_Page_Up, XK_Return, XK_Right, XK_Shift_L,
    XK_space, XK_Super_L, XK_Tab, XK_Up, XK_Super_L, XK_KP_0, XK_KP_1, XK_KP_2, XK_KP_3, XK_KP_4,
    XK_KP_5, XK_KP_6, XK_KP_7, XK_KP_8, XK_KP_9, XK_Cancel, XK_Clear, XK_Pause, XK_Kana_Shift,
    XK_Hangul, XK_Hangul_Jeonja, XK_Hangul_End, XK_Hangul_Hanja, XK_Kanji, XK_Henkan, XK_Select,
    XK_Print, XK_Execute, XK_Print, XK_Insert, XK_Help, XF86XK_Sleep, XK_KP_Separator,
    XF86XK_AudioRaiseVolume, XF86XK_AudioLowerVolume, XF86XK_AudioMute, XK_Scroll_Lock, XK_Num_Lock,
    XK_Super_R, XK_Menu, XK_KP_Multiply, XK_KP_Add, XK_KP_Subtract, XK_KP_Decimal, XK_KP_Divide,
    XK_KP_Equal, XK_KP_Enter, XK_Shift_R, XK_Control_R, XK_Alt_R};

// macOS code -> key symbol: the first named key with that code wins (Clear
// before NumLock), then the layout-independent ANSI characters, whose Latin-1
// key symbols equal the character.
std::array<KeySym, 0x80> build_mac_to_keysym() {
  std::array<KeySym, 0x80> table{};
  for (std::size_t i = 0; i < kNamedKeySyms.size(); ++i) {
    const auto code = named_key_code(static_cast<Key>(i));
    if (code < table.size() && table[code] == 0) table[code] = kNamedKeySyms[i];
  }
  for (char32_t c = 39; c <= 122; ++c) {
    const auto code = ansi_key_code(c);
    if (code < table.size() && table[code] == 0) table[code] = c;
  }
  return table;
}

std::atomic<bool> absence_logged{false};

int log_x_error(Display*, XErrorEvent* error) {
  ZEV_DEBUG(kLogX11, "X error {} on request {}", static_cast<int>(error->error_code),
            static_cast<int>(error->request_code));
  return 0;
}

int log_lost_server(Display*) {
  ZEV_WARN(kLogX11, "The X server connection was lost");
  return 0;
}

std::mutex lost_lock;
// Never destroyed: a lost connection that its owner cannot close stays
// reachable here for the rest of the process.
std::unordered_set<Display*>& lost_displays() {
  static auto* lost = new std::unordered_set<Display*>;
  return *lost;
}

// Returning keeps the process; the connection stays marked dead.
void keep_running(Display* display, void*) {
  std::lock_guard guard(lost_lock);
  lost_displays().insert(display);
}

void log_absence_once(const char* why) {
  if (!absence_logged.exchange(true)) {
    ZEV_INFO(kLogX11, "{}: keys and pointer are not injected", why);
  }
}

}  // namespace

std::uint64_t keysym_of_mac_key_code(std::uint16_t code) {
  static const auto table = build_mac_to_keysym();
  return code < table.size() ? table[code] : 0;
}

Display* open_x11_display(const char* display_name) {
  static std::once_flag handlers;
  std::call_once(handlers, [] {
    XSetErrorHandler(log_x_error);
    XSetIOErrorHandler(log_lost_server);
  });
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return nullptr;
  XSetIOErrorExitHandler(display, keep_running, nullptr);
  // A new connection at the address of one that was lost and closed.
  std::lock_guard guard(lost_lock);
  lost_displays().erase(display);
  return display;
}

bool x11_connection_lost(Display* display) {
  std::lock_guard guard(lost_lock);
  return lost_displays().contains(display);
}

std::unique_ptr<X11Input> X11Input::open(const char* display_name) {
  Display* display = open_x11_display(display_name);
  if (display == nullptr) {
    log_absence_once("No X display");
    return nullptr;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    log_absence_once("The X display has no XTest extension");
    return nullptr;
  }
  return std::unique_ptr<X11Input>(new X11Input(display));
}

X11Input::~X11Input() { XCloseDisplay(display_); }

// Each event waits for the server to take it, so that injections from two
// connections (a press here, its release from another layer) keep their order.
bool X11Input::key_sym(std::uint64_t keysym, bool down) {
  const KeyCode code = XKeysymToKeycode(display_, static_cast<KeySym>(keysym));
  if (code == 0) return false;
  const bool sent = XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) != 0;
  XSync(display_, False);
  return sent;
}

bool X11Input::mac_key(std::uint16_t mac_code, bool down) {
  const auto keysym = keysym_of_mac_key_code(mac_code);
  return keysym != 0 && key_sym(keysym, down);
}

bool X11Input::move_pointer(int x, int y) {
  const bool sent = XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime) != 0;
  XSync(display_, False);
  return sent;
}

bool X11Input::button(unsigned button, bool down) {
  const bool sent = XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime) != 0;
  XSync(display_, False);
  return sent;
}

}  // namespace enigo
