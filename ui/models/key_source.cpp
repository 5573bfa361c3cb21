#include "models/key_source.h"

#include <QKeyEvent>

#include "common/window_context.h"

namespace ui {

namespace {

// Modifier keys by the USB HID usages of the keyboard page.
quint64 modifierLogicalKey(quint32 usbHid) {
  using namespace logical_keys;
  switch (usbHid) {
    case 0x700E0: return kControlLeft;
    case 0x700E1: return kShiftLeft;
    case 0x700E2: return kAltLeft;
    case 0x700E3: return kMetaLeft;
    case 0x700E4: return kControlRight;
    case 0x700E5: return kShiftRight;
    case 0x700E6: return kAltRight;
    case 0x700E7: return kMetaRight;
    default: return 0;
  }
}

// A modifier whose side the platform did not tell counts as the left one.
quint64 logicalKeyOf(int qtKey, quint32 usbHid) {
  using namespace logical_keys;
  if (quint64 modifier = modifierLogicalKey(usbHid)) return modifier;
  switch (qtKey) {
    case Qt::Key_Control: return kControlLeft;
    case Qt::Key_Shift: return kShiftLeft;
    case Qt::Key_Alt: return kAltLeft;
    case Qt::Key_Meta: return kMetaLeft;
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return kSuper;
    default: break;
  }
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
  if (out.type != KeyEventType::up && !text.isEmpty() && text.at(0).isPrint()) out.character = text;
  out.timestamp = event.timestamp();
  return out;
}

int lockModes(WindowContext& ctx) {
  if (const auto* source = ctx.lookup<KeyboardLockSource>(); source && source->read) return source->read();
  return platformLockModes();
}

}  // namespace ui
