/*
 * Asks for a note about a connection, while the session runs or as it ends, and sends it. A note
 * written during the session goes through the bridge; one written at the end is put to the API
 * server. The end dialog opens only if a chain of checks allows it, and its OK and retry buttons
 * save first, within a time limit, so that a slow server cannot hold up the close. Its answer is
 * true when the close is called off and false when it may go ahead, and clientClose acts on that.
 * The hooks offer the same check and dialog to the session models.
 */
#include "widgets/dialog/audit_note_dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QApplication>
#include <QUrl>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>
#include <utility>

#include "base/common.h"
#include "base/http_service.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/conn_end_note.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// The timeout message in showConnEndAuditDialogCloseCanceled spells out 6s, so the two have to
// change together.
constexpr auto kNoteSaveLimit = std::chrono::seconds(6);
const QString kAskForNote = QStringLiteral("allow-ask-for-note");


// Turns a failed bridge call into an empty string; callers cannot tell it from an empty answer.
QString syncText(BridgeResult<QString> answer) { return answer.value_or(QString()); }

// A one-time gate a coroutine waits at until something opens it; the waiter
// resumes on a later turn of the event loop, never inside the opener.
struct Gate {
  // Holds one coroutine at most: a second one waiting would replace the first, which would then
  // never resume.
  std::coroutine_handle<> waiter;
  bool open = false;
  // Tells a gate opened by the end of the task from one opened by the timer.
  bool finished = false;
  // The first opener wins and later calls return at once. Clearing the handle as it is taken keeps
  // it from being resumed twice. With nobody waiting yet, the flag alone lets a later await pass
  // straight through.
  void openNow() {
    if (open) return;
    open = true;
    if (auto h = std::exchange(waiter, nullptr)) {
      QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
    }
  }
};
struct GateAwaiter {
  // Not owned: the waiting coroutine must hold the gate alive itself, as finishedWithin does with
  // its shared_ptr.
  Gate* gate;
  // A task that ends without suspending opens the gate before anyone waits; then there is no
  // suspension at all.
  bool await_ready() const { return gate->open; }
  void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
  void await_resume() const {}
};

// Awaits `task`, then marks the gate finished and opens it.
QCoro::Task<void> finishThenOpen(QCoro::Task<void> task, std::shared_ptr<Gate> gate) {
  co_await task;
  // Set before the gate opens, so that the waiter finds it when it resumes.
  gate->finished = true;
  gate->openNow();
}

// Runs `task` and completes when it has, or when `limit` has passed on the
// window's clock, whichever comes first; true when the task finished. The
// task keeps running past the limit; its end then opens nothing.
QCoro::Task<bool> finishedWithin(WindowContext& ctx, QCoro::Task<void> task, std::chrono::milliseconds limit) {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  QObject timerOwner;
  // The timer holds the gate only weakly: if it fires when the coroutine and the task are both
  // done, there is no gate left and nothing happens.
  std::weak_ptr<Gate> weak = gate;
  uiClock(ctx).singleShot(&timerOwner, limit, [weak] {
    if (auto g = weak.lock()) g->openNow();
  });
  // The wrapper shares the gate, which therefore still exists for a task that ends after the
  // limit, when this coroutine has already returned.
  auto running = finishThenOpen(std::move(task), gate);
  co_await GateAwaiter{gate.get()};
  // Read after the resume, so a task that ended between the timer and the queued resume still
  // counts as finished.
  co_return gate->finished;
}

// The state of one end-of-connection dialog, from its opening to its closing.
struct ConnEndState {
  // Owned by the dialog's body, so it is read at the start of a save, before any wait.
  TextEditingController* note = nullptr;
  bool askForNote = false;
  // Set by the first save and not reset, so one dialog saves at most once.
  bool submitting = false;
  QPointer<QProgressBar> progress;
  std::vector<QPointer<QWidget>> lockedWhileSaving;
};

}  // namespace

