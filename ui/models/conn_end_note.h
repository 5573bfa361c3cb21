#pragma once
// The end-of-connection note of the audit feature is asked for by dialogs
// that take the whole session aggregate. The session model reaches them
// through this per-window slot, which the window fills once it has them;
// while it is empty no note is ever due and the plain box is shown.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace ui {

class SessionModels;

struct ConnEndNoteHooks {
  // Whether the note may be asked for now (the audit feature is configured,
  // the connection has a GUID and no note yet); with `closingClosesSession`
  // also only when closing the tab closes the session.
  std::function<bool(SessionModels* session, bool closingClosesSession)> allowAskForNote;
  // Shows the note dialog; true when the user cancelled the close.
  std::function<QCoro::Task<bool>(SessionModels& session, QString type, QString title, QString text)> showCloseCanceled;
};

}  // namespace ui
