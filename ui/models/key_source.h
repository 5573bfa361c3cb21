#pragma once
// What the session's keyboard path needs of one key event and of the local
// keyboard, independent of where the event came from. The platform files
// (`key_source_<platform>.cpp`) turn the toolkit's key events into it and read
// the lock states of the local keyboard.

#include <QString>
#include <QtGlobal>

#include <functional>

#include "models/shortcuts/native_scan_code.h"

class QKeyEvent;

namespace ui {

struct WindowContext;

enum class KeyEventType { down, repeat, up };

// Logical keys are the toolkit-independent ids of what a key means: a
// printable key is its lower-case character; the modifier keys, which the
// keyboard path tells apart by side, have ids of their own.
namespace logical_keys {
inline constexpr quint64 kPlane = 0x200000000ULL;
inline constexpr quint64 kControlLeft = kPlane | 0x100;
inline constexpr quint64 kControlRight = kPlane | 0x101;
inline constexpr quint64 kShiftLeft = kPlane | 0x102;
inline constexpr quint64 kShiftRight = kPlane | 0x103;
inline constexpr quint64 kAltLeft = kPlane | 0x104;
inline constexpr quint64 kAltRight = kPlane | 0x105;
inline constexpr quint64 kMetaLeft = kPlane | 0x106;
inline constexpr quint64 kMetaRight = kPlane | 0x107;
inline constexpr quint64 kSuper = kPlane | 0x108;
}  // namespace logical_keys

struct KeyEventData {
  KeyEventType type = KeyEventType::down;
  // The physical key as its full USB HID usage (page << 16 | usage); 0 when
  // the platform gave no position.
  quint32 usbHid = 0;
  quint64 logicalKey = 0;
  // The produced text; empty when the key produces none.
  QString character;
  quint64 timestamp = 0;
};

// The key-up event that releases the key of `down`.
KeyEventData keyUpFrom(const KeyEventData& down);

// The event in the keyboard path's terms; the logical key of a modifier is
// chosen by the side its physical key names.
KeyEventData keyEventFromQt(const QKeyEvent& event);

// The local keyboard's lock states: 2 Caps Lock, 4 Num Lock, 8 Scroll Lock.
// A window reads them through this slot so that a window without a keyboard
// of its own (offscreen) can be told them.
struct KeyboardLockSource {
  std::function<int()> read;
};
int platformLockModes();
// The window's lock states: its slot when set, else the platform's.
int lockModes(WindowContext& ctx);

}  // namespace ui
