// The session event dispatcher: one JSON event of the core, one model
// operation. Only "cursor_position", "job_done" and the side switch of
// "switch_back" are waited for; every other handler is started and left to
// run, so a later event may be dispatched while an earlier one still awaits
// the core.

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHash>

#include <variant>

#include "base/shared_state.h"
#include "bridge/corvalis_impl.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/file_model.h"
#include "models/input_model.h"
#include "models/quality_monitor_model.h"
#include "models/server_model.h"
#include "models/session_models.h"
#include "models/session_prompts.h"
#include "models/shortcut_model.h"

namespace ui {

namespace {

// Only the exact lower-case text counts; "True", "1" or "Y" give false.
bool is_true(const nlohmann::json& evt, const char* key) {
  return eventString(evt, key) == QLatin1String("true");
}

// A number, or a text holding a whole number.
std::optional<int> integer_of(const nlohmann::json& value) {
  if (value.is_number()) return intOf(value);
  bool ok = false;
  const int n = stringOf(value).toInt(&ok);
  // toInt returns 0 for unreadable text, so the flag is what tells "0" from "abc". Without it a
  // bad id would pass as id 0.
  return ok ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

// The handler holds a weak pointer and its own copies of the ids, so it may outlive the model; an
// event arriving after that is dropped. The event is taken by value because the dispatch may be
// suspended after the caller has returned.
FfiModel::SessionEventHandler FfiModel::startEventListener(const QUuid& sessionId, const QString& peerId) {
  return [model = QPointer<FfiModel>(this), sessionId, peerId](nlohmann::json evt) -> QCoro::Task<void> {
    if (!model || !model->parent_) co_return;
    // The ids are copied into the frame of dispatch when it is called, and nothing captured is
    // touched after this await, so the handler object is not needed while the dispatch is
    // suspended.
    co_await model->dispatch(std::move(evt), sessionId, peerId);
  };
}

void FfiModel::updateEventListener(const QUuid& sessionId, const QString& peerId) {
  if (!parent_) return;
  // Installs the same handler as the window's event callback, tied to the ids given here. Call
  // this again when the session or peer id changes, because the handler keeps the ids it was made
  // with.
  platformFFI(parent_->context())
      .setEventCallback([handler = startEventListener(sessionId, peerId)](PlatformFFI::Event evt) -> QCoro::Task<void> {
        co_await handler(std::move(evt));
      });
}

// Each row names an event and the member that takes it; a few names share
// one. An awaited member holds what it needs across a suspension itself:
// only the record lives in the dispatcher's frame until it is done.
QCoro::Task<void> FfiModel::dispatch(nlohmann::json evt, QUuid sessionId, QString peerId) {
  using Step = void (FfiModel::*)(const SessionEvent&);
  using AwaitedStep = QCoro::Task<void> (FfiModel::*)(const SessionEvent&);
  using Handler = std::variant<Step, AwaitedStep>;
  // Both kinds of member pointer fit the one Handler variant, so the table itself records which
  // events are waited for: changing a member's return type to QCoro::Task<void> is enough to make
  // the dispatcher await it.
  struct Row {
    const char* name;
    Handler handler;
  };
  // Built on the first event and shared by all models. It can be static because it holds pointers
  // to members and no object; the object comes in at the call below.
  static const QHash<QString, Handler> handlers = [] {
    const Row rows[] = {
        {"msgbox", &FfiModel::onMsgBox},
        {"toast", &FfiModel::onToast},
        {"set_multiple_windows_session", &FfiModel::onMultipleWindowsSession},
        {"peer_info", &FfiModel::onPeerInfo},
        {"sync_peer_info", &FfiModel::onSyncPeerInfo},
        {"sync_platform_additions", &FfiModel::onPlatformAdditions},
        {"connection_ready", &FfiModel::onConnectionReady},
        {"switch_display", &FfiModel::onSwitchDisplay},
        {"cursor_id", &FfiModel::onCursorId},
        {"cursor_position", &FfiModel::onCursorPosition},
        {"clipboard", &FfiModel::onClipboard},
        {"permission", &FfiModel::onPermission},
        {"chat_client_mode", &FfiModel::onChatClientMode},
        {"chat_server_mode", &FfiModel::onChatServerMode},
        {"terminal_response", &FfiModel::onTerminalResponse},
        {"file_dir", &FfiModel::onFileDir},
        {"empty_dirs", &FfiModel::onEmptyDirs},
        {"job_progress", &FfiModel::onJobProgress},
        {"job_done", &FfiModel::onJobDone},
        {"job_error", &FfiModel::onJobError},
        {"override_file_confirm", &FfiModel::onOverrideFileConfirm},
        {"load_last_job", &FfiModel::onLoadLastJob},
        {"update_folder_files", &FfiModel::onUpdateFolderFiles},
        {"add_connection", &FfiModel::onAddConnection},
        {"on_client_remove", &FfiModel::onClientRemove},
        {"update_quality_status", &FfiModel::onQualityStatus},
        {"update_block_input_state", &FfiModel::onBlockInputState},
        {"update_privacy_mode", &FfiModel::onPrivacyMode},
        {"show_elevation", &FfiModel::onShowElevation},
        {"cancel_msgbox", &FfiModel::onCancelMsgBox},
        {"switch_back", &FfiModel::onSwitchBack},
        {"portable_service_running", &FfiModel::onPortableServiceRunning},
        {"on_url_scheme_received", &FfiModel::onUrlScheme},
        {"on_voice_call_waiting", &FfiModel::onVoiceCallWaiting},
        {"on_voice_call_started", &FfiModel::onVoiceCallStarted},
        {"on_voice_call_closed", &FfiModel::onVoiceCallClosed},
        {"on_voice_call_incoming", &FfiModel::onVoiceCallIncoming},
        {"update_voice_call_state", &FfiModel::onVoiceCallState},
        {"fingerprint", &FfiModel::onFingerprint},
        {"sync_peer_hash_password_to_personal_ab", &FfiModel::onPeerHashPassword},
        {"cm_file_transfer_log", &FfiModel::onFileTransferLog},
        {"sync_peer_option", &FfiModel::onSyncPeerOption},
        {"follow_current_display", &FfiModel::onFollowCurrentDisplay},
        {"use_texture_render", &FfiModel::onUseTextureRender},
        // Nothing to do on this platform.
        {"selected_files", &FfiModel::onIgnored},
        {"send_emptry_dirs", &FfiModel::onIgnored},
        {"record_status", &FfiModel::onRecordStatus},
        {"printer_request", &FfiModel::onPrinterRequest},
        {"screenshot", &FfiModel::onScreenshot},
        {"exit_relative_mouse_mode", &FfiModel::onExitRelativeMouseMode},
        {"shortcut_triggered", &FfiModel::onShortcutTriggered},
    };
    QHash<QString, Handler> table;
    // A name listed twice would keep only its last row, since insert replaces the value of an
    // existing key.
    for (const Row& row : rows) table.insert(QString::fromLatin1(row.name), row.handler);
    return table;
  }();

  // The name is read before the event is moved into the record below.
  const QString name = eventString(evt, "name");
  const auto found = handlers.constFind(name);
  // An unknown name is no error: it is logged at debug level and the event is dropped.
  if (found == handlers.cend()) {
    qDebug().noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
    co_return;
  }
  // The record owns the event and both ids until dispatch ends. A member that starts a task
  // without awaiting it returns at once and the record goes with it, so such a task must not rely
  // on a reference to the record after its first suspension.
  const SessionEvent event{std::move(evt), std::move(sessionId), std::move(peerId)};
  // The handler from startEventListener tests parent_ right before dispatching, and a QCoro task
  // runs at once up to its first suspension. Members can therefore use parent_ without a test
  // until they await something, but not after.
  if (const auto* step = std::get_if<Step>(&*found)) {
    (this->**step)(event);
  } else {
    // The variant has just two alternatives, so this get cannot fail once the plain step is ruled
    // out.
    co_await (this->*std::get<AwaitedStep>(*found))(event);
  }
}

// --- The event members, in the order of the table.

void FfiModel::onMsgBox(const SessionEvent& e) { handleMsgBox(e.json, e.sessionId); }
void FfiModel::onToast(const SessionEvent& e) { handleToast(e.json); }
void FfiModel::onMultipleWindowsSession(const SessionEvent& e) { handleMultipleWindowsSession(e.json, e.sessionId); }
void FfiModel::onPeerInfo(const SessionEvent& e) {
  // Dropping the Task object does not stop the coroutine; it runs on by itself, and the dispatcher
  // is free for the next event.
  [[maybe_unused]] auto task = handlePeerInfo(e.json, e.peerId, false);
}
void FfiModel::onSyncPeerInfo(const SessionEvent& e) { handleSyncPeerInfo(e.json, e.sessionId, e.peerId); }
void FfiModel::onPlatformAdditions(const SessionEvent& e) { handlePlatformAdditions(e.json); }
// A ready connection also takes the restartSettled step, the same one a "restarting-show" box
// takes, so SessionState learns that the restart is over whichever of the two comes first.
void FfiModel::onConnectionReady(const SessionEvent& e) {
  setConnectionType(e.peerId, is_true(e.json, "secure"), is_true(e.json, "direct"), eventString(e.json, "stream_type"));
  resetRestartReconnectState();
}
void FfiModel::onSwitchDisplay(const SessionEvent& e) { handleSwitchDisplay(e.json, e.sessionId, e.peerId); }
void FfiModel::onCursorId(const SessionEvent& e) {
  // The id is noted before it is applied, so the model already knows the latest cursor when
  // handleCursorId runs.
  updateLastCursorId(e.json);
  handleCursorId(e.json);
}
// Awaited, so the callback for one position does not finish before the cursor model has dealt with
// it. Nothing of this object is used after the await.
QCoro::Task<void> FfiModel::onCursorPosition(const SessionEvent& e) {
  co_await parent_->cursorModel().updateCursorPosition(e.json, e.peerId);
}
void FfiModel::onClipboard(const SessionEvent& e) {
  // Only text is taken from the peer.
  const nlohmann::json& content = eventField(e.json, "content");
  // Content that is no string leaves the local clipboard as it was, where converting it first
  // could overwrite the user's text with something useless.
  if (!content.is_string()) return;
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(stringOf(content));
}
void FfiModel::onPermission(const SessionEvent& e) { updatePermission(e.json, e.peerId); }
void FfiModel::onChatClientMode(const SessionEvent& e) {
  // The client side has one fixed conversation id, while onChatServerMode takes the id from the
  // event to tell its conversations apart.
  [[maybe_unused]] auto task = parent_->chatModel().receive(ChatModel::clientModeID, eventString(e.json, "text"));
}
void FfiModel::onChatServerMode(const SessionEvent& e) {
  // Without a readable id the message belongs to no conversation, so it is dropped with a warning
  // and not filed under some default id.
  if (const auto id = integer_of(eventField(e.json, "id"))) {
    [[maybe_unused]] auto task = parent_->chatModel().receive(*id, eventString(e.json, "text"));
  } else {
    qWarning().noquote() << "chat_server_mode: id is not an integer";
  }
}
void FfiModel::onTerminalResponse(const SessionEvent& e) { parent_->routeTerminalResponse(e.json); }
void FfiModel::onFileDir(const SessionEvent& e) { parent_->fileModel().receiveFileDir(e.json); }
void FfiModel::onEmptyDirs(const SessionEvent& e) { parent_->fileModel().receiveEmptyDirs(e.json); }
void FfiModel::onJobProgress(const SessionEvent& e) { parent_->fileModel().jobController().tryUpdateJobProgress(e.json); }
QCoro::Task<void> FfiModel::onJobDone(const SessionEvent& e) {
  // The session is held in a local because this model may be destroyed during the await;
  // afterwards only the local may be used, not parent_.
  Owner owner = parent_;
  const bool refresh = co_await owner->fileModel().jobController().jobDone(e.json);
  // The file lists are refreshed only if jobDone asks for it and the session still exists. A job
  // that returns false costs no reload.
  if (refresh && owner) co_await owner->fileModel().refreshAll();
}
void FfiModel::onJobError(const SessionEvent& e) { parent_->fileModel().handleJobError(e.json); }
void FfiModel::onOverrideFileConfirm(const SessionEvent& e) { parent_->fileModel().postOverrideFileConfirm(e.json); }
void FfiModel::onLoadLastJob(const SessionEvent& e) {
  [[maybe_unused]] auto task = parent_->fileModel().jobController().loadLastJob(e.json);
}
void FfiModel::onUpdateFolderFiles(const SessionEvent& e) { parent_->fileModel().jobController().updateFolderFiles(e.json); }
void FfiModel::onAddConnection(const SessionEvent& e) { parent_->serverModel().addConnection(e.json); }
void FfiModel::onClientRemove(const SessionEvent& e) { parent_->serverModel().onClientRemove(e.json); }
void FfiModel::onQualityStatus(const SessionEvent& e) { parent_->qualityMonitorModel().updateQualityStatus(e.json); }
void FfiModel::onBlockInputState(const SessionEvent& e) { updateBlockInputState(e.json, e.peerId); }
void FfiModel::onPrivacyMode(const SessionEvent& e) {
  // Only the ids are passed on: the event serves as a signal, and its fields are not read here.
  [[maybe_unused]] auto task = updatePrivacyMode(e.sessionId, e.peerId);
}
void FfiModel::onShowElevation(const SessionEvent& e) { parent_->serverModel().setShowElevation(is_true(e.json, "show")); }
void FfiModel::onCancelMsgBox(const SessionEvent& e) { cancelMsgBox(e.json, e.sessionId); }
// The sides are switched first and the connection is closed after, so the request is made while
// the session is still open. Without a bridge there is nothing to wait for and the connection is
// closed at once.
QCoro::Task<void> FfiModel::onSwitchBack(const SessionEvent& e) {
  const QString backTo = scalarText(eventField(e.json, "peer_id"));
  // Kept as a local for the same reason as in onJobDone: parent_ must not be read through this
  // object after the await.
  Owner session = parent_;
  if (auto bridge = bind(session->context())) co_await (*bridge)->sessionSwitchSides(e.sessionId);
  if (session) session->prompts().closeConnection(backTo);
}
void FfiModel::onPortableServiceRunning(const SessionEvent& e) { _handlePortableServiceRunning(e.json); }
void FfiModel::onUrlScheme(const SessionEvent& e) { onUrlSchemeReceived(e.json); }
// For this and the next three events the name says everything, so the record is not even named as
// a parameter.
void FfiModel::onVoiceCallWaiting(const SessionEvent&) { parent_->chatModel().onVoiceCallWaiting(); }
void FfiModel::onVoiceCallStarted(const SessionEvent&) { parent_->chatModel().onVoiceCallStarted(); }
void FfiModel::onVoiceCallClosed(const SessionEvent&) { parent_->chatModel().onVoiceCallClosed(); }
void FfiModel::onVoiceCallIncoming(const SessionEvent&) { parent_->chatModel().onVoiceCallIncoming(); }
void FfiModel::onVoiceCallState(const SessionEvent& e) { parent_->serverModel().updateVoiceCallState(e.json); }
void FfiModel::onFingerprint(const SessionEvent& e) {
  // The entry for the peer may not exist, and then the fingerprint is dropped; this lookup does
  // not create one.
  if (auto state = FingerprintState::find(parent_->context(), e.peerId)) state->set(eventString(e.json, "fingerprint"));
}
void FfiModel::onPeerHashPassword(const SessionEvent& e) {
  // Only the main window handles this event, and only when both fields are present, so an event
  // without a hash cannot overwrite a stored one with empty text.
  if (parent_->context().currentDesktopType != DesktopType::main || !eventHas(e.json, "id") ||
      !eventHas(e.json, "hash")) {
    return;
  }
  const nlohmann::json& id = eventField(e.json, "id");
  const nlohmann::json& hash = eventField(e.json, "hash");
  // The address book belongs to the window and not to the session, so it is reached through
  // windowModels, which can be null; the change is then skipped.
  if (auto global = parent_->windowModels()) {
    [[maybe_unused]] auto task =
        global->abModel().changePersonalHashPassword(scalarText(id), scalarText(hash));
  }
}
void FfiModel::onFileTransferLog(const SessionEvent& e) {
  // This model too is one of the window's, and without window models the log entry is dropped.
  if (auto global = parent_->windowModels()) global->cmFileModel().onFileTransferLog(e.json);
}
void FfiModel::onSyncPeerOption(const SessionEvent& e) { _handleSyncPeerOption(e.json, e.peerId); }
void FfiModel::onFollowCurrentDisplay(const SessionEvent& e) { handleFollowCurrentDisplay(e.json, e.sessionId, e.peerId); }
void FfiModel::onUseTextureRender(const SessionEvent& e) { _handleUseTextureRender(e.json, e.sessionId); }
// Having a row of their own keeps these names out of the "not handled" log message, which is left
// for names that are really unknown.
void FfiModel::onIgnored(const SessionEvent&) {}
void FfiModel::onRecordStatus(const SessionEvent& e) {
  const auto type = parent_->context().currentDesktopType;
  // In other kinds of window the recording model is left untouched, whatever the event says.
  if (type == DesktopType::remote || type == DesktopType::viewCamera)
    parent_->recordingModel().updateStatus(is_true(e.json, "start"));
}
void FfiModel::onPrinterRequest(const SessionEvent& e) { _handlePrinterRequest(e.json, e.sessionId); }
void FfiModel::onScreenshot(const SessionEvent& e) { _handleScreenshot(e.json, e.sessionId); }
void FfiModel::onExitRelativeMouseMode(const SessionEvent&) { parent_->inputModel().exitRelativeMouseModeWithKeyRelease(); }
void FfiModel::onShortcutTriggered(const SessionEvent& e) {
  const nlohmann::json& action = eventField(e.json, "action");
  // An action that is no string is ignored without a warning, so the shortcut model receives only
  // text.
  if (action.is_string()) parent_->shortcutModel().onTriggered(stringOf(action));
}

}  // namespace ui
