#pragma once
// The layout type of the local keyboard ("ISO" or "Not ISO"), which the core
// keeps, and the rule that decides whether a session asks the user for it.
// No local platform of this build needs it to control a peer, so the chooser
// is never offered.

#include <QString>

#include <QCoro/QCoroTask>

#include "base/observable.h"

namespace ui {

struct WindowContext;
class OverlayDialogManager;

// The window's copy of the stored type; the empty text until read.
struct KBLayoutType {
  Observable<QString> value;
};
KBLayoutType& kbLayoutType(WindowContext& ctx);
// Reads the stored type from the core into the window's copy.
void loadKBLayoutType(WindowContext& ctx);

// The local platform under which the user would be asked, for a peer of
// `peerPlatform`; the empty text when no choice is needed, which is always.
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);

// Run when a session's first image arrives: asks for the layout type only
// when the rule names a local platform; otherwise reads, stores and shows
// nothing.
QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform,
                                                  OverlayDialogManager& dialogs);

}  // namespace ui
