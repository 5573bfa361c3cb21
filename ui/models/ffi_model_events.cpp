// The session event dispatcher: one JSON event of the core, one model
// operation. Only "cursor_position", "job_done" and the side switch of
// "switch_back" are waited for; every other handler is started and left to
// run, so a later event may be dispatched while an earlier one still awaits
// the core.

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHash>

#include <initializer_list>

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

bool is_true(const QJsonObject& evt, const char* key) {
  return eventString(evt, key) == QLatin1String("true");
}

// A number, or a text holding a whole number.
std::optional<int> integer_of(const QJsonValue& value) {
  if (value.isDouble()) return value.toInt();
  bool ok = false;
  const int n = value.toString().toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

PlatformFFI::EventHandler FfiModel::startEventListener(const QUuid& sessionId,
                                                       const QString& peerId) {
  return [model = QPointer<FfiModel>(this), sessionId,
          peerId](PlatformFFI::Event evt) -> QCoro::Task<void> {
    if (!model || !model->parent_) co_return;
    co_await model->dispatch(std::move(evt), sessionId, peerId);
  };
}

void FfiModel::updateEventListener(const QUuid& sessionId, const QString& peerId) {
  if (!parent_) return;
  platformFFI(parent_->context()).setEventCallback(startEventListener(sessionId, peerId));
}

QCoro::Task<void> FfiModel::dispatch(QJsonObject evt, QUuid sessionId, QString peerId) {
  // One handler per event name (a few names share one). Each is awaited; the
  // references it gets live in this frame until it is done, and a handler
  // that goes on after a suspension holds what it needs itself.
  using Handler = QCoro::Task<void> (*)(FfiModel&, SessionModels&, WindowContext&, const QJsonObject&,
                                        const QUuid&, const QString&);
  struct Route {
    std::initializer_list<const char*> names;
    Handler handler;
  };
  static const QHash<QString, Handler> handlers = [] {
    const Route routes[] = {
        {{"msgbox"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString&) -> QCoro::Task<void> {
           m.handleMsgBox(evt, sessionId);
           co_return;
         }},
        {{"toast"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           m.handleToast(evt);
           co_return;
         }},
        {{"set_multiple_windows_session"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString&) -> QCoro::Task<void> {
           m.handleMultipleWindowsSession(evt, sessionId);
           co_return;
         }},
        {{"peer_info"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString& peerId) -> QCoro::Task<void> {
           [[maybe_unused]] auto task = m.handlePeerInfo(evt, peerId, false);
           co_return;
         }},
        {{"sync_peer_info"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString& peerId) -> QCoro::Task<void> {
           m.handleSyncPeerInfo(evt, sessionId, peerId);
           co_return;
         }},
        {{"sync_platform_additions"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           m.handlePlatformAdditions(evt);
           co_return;
         }},
        {{"connection_ready"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString& peerId) -> QCoro::Task<void> {
           m.setConnectionType(peerId, is_true(evt, "secure"), is_true(evt, "direct"),
                               eventString(evt, "stream_type"));
           m.resetRestartReconnectState();
           co_return;
         }},
        {{"switch_display"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString& peerId) -> QCoro::Task<void> {
           m.handleSwitchDisplay(evt, sessionId, peerId);
           co_return;
         }},
        {{"cursor_id"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           m.updateLastCursorId(evt);
           m.handleCursorId(evt);
           co_return;
         }},
        {{"cursor_position"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString& peerId) -> QCoro::Task<void> {
           co_await ffi.cursorModel().updateCursorPosition(evt, peerId);
         }},
        {{"clipboard"},
         [](FfiModel&, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           // Only text is taken from the peer.
           const QJsonValue content = evt.value(QLatin1String("content"));
           if (content.isString()) {
             if (auto* clipboard = QGuiApplication::clipboard())
               clipboard->setText(content.toString());
           }
           co_return;
         }},
        {{"permission"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString& peerId) -> QCoro::Task<void> {
           m.updatePermission(evt, peerId);
           co_return;
         }},
        {{"chat_client_mode"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           [[maybe_unused]] auto task =
               ffi.chatModel().receive(ChatModel::clientModeID, eventString(evt, "text"));
           co_return;
         }},
        {{"chat_server_mode"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           if (const auto id = integer_of(evt.value(QLatin1String("id")))) {
             [[maybe_unused]] auto task = ffi.chatModel().receive(*id, eventString(evt, "text"));
           } else {
             qWarning().noquote() << "chat_server_mode: id is not an integer";
           }
           co_return;
         }},
        {{"terminal_response"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.routeTerminalResponse(evt);
           co_return;
         }},
        {{"file_dir"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.fileModel().receiveFileDir(evt);
           co_return;
         }},
        {{"empty_dirs"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.fileModel().receiveEmptyDirs(evt);
           co_return;
         }},
        {{"job_progress"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.fileModel().jobController().tryUpdateJobProgress(evt);
           co_return;
         }},
        {{"job_done"},
         [](FfiModel& m, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           Owner owner = m.parent_;
           const bool refresh = co_await ffi.fileModel().jobController().jobDone(evt);
           if (refresh && owner) co_await owner->fileModel().refreshAll();
         }},
        {{"job_error"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.fileModel().handleJobError(evt);
           co_return;
         }},
        {{"override_file_confirm"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.fileModel().postOverrideFileConfirm(evt);
           co_return;
         }},
        {{"load_last_job"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           [[maybe_unused]] auto task = ffi.fileModel().jobController().loadLastJob(evt);
           co_return;
         }},
        {{"update_folder_files"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.fileModel().jobController().updateFolderFiles(evt);
           co_return;
         }},
        {{"add_connection"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.serverModel().addConnection(evt);
           co_return;
         }},
        {{"on_client_remove"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.serverModel().onClientRemove(evt);
           co_return;
         }},
        {{"update_quality_status"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.qualityMonitorModel().updateQualityStatus(evt);
           co_return;
         }},
        {{"update_block_input_state"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString& peerId) -> QCoro::Task<void> {
           m.updateBlockInputState(evt, peerId);
           co_return;
         }},
        {{"update_privacy_mode"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject&, const QUuid& sessionId,
            const QString& peerId) -> QCoro::Task<void> {
           [[maybe_unused]] auto task = m.updatePrivacyMode(sessionId, peerId);
           co_return;
         }},
        {{"show_elevation"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.serverModel().setShowElevation(is_true(evt, "show"));
           co_return;
         }},
        {{"cancel_msgbox"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString&) -> QCoro::Task<void> {
           m.cancelMsgBox(evt, sessionId);
           co_return;
         }},
        {{"switch_back"},
         [](FfiModel& m, SessionModels&, WindowContext& ctx, const QJsonObject& evt, const QUuid& sessionId,
            const QString&) -> QCoro::Task<void> {
           const QString backTo = evt.value(QLatin1String("peer_id")).toVariant().toString();
           Owner session = m.parent_;
           if (auto bridge = bind(ctx)) co_await (*bridge)->sessionSwitchSides(sessionId);
           if (session) session->prompts().closeConnection(backTo);
         }},
        {{"portable_service_running"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           m._handlePortableServiceRunning(evt);
           co_return;
         }},
        {{"on_url_scheme_received"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           m.onUrlSchemeReceived(evt);
           co_return;
         }},
        {{"on_voice_call_waiting"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject&, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.chatModel().onVoiceCallWaiting();
           co_return;
         }},
        {{"on_voice_call_started"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject&, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.chatModel().onVoiceCallStarted();
           co_return;
         }},
        {{"on_voice_call_closed"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject&, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.chatModel().onVoiceCallClosed();
           co_return;
         }},
        {{"on_voice_call_incoming"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject&, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.chatModel().onVoiceCallIncoming();
           co_return;
         }},
        {{"update_voice_call_state"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.serverModel().updateVoiceCallState(evt);
           co_return;
         }},
        {{"fingerprint"},
         [](FfiModel&, SessionModels&, WindowContext& ctx, const QJsonObject& evt, const QUuid&,
            const QString& peerId) -> QCoro::Task<void> {
           if (auto state = FingerprintState::find(ctx, peerId))
             state->set(eventString(evt, "fingerprint"));
           co_return;
         }},
        {{"sync_peer_hash_password_to_personal_ab"},
         [](FfiModel&, SessionModels& ffi, WindowContext& ctx, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           const QJsonValue id = evt.value(QLatin1String("id"));
           const QJsonValue hash = evt.value(QLatin1String("hash"));
           if (ctx.currentDesktopType == DesktopType::main && !id.isUndefined() &&
               !hash.isUndefined()) {
             if (auto global = ffi.windowModels()) {
               [[maybe_unused]] auto task = global->abModel().changePersonalHashPassword(
                   id.toVariant().toString(), hash.toVariant().toString());
             }
           }
           co_return;
         }},
        {{"cm_file_transfer_log"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           if (auto global = ffi.windowModels()) global->cmFileModel().onFileTransferLog(evt);
           co_return;
         }},
        {{"sync_peer_option"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString& peerId) -> QCoro::Task<void> {
           m._handleSyncPeerOption(evt, peerId);
           co_return;
         }},
        {{"follow_current_display"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString& peerId) -> QCoro::Task<void> {
           m.handleFollowCurrentDisplay(evt, sessionId, peerId);
           co_return;
         }},
        {{"use_texture_render"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString&) -> QCoro::Task<void> {
           m._handleUseTextureRender(evt, sessionId);
           co_return;
         }},
        {{"selected_files", "send_emptry_dirs"},
         [](FfiModel&, SessionModels&, WindowContext&, const QJsonObject&, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           // Nothing to do on this platform.
           co_return;
         }},
        {{"record_status"},
         [](FfiModel&, SessionModels& ffi, WindowContext& ctx, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           if (ctx.currentDesktopType == DesktopType::remote ||
               ctx.currentDesktopType == DesktopType::viewCamera) {
             ffi.recordingModel().updateStatus(is_true(evt, "start"));
           }
           co_return;
         }},
        {{"printer_request"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString&) -> QCoro::Task<void> {
           m._handlePrinterRequest(evt, sessionId);
           co_return;
         }},
        {{"screenshot"},
         [](FfiModel& m, SessionModels&, WindowContext&, const QJsonObject& evt, const QUuid& sessionId,
            const QString&) -> QCoro::Task<void> {
           m._handleScreenshot(evt, sessionId);
           co_return;
         }},
        {{"exit_relative_mouse_mode"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject&, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           ffi.inputModel().exitRelativeMouseModeWithKeyRelease();
           co_return;
         }},
        {{"shortcut_triggered"},
         [](FfiModel&, SessionModels& ffi, WindowContext&, const QJsonObject& evt, const QUuid&,
            const QString&) -> QCoro::Task<void> {
           const QJsonValue action = evt.value(QLatin1String("action"));
           if (action.isString()) ffi.shortcutModel().onTriggered(action.toString());
           co_return;
         }},
    };
    QHash<QString, Handler> table;
    for (const Route& route : routes) {
      for (const char* name : route.names) table.insert(QString::fromLatin1(name), route.handler);
    }
    return table;
  }();

  SessionModels& ffi = *parent_;
  const QString name = eventString(evt, "name");
  const Handler handler = handlers.value(name);
  if (!handler) {
    qDebug().noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
    co_return;
  }
  co_await handler(*this, ffi, ffi.context(), evt, sessionId, peerId);
}

}  // namespace ui
