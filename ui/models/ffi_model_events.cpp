// The session event dispatcher: one JSON event of the core, one model
// operation. Only "cursor_position", "job_done" and the side switch of
// "switch_back" are waited for; every other handler is started and left to
// run, so a later event may be dispatched while an earlier one still awaits
// the core.

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

#include "common/shared_state.h"
#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "models/ab_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/file_model.h"
#include "models/global_ffi.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/server_model.h"
#include "models/shortcut_model.h"

namespace ui {

namespace {

QString text_of(const QJsonObject& evt, const char* key) { return evt.value(QLatin1String(key)).toString(); }

bool is_true(const QJsonObject& evt, const char* key) { return text_of(evt, key) == QLatin1String("true"); }

// A number, or a text holding a whole number.
std::optional<int> integer_of(const QJsonValue& value) {
  if (value.isDouble()) return value.toInt();
  bool ok = false;
  const int n = value.toString().toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

PlatformFFI::EventHandler FfiModel::startEventListener(const QUuid& sessionId, const QString& peerId) {
  return [model = QPointer<FfiModel>(this), sessionId, peerId](PlatformFFI::Event evt) -> QCoro::Task<void> {
    if (!model || !model->parent_) co_return;
    co_await model->dispatch(std::move(evt), sessionId, peerId);
  };
}

void FfiModel::updateEventListener(const QUuid& sessionId, const QString& peerId) {
  if (!parent_) return;
  platformFFI(parent_->context()).setEventCallback(startEventListener(sessionId, peerId));
}

QCoro::Task<void> FfiModel::dispatch(QJsonObject evt, QUuid sessionId, QString peerId) {
  FFI& ffi = *parent_;
  WindowContext& ctx = ffi.context();
  const QString name = text_of(evt, "name");
  auto is = [&](const char* n) { return name == QLatin1String(n); };

  if (is("msgbox")) {
    handleMsgBox(evt, sessionId);
  } else if (is("toast")) {
    handleToast(evt);
  } else if (is("set_multiple_windows_session")) {
    handleMultipleWindowsSession(evt, sessionId);
  } else if (is("peer_info")) {
    [[maybe_unused]] auto task = handlePeerInfo(evt, peerId, false);
  } else if (is("sync_peer_info")) {
    handleSyncPeerInfo(evt, sessionId, peerId);
  } else if (is("sync_platform_additions")) {
    handlePlatformAdditions(evt);
  } else if (is("connection_ready")) {
    setConnectionType(peerId, is_true(evt, "secure"), is_true(evt, "direct"), text_of(evt, "stream_type"));
    resetRestartReconnectState();
  } else if (is("switch_display")) {
    handleSwitchDisplay(evt, sessionId, peerId);
  } else if (is("cursor_id")) {
    updateLastCursorId(evt);
    handleCursorId(evt);
  } else if (is("cursor_position")) {
    co_await ffi.cursorModel().updateCursorPosition(evt, peerId);
  } else if (is("clipboard")) {
    // Only text is taken from the peer.
    const QJsonValue content = evt.value(QLatin1String("content"));
    if (content.isString()) {
      if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(content.toString());
    }
  } else if (is("permission")) {
    updatePermission(evt, peerId);
  } else if (is("chat_client_mode")) {
    [[maybe_unused]] auto task = ffi.chatModel().receive(ChatModel::clientModeID, text_of(evt, "text"));
  } else if (is("chat_server_mode")) {
    if (const auto id = integer_of(evt.value(QLatin1String("id")))) {
      [[maybe_unused]] auto task = ffi.chatModel().receive(*id, text_of(evt, "text"));
    } else {
      qWarning().noquote() << "chat_server_mode: id is not an integer";
    }
  } else if (is("terminal_response")) {
    ffi.routeTerminalResponse(evt);
  } else if (is("file_dir")) {
    ffi.fileModel().receiveFileDir(evt);
  } else if (is("empty_dirs")) {
    ffi.fileModel().receiveEmptyDirs(evt);
  } else if (is("job_progress")) {
    ffi.fileModel().jobController().tryUpdateJobProgress(evt);
  } else if (is("job_done")) {
    QPointer<FFI> owner(&ffi);
    const bool refresh = co_await ffi.fileModel().jobController().jobDone(evt);
    if (refresh && owner) co_await owner->fileModel().refreshAll();
  } else if (is("job_error")) {
    ffi.fileModel().handleJobError(evt);
  } else if (is("override_file_confirm")) {
    ffi.fileModel().postOverrideFileConfirm(evt);
  } else if (is("load_last_job")) {
    [[maybe_unused]] auto task = ffi.fileModel().jobController().loadLastJob(evt);
  } else if (is("update_folder_files")) {
    ffi.fileModel().jobController().updateFolderFiles(evt);
  } else if (is("add_connection")) {
    ffi.serverModel().addConnection(evt);
  } else if (is("on_client_remove")) {
    ffi.serverModel().onClientRemove(evt);
  } else if (is("update_quality_status")) {
    ffi.qualityMonitorModel().updateQualityStatus(evt);
  } else if (is("update_block_input_state")) {
    updateBlockInputState(evt, peerId);
  } else if (is("update_privacy_mode")) {
    [[maybe_unused]] auto task = updatePrivacyMode(sessionId, peerId);
  } else if (is("show_elevation")) {
    ffi.serverModel().setShowElevation(is_true(evt, "show"));
  } else if (is("cancel_msgbox")) {
    cancelMsgBox(evt, sessionId);
  } else if (is("switch_back")) {
    const QString backTo = evt.value(QLatin1String("peer_id")).toVariant().toString();
    QPointer<FFI> session = parent_;
    if (auto bridge = bind(ctx)) co_await (*bridge)->sessionSwitchSides(sessionId);
    if (session) session->prompts().closeConnection(backTo);
  } else if (is("portable_service_running")) {
    _handlePortableServiceRunning(evt);
  } else if (is("on_url_scheme_received")) {
    onUrlSchemeReceived(evt);
  } else if (is("on_voice_call_waiting")) {
    ffi.chatModel().onVoiceCallWaiting();
  } else if (is("on_voice_call_started")) {
    ffi.chatModel().onVoiceCallStarted();
  } else if (is("on_voice_call_closed")) {
    ffi.chatModel().onVoiceCallClosed();
  } else if (is("on_voice_call_incoming")) {
    ffi.chatModel().onVoiceCallIncoming();
  } else if (is("update_voice_call_state")) {
    ffi.serverModel().updateVoiceCallState(evt);
  } else if (is("fingerprint")) {
    if (auto state = FingerprintState::find(ctx, peerId)) state->set(text_of(evt, "fingerprint"));
  } else if (is("sync_peer_hash_password_to_personal_ab")) {
    const QJsonValue id = evt.value(QLatin1String("id"));
    const QJsonValue hash = evt.value(QLatin1String("hash"));
    if (ctx.currentDesktopType == DesktopType::main && !id.isUndefined() && !hash.isUndefined()) {
      if (auto global = globalFFI(ctx)) {
        [[maybe_unused]] auto task =
            global->abModel().changePersonalHashPassword(id.toVariant().toString(), hash.toVariant().toString());
      }
    }
  } else if (is("cm_file_transfer_log")) {
    if (auto global = globalFFI(ctx)) global->cmFileModel().onFileTransferLog(evt);
  } else if (is("sync_peer_option")) {
    _handleSyncPeerOption(evt, peerId);
  } else if (is("follow_current_display")) {
    handleFollowCurrentDisplay(evt, sessionId, peerId);
  } else if (is("use_texture_render")) {
    _handleUseTextureRender(evt, sessionId);
  } else if (is("selected_files") || is("send_emptry_dirs")) {
    // Nothing to do on this platform.
  } else if (is("record_status")) {
    if (ctx.currentDesktopType == DesktopType::remote || ctx.currentDesktopType == DesktopType::viewCamera) {
      ffi.recordingModel().updateStatus(is_true(evt, "start"));
    }
  } else if (is("printer_request")) {
    _handlePrinterRequest(evt, sessionId);
  } else if (is("screenshot")) {
    _handleScreenshot(evt, sessionId);
  } else if (is("exit_relative_mouse_mode")) {
    ffi.inputModel().exitRelativeMouseModeWithKeyRelease();
  } else if (is("shortcut_triggered")) {
    const QJsonValue action = evt.value(QLatin1String("action"));
    if (action.isString()) ffi.shortcutModel().onTriggered(action.toString());
  } else {
    qDebug().noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
  }
}

}  // namespace ui