QCoro::Task<void> showAuditDialog(FFI& ffi) {
  WindowContext& ctx = ffi.context();
  const QUuid sessionId = ffi.sessionId();
  QString last;
  // Without a bridge, or when the call fails, the field starts empty.
  if (auto* c = bind(ctx).value_or(nullptr)) last = syncText(c->sessionGetLastAuditNote(sessionId));
  [[maybe_unused]] auto shown = sessionDialogs(ffi).show<bool>(
      [&ctx, sessionId, last](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                              QWidget*) -> QWidget* {
        auto* body = new QWidget;
        body->setFixedSize(250, 120);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* note = new TextEditingController(last, body);
        auto cancel = [close] { close(false); };
        // The bridge is looked up again at this point instead of keeping the pointer from the
        // opening. The text is read before close because the controller belongs to the dialog's
        // body.
        auto submit = [&ctx, sessionId, note, close] {
          if (auto* c = bind(ctx).value_or(nullptr)) {
            [[maybe_unused]] auto sent = c->sessionSendNote(sessionId, note->text());
          }
          close(true);
        };
        layout->addWidget(buildNoteTextField(*note, cancel));
        return CustomAlertDialog::make(
            {.title = dialogTitle(ctx, QStringLiteral("Note")),
             .content = body,
             .actions = {dialogButton(ctx, QStringLiteral("Cancel"), cancel,
                                      DialogButton::outlined()),
                         dialogButton(ctx, QStringLiteral("OK"), submit)},
             .onSubmit = submit,
             .onCancel = cancel});
      });
  co_return;
}

