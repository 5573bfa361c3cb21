#pragma once
// What the parts of a file pane share: the clock that tells a double click from two clicks.

#include <QtGlobal>

namespace ui {

struct WindowContext;

qint64 nowMs();

// The desktop's double-click interval in milliseconds, 500 where the host does not tell it.
int doubleClickTime(WindowContext& ctx);

}  // namespace ui
