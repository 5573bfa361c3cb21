/*
 * Turns a toolkit key event into the session's own key data and reads the lock states of the local
 * keyboard. The physical key is worked out first, from the native scan code, because the logical
 * key of a modifier is chosen by it. Other keys get their logical id from the toolkit key alone.
 */
#include "models/key_source.h"

#include <QKeyEvent>

#include "ground/window_context.h"
#include "models/shortcuts/shortcut_utils.h"

namespace ui {

namespace {

// Modifier keys by their physical keys.
quint64 modifierLogicalKey(PhysicalKey key) {
  using namespace logical_keys;
  switch (key) {
    case hid::kControlLeft: return kControlLeft;
    case hid::kShiftLeft: return kShiftLeft;
    case hid::kAltLeft: return kAltLeft;
    case hid::kMetaLeft: return kMetaLeft;
    case hid::kControlRight: return kControlRight;
    case hid::kShiftRight: return kShiftRight;
    case hid::kAltRight: return kAltRight;
    case hid::kMetaRight: return kMetaRight;
    default: return 0;
  }
}

// A modifier whose side the platform did not tell counts as the left one,
// the physical key its toolkit key names.
quint64 logicalKeyOf(int qtKey, quint32 usbHid) {
  using namespace logical_keys;
  // The physical key comes first, so a right Ctrl gets kControlRight although Key_Control stands
  // for both sides; 0 means no known modifier and falls through.
  if (quint64 modifier = modifierLogicalKey(usbHid)) return modifier;
  switch (qtKey) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta: return modifierLogicalKey(physicalKeyOfQtKey(qtKey));
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return kSuper;
    default: break;
  }
  // Key_C is 0x43, so 0x43 - 0x41 + 'a' gives 'c', with or without Shift.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<quint64>(qtKey - Qt::Key_A + 'a');
  if (qtKey > 0 && qtKey < 0x7F) return static_cast<quint64>(qtKey);
  return kPlane | static_cast<quint64>(static_cast<quint32>(qtKey));
}

}  // namespace

KeyEventData keyUpFrom(const KeyEventData& down) {
  return KeyEventData{KeyEventType::up, down.usbHid, down.logicalKey, QString(), down.timestamp};
}

KeyEventData keyEventFromQt(const QKeyEvent& event) {
  KeyEventData out;
  if (event.type() == QEvent::KeyRelease) {
    out.type = KeyEventType::up;
  } else {
    out.type = event.isAutoRepeat() ? KeyEventType::repeat : KeyEventType::down;
  }
  out.usbHid = usbHidFromNativeScanCode(event.nativeScanCode());
  out.logicalKey = logicalKeyOf(event.key(), out.usbHid);
  // Control characters (Backspace, Return, Escape ...) are keys, not text.
  const QString text = event.text();
  // Only the first character is tested, and a release never carries text.
  if (out.type != KeyEventType::up && !text.isEmpty() && text.at(0).isPrint()) out.character = text;
  out.timestamp = event.timestamp();
  return out;
}

int lockModes(WindowContext& ctx) {
  // A slot whose function is empty counts as unset.
  if (const auto* source = ctx.lookup<KeyboardLockSource>(); source && source->read) return source->read();
  return platformLockModes();
}

}  // namespace ui