// Every test has to pass: the user's option is on, there is an audit server and a GUID to file the
// note under, no note has been written yet and, when `closing`, the bridge does not answer no to
// the last question.
bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool closing) {
  if (!ffi) return false;
  WindowContext& ctx = ffi->context();
  auto* c = bind(ctx).value_or(nullptr);
  if (!c) return false;
  const QUuid sessionId = ffi->sessionId();
  if (!mainGetLocalBoolOptionSync(ctx, kAskForNote)) return false;
  if (syncText(c->sessionGetAuditServerSync(sessionId, QStringLiteral("conn"))).isEmpty()) return false;
  if (syncText(c->sessionGetAuditGuid(sessionId)).isEmpty()) return false;
  // A failed call gives an empty text, which here counts as no note yet and lets the check go on;
  // in the two tests above it ends the check with false.
  if (!syncText(c->sessionGetLastAuditNote(sessionId)).isEmpty()) return false;
  if (closing && !c->willSessionCloseCloseSession(sessionId).value_or(true)) return false;
  return true;
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, ConnEndAuditOptions options) {
  // No type means that the user is closing the connection; with a type the dialog shows that
  // message, and it gets no Cancel button.
  const bool closing = !options.type.has_value();
  if (!allowAskForNoteAtEndOfConnection(&ffi, closing)) co_return false;
  WindowContext& ctx = ffi.context();
  QPointer<FFI> session = &ffi;
  const QUuid sessionId = ffi.sessionId();
  OverlayDialogManager& dm = sessionDialogs(ffi);
  // Comes after the check, so that a refused request leaves the open dialogs alone.
  dm.dismissAll();

  auto state = std::make_shared<ConnEndState>();
  state->askForNote = mainGetLocalBoolOptionSync(ctx, kAskForNote);
  // A fixed option gets no checkbox and is not written back at the end of a save.
  const bool fixed = isOptionFixed(ctx, kAskForNote);
  const QString type = options.type.value_or(QString());

  // Runs once: false for every later call while the first one saves.
  auto save = [&ctx, state, sessionId, fixed]() -> QCoro::Task<bool> {
    if (state->submitting) co_return false;
    state->submitting = true;
    if (state->progress) state->progress->show();
    // The retry and relay buttons are not in this list; pressed during a save, they get false from
    // `save` and do nothing.
    for (auto& w : state->lockedWhileSaving) {
      if (w) w->setEnabled(false);
    }
    const QString note = state->note ? state->note->text() : QString();
    // An empty note sends no request, but the checkbox is still stored below.
    if (!note.isEmpty()) {
      QString guid;
      if (auto* c = bind(ctx).value_or(nullptr)) guid = syncText(c->sessionGetAuditGuid(sessionId));
      auto update = updateAuditNoteByGuid(ctx, guid, note);
      auto limited = finishedWithin(ctx, std::move(update), kNoteSaveLimit);
      // Past the limit the save carries on and still returns true, so the dialog can close.
      // Finishing in time means only that the request ended: updateAuditNoteByGuid logs a refusal
      // and returns normally.
      if (!co_await limited) {
        debug_print(QStringLiteral("updateAuditNoteByGuid timeout after 6s"));
      }
    }
    if (!fixed) {
      auto stored = mainSetLocalBoolOption(ctx, kAskForNote, state->askForNote);
      co_await stored;
    }
    co_return true;
  };

  // Named rather than a temporary of the co_await below: the compiler mishandles
  // the captures of a lambda temporary there.
  OverlayDialogManager::Builder<bool> builder = [&ctx, state, options, closing, fixed, type, save, session,
                                                 sessionId](OverlayDialogManager::SetState,
                                                            OverlayDialogManager::Close<bool> close,
                                                            QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setFixedWidth(350);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* message = closing ? msgboxContent(ctx, QStringLiteral("info"), QStringLiteral("Close"),
                                               QStringLiteral("Are you sure to close the connection?"))
                               : msgboxContent(ctx, type, options.title.value_or(QString()),
                                               options.text.value_or(QString()));
    for (auto* label : message->findChildren<QLabel*>()) {
      label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
    }
    layout->addWidget(message);

    auto cancel = [close] { close(true); };
    state->note = new TextEditingController(QString(), body);
    auto* field = buildNoteTextField(*state->note, cancel);
    field->setFixedHeight(120);
    layout->addWidget(field);
    if (!fixed) {
      auto* ask = new QCheckBox(translate(ctx, QStringLiteral("note-at-conn-end-tip")));
      ask->setObjectName(QStringLiteral("askForNote"));
      ask->setChecked(state->askForNote);
      QObject::connect(ask, &QCheckBox::toggled, body, [state](bool on) { state->askForNote = on; });
      layout->addWidget(ask);
    }
    auto* progress = busyBar();
    state->progress = progress;
    layout->addWidget(progress);

    // The answer false lets the close go ahead. `save` is passed in as a copy so that its captures
    // last as long as the coroutine that awaits it.
    auto ok = [save, close] {
      [[maybe_unused]] auto run = [](decltype(save) save, decltype(close) close) -> QCoro::Task<void> {
        if (co_await save()) close(false);
      }(save, close);
    };
    // Answers true so that the caller does not close the session that is about to reconnect. The
    // session is tested last because it may have gone during the save.
    auto reconnect = [save, close, session, sessionId](bool forceRelay) {
      [[maybe_unused]] auto run = [](decltype(save) save, decltype(close) close, QPointer<FFI> session,
                                     QUuid sessionId, bool forceRelay) -> QCoro::Task<void> {
        if (!co_await save()) co_return;
        close(true);
        if (session) session->ffiModel().reconnect(sessionId, forceRelay);
      }(save, close, session, sessionId, forceRelay);
    };
    // Drops a cancel that arrives once a save has begun, as the save will give the answer itself.
    auto cancelUnlessSaving = [state, cancel] {
      if (!state->submitting) cancel();
    };

    std::vector<QWidget*> actions;
    if (closing) {
      auto* cancelButton = dialogButton(ctx, QStringLiteral("Cancel"), cancelUnlessSaving, DialogButton::outlined());
      state->lockedWhileSaving.emplace_back(cancelButton);
      actions.push_back(cancelButton);
    }
    // relay-hint gets Retry; relay-hint2 gets Retry and, from the next test, the relay button.
    // When closing, the type is empty and neither appears.
    if (type == QLatin1String("relay-hint") || type == QLatin1String("relay-hint2")) {
      actions.push_back(dialogButton(ctx, QStringLiteral("Retry"), [reconnect] { reconnect(false); },
                                     DialogButton::outlined()));
    }
    if (type == QLatin1String("relay-hint2")) {
      actions.push_back(dialogButton(ctx, QStringLiteral("Connect via relay"), [reconnect] { reconnect(true); },
                                     DialogButton::outlined()));
    }
    auto* okButton = dialogButton(ctx, QStringLiteral("OK"), ok);
    state->lockedWhileSaving.emplace_back(okButton);
    actions.push_back(okButton);

    return CustomAlertDialog::make({.content = body,
                                    .actions = std::move(actions),
                                    .onSubmit = ok,
                                    .onCancel = cancelUnlessSaving});
  };
  auto shown = dm.show<bool>(std::move(builder));
  auto result = co_await shown;
  // A dialog that ended without an answer counts as not cancelled.
  co_return result.value_or(false);
}

