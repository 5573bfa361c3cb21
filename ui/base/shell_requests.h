#pragma once
// What code below a window's shell asks of the shell and of the window's
// entry, which sit above it: they connect here when they start; helpers and
// models only emit, so that calls keep flowing downward.

#include <QObject>

#include "ground/window_context.h"

namespace ui {

class ShellRequests : public QObject {
  Q_OBJECT
 signals:
  // The window's theme mode changed.
  void themeModeChanged(ThemeMode mode);
  // Everything below the shell is to be built anew.
  void rebuildRequested();
  // The connection-manager window is to come to the front (true) or go away.
  void cmWindowVisibilityRequested(bool visible);
};

// The window's requests, made at the first call.
ShellRequests& shellRequests(WindowContext& ctx);

// Rebuilds this window (the "rebuild" window message and the "language" event).
void reloadCurrentWindow(WindowContext& ctx);

}  // namespace ui
