#pragma once
// Notes for the account server's audit log of a connection: the note the
// user writes during a session, the note asked for when the connection ends
// (with its close confirmation), and the close request of a session page.

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <optional>

namespace ui {

class WindowContext;

struct WindowContext;
class FFI;

// The session's note, prefilled with its last one; OK sends it to the core.
QCoro::Task<void> showAuditDialog(FFI& ffi);

// Whether a note may be asked for now: the user wants to be asked, the
// session has an audit server and a connection GUID and no note yet, and,
// when `closing`, closing this view really ends the connection.
bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool closing);

struct ConnEndAuditOptions {
  // Without a type the dialog asks to confirm closing.
  std::optional<QString> type;
  std::optional<QString> title;
  std::optional<QString> text;
};
// The end-of-connection note. True when the user cancelled the close or
// chose to reconnect; false when closing may go on, also when no note may be
// asked for (then nothing is shown).
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, ConnEndAuditOptions options = {});

// Attaches `note` to the audit record `guid` on the account server. Failures
// are only logged.
QCoro::Task<void> updateAuditNoteByGuid(WindowContext& ctx, QString guid, QString note);

// A session page asks to close: the note dialog when one may be asked for,
// else the close confirmation of the session's message box.
QCoro::Task<void> clientClose(QUuid sessionId, FFI& ffi);

// Lets this window's session models ask for the end-of-connection note
// through these dialogs; the models cannot reach the dialogs themselves.
void installConnEndNoteHooks(WindowContext& ctx);

}  // namespace ui