QCoro::Task<void> updateAuditNoteByGuid(WindowContext& ctx, QString guid, QString note) {
  debug_print(QStringLiteral("Updating audit note for GUID: ") + guid + QStringLiteral(", note: ") + note);
  auto* c = bind(ctx).value_or(nullptr);
  if (!c) co_return;
  auto asked = c->mainGetApiServer();
  QString api = (co_await asked).value_or(QString());
  if (api.isEmpty()) {
    debug_print(QStringLiteral("API server is empty, cannot update audit note"));
    co_return;
  }
  HttpHeaders headers = getHttpHeaders(ctx);
  headers.emplace_back(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  // dump() escapes quotes and line breaks, so a note of several lines still makes a valid JSON
  // body.
  const nlohmann::json note_record{{"guid", guid.toStdString()}, {"note", note.toStdString()}};
  const QString body = to_qstring(note_record.dump());
  auto request = http_service::put(ctx, QUrl(api + QStringLiteral("/api/audit")), headers, body);
  auto response = co_await request;
  // Covers a request that got no response; a response with a status other than 200 is handled
  // below. Both are logged and neither is reported to the caller.
  if (!response) {
    debug_print(QStringLiteral("Error updating audit note: ") + response.error());
    co_return;
  }
  if (response->statusCode == 200) {
    debug_print(QStringLiteral("Successfully updated audit note for GUID: ") + guid);
  } else {
    debug_print(QStringLiteral("Failed to update audit note. Status: ") + QString::number(response->statusCode) +
                QStringLiteral(", Body: ") + decode_http_response(*response));
  }
}

QCoro::Task<void> clientClose(QUuid sessionId, FFI& ffi) {
  WindowContext& ctx = ffi.context();
  if (allowAskForNoteAtEndOfConnection(&ffi, true)) {
    // Copied before the wait, after which `ffi` may be gone.
    const QString peerId = ffi.id();
    const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(ffi);
    // The tab of this session, even when another one was selected meanwhile.
    if (!cancelled) closeConnection(ctx, peerId.isEmpty() ? std::nullopt : std::optional<QString>(peerId));
    co_return;
  }
  // Where no note is to be asked for, the plain question is shown and this coroutine ends without
  // its answer.
  msgBox(ctx, sessionId, QStringLiteral("info"), QStringLiteral("Close"),
         QStringLiteral("Are you sure to close the connection?"), QString(), sessionDialogs(ffi));
}

void installConnEndNoteHooks(WindowContext& ctx) {
  auto& hooks = ctx.emplace<ConnEndNoteHooks>();
  // The session model hands over the aggregate it belongs to, through what it reads of it.
  hooks.allowAskForNote = [](SessionModels* session, bool closing) {
    // The cast gives null for a null session or one of another type, and the check answers null
    // with false.
    return allowAskForNoteAtEndOfConnection(dynamic_cast<FFI*>(session), closing);
  };
  hooks.showCloseCanceled = [](SessionModels& session, QString type, QString title,
                               QString text) -> QCoro::Task<bool> {
    FFI* ffi = dynamic_cast<FFI*>(&session);
    if (!ffi) co_return false;
    ConnEndAuditOptions options;
    options.type = std::move(type);
    options.title = std::move(title);
    options.text = std::move(text);
    co_return co_await showConnEndAuditDialogCloseCanceled(*ffi, std::move(options));
  };
}

}  // namespace ui
