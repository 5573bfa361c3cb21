#pragma once
// The toolkit's native scan code of a key as the key's place on the keyboard.
// The session's keyboard path and the shortcut names both read this one table
// (`native_scan_code_<platform>.cpp`), so a binding names the key the core is
// sent.

#include <QtGlobal>

namespace ui {

// The full USB HID usage (page << 16 | usage) of a native scan code; 0 for an
// unknown code, and for 0, which synthetic events carry.
quint32 usbHidFromNativeScanCode(quint32 nativeScanCode);

}  // namespace ui
