// Linux lock states: they come from the X server's keyboard indicators;
// without an X display (offscreen, Wayland) no lock reads as on.

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include "models/key_source.h"

#if __has_include(<X11/XKBlib.h>) && defined(AMBERLYN_HAVE_X11)
#include <X11/XKBlib.h>
#define AMBERLYN_XKB_LOCKS 1
#endif

namespace ui {

int platformLockModes() {
#ifdef AMBERLYN_XKB_LOCKS
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return 0;
  auto on = [display](const char* name) {
    Bool state = False;
    const Atom atom = XInternAtom(display, name, True);
    return atom != None && XkbGetNamedIndicator(display, atom, nullptr, &state, nullptr, nullptr) && state;
  };
  return (on("Caps Lock") ? 2 : 0) | (on("Num Lock") ? 4 : 0) | (on("Scroll Lock") ? 8 : 0);
#else
  return 0;
#endif
}

}  // namespace ui
