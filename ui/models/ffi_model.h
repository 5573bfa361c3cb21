#pragma once
// The session-state model of a session aggregate: what the peer reported,
// the connection's flags and permissions, the hand-over record and the
// timers of the waiting box, reconnects and display restore; and the
// dispatcher that turns the core's events for the session into model
// operations.

#include <QDateTime>
#include <QObject>
#include <QRectF>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "base/observable.h"
#include "bridge/platform_ffi.h"
#include "engine/native_value.h"
#include "models/event_record.h"
#include "models/peer_info.h"
#include "models/session_state.h"

namespace ui {

class CorvalisImpl;
class SessionModels;
class UiTimer;

// One event of the session stream, as the dispatcher hands it to its member.
struct SessionEvent {
  nlohmann::json json;
  QUuid sessionId;
  QString peerId;
};

class FfiModel : public QObject {
  Q_OBJECT
 public:
  // `parent` must exist now; the model takes its session id.
  // `owner` is the aggregate that owns this model and `models` what the model reads of it.
  FfiModel(QObject* owner, SessionModels& models);
  ~FfiModel() override;

  const QUuid& sessionId() const { return sessionId_; }
  // The owning aggregate; null once it is gone.
  SessionModels* parentFfi() const;

  // Replaced by a fresh one on clear(): views keep no reference across it.
  PeerInfo& peerInfo() const { return *peerInfo_; }
  CachedPeerData cachedPeerData;
  const std::map<QString, bool>& permissions() const { return *permissions_; }
  // Read here, changed by this model alone.
  const SessionState& sessionState() const { return state_; }

  std::optional<int> lastSelectedDisplay;
  std::optional<int> pendingMonitorRestore;
  UiTimer* pendingMonitorRestoreTimer = nullptr;
  std::optional<QRectF> lastDisplaysRect;
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  std::optional<std::chrono::steady_clock::time_point> offlineRetryStart;
  bool viewOnly = false;
  bool showMyCursor = false;
  bool textureRenderSwitched = false;
  UiTimer* screenshotTimer = nullptr;

  bool isPeerAndroid() const { return peerInfo_->platform == QLatin1String("Android"); }
  bool isPeerWindows() const { return peerInfo_->platform == QLatin1String("Windows"); }
  bool isPeerLinux() const { return peerInfo_->platform == QLatin1String("Linux"); }
  // Of the single shown display; false while all are shown.
  bool isOriginalResolution() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;

  // The dispatcher bound to this model, the session and the peer. Events for
  // an aggregate that no longer exists are dropped.
  using SessionEventHandler = std::function<QCoro::Task<void>(nlohmann::json)>;
  SessionEventHandler startEventListener(const QUuid& sessionId, const QString& peerId);
  // Makes that dispatcher the window's fallback for global events that no
  // registered handler takes.
  void updateEventListener(const QUuid& sessionId, const QString& peerId);

  // A fresh peer info, no pending restore, no connection flags, no running
  // timers, no permissions. The reconnect back-off, touch mode, view-only and
  // the first-image flag are kept.
  void clear();
  void notifyListeners() { emit changed(); }
  // Stops the timer and lets it go.
  static void cancelTimer(UiTimer*& timer);

  // --- Peer info and hand-over.
  QCoro::Task<void> handlePeerInfo(nlohmann::json evt, QString peerId, bool fromCache);
  void handlePlatformAdditions(const nlohmann::json& evt);
  void handleResolutions(const QString& peerId, const QString& text);
  QCoro::Task<void> handleCachedPeerData(CachedPeerData data, QString peerId);
  // Absent or malformed fields read as their defaults.
  static Display evtToDisplay(const nlohmann::json& evt);
  // Empties the permissions and fills them from `permissions`.
  void setPermissions(const std::map<QString, bool>& permissions);
  void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType);
  void updateLastCursorId(const nlohmann::json& evt);
  void handleCursorId(const nlohmann::json& evt);
  QCoro::Task<void> handleCursorData(QString id, int hotx, int hoty, int width, int height,
                                     engine::ByteData colors);

  // --- Message boxes and reconnects.
  void handleMsgBox(const nlohmann::json& evt, const QUuid& sessionId);
  void handleToast(const nlohmann::json& evt);
  void cancelMsgBox(const nlohmann::json& evt, const QUuid& sessionId);
  // The general box: with `hasRetry` a reconnect follows by itself after
  // the session state's reconnect delay, which then doubles.
  void showMsgBox(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link, bool hasRetry);
  // Reconnects now; the loading box stands until the core answers.
  void reconnect(const QUuid& sessionId, bool forceRelay);
  void resetRestartReconnectState();
  void showConnectedWaitingForImage(const QUuid& sessionId, const QString& type, const QString& title,
                                    const QString& text);
  // True for the offline box of a peer met in this session, within 30 s of the first such box.
  bool shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text);
  void showPrivacyFailedDialog(const QUuid& sessionId, const QString& type, const QString& title,
                               const QString& text, const QString& link, bool hasRetry);
  void showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title, const QString& text);
  // Takes down the waiting-for-image box of the session.
  void clearWaitingForImage();
  // A frame was shown: true for the first one the session waited for.
  bool onFrameShown();
  void _handleUseTextureRender(const nlohmann::json& evt, const QUuid& sessionId);

  // --- Permissions and session state toggles.
  void handleMultipleWindowsSession(const nlohmann::json& evt, const QUuid& sessionId);
  void updatePermission(const nlohmann::json& evt, const QString& peerId);
  void updateBlockInputState(const nlohmann::json& evt, const QString& peerId);
  QCoro::Task<void> updatePrivacyMode(QUuid sessionId, QString peerId);
  void _handlePortableServiceRunning(const nlohmann::json& evt);
  void onUrlSchemeReceived(const nlohmann::json& evt);
  void _handleSyncPeerOption(const nlohmann::json& evt, const QString& peerId);
  void setViewOnly(const QString& peerId, bool value);
  void setShowMyCursor(bool value);
  // The session's toggle options are the core's: every read asks it, and
  // nothing is kept here. An option the core cannot answer for reads false
  // (synchronously) or none (awaited). The awaited forms touch nothing of
  // this model once started, so the session may go while one runs.
  bool toggleOption(const QString& key) const;
  QCoro::Task<std::optional<bool>> readToggleOption(QString key) const;
  QCoro::Task<void> flipToggleOption(QString key) const;
  // Flips the option, then reads it back.
  QCoro::Task<std::optional<bool>> flipAndReadToggleOption(QString key) const;
  // Another session of this kind is open to the same peer now, as the core
  // counts them; false while the core cannot answer.
  bool isMultiUiSession() const;
  // The peer can take keys in keyboard `mode` ("legacy", "map", "translate");
  // false while the core cannot answer.
  bool isKeyboardModeSupported(const QString& mode) const;
  QCoro::Task<void> checkDesktopKeyboardMode();
  void clearPermissions();
  // Asks the audit server for the connection's GUID and hands it to the core;
  // every outcome ends in a log line, none raises.
  QCoro::Task<void> queryAuditGuid(QString peerId);

  // --- Print jobs and screenshots.
  void _handlePrinterRequest(const nlohmann::json& evt, const QUuid& sessionId);
  void _handleScreenshot(const nlohmann::json& evt, const QUuid& sessionId);

  // --- Display selection and switching (filled by their own change).
  void handleSyncPeerInfo(const nlohmann::json& evt, const QUuid& sessionId, const QString& peerId);
  void handleSwitchDisplay(const nlohmann::json& evt, const QUuid& sessionId, const QString& peerId);
  void handleFollowCurrentDisplay(const nlohmann::json& evt, const QUuid& sessionId, const QString& peerId);
  // Bounding rectangles of the shown displays and of all of them (each in
  // its scaled size); none without displays.
  std::optional<QRectF> displaysRect() const;
  std::optional<QRectF> globalDisplaysRect() const;
  // Applies a changed rectangle of the shown displays to cursor and canvas
  // and tells the core the size each shown display is drawn at.
  void updateCurDisplay(const QUuid& sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId, bool updateCursorPos = false);
  void tryUseAllMyDisplaysForTheRemoteSession(const QString& peerId);

 signals:
  // Listeners rebuild.
  void changed();

 private:
  QCoro::Task<void> dispatch(nlohmann::json evt, QUuid sessionId, QString peerId);
  // The dispatcher's rows: one member per event. Only the awaited ones
  // return a task; the rest start what they start and return.
  void onMsgBox(const SessionEvent& e);
  void onToast(const SessionEvent& e);
  void onMultipleWindowsSession(const SessionEvent& e);
  void onPeerInfo(const SessionEvent& e);
  void onSyncPeerInfo(const SessionEvent& e);
  void onPlatformAdditions(const SessionEvent& e);
  void onConnectionReady(const SessionEvent& e);
  void onSwitchDisplay(const SessionEvent& e);
  void onCursorId(const SessionEvent& e);
  QCoro::Task<void> onCursorPosition(const SessionEvent& e);
  void onClipboard(const SessionEvent& e);
  void onPermission(const SessionEvent& e);
  void onChatClientMode(const SessionEvent& e);
  void onChatServerMode(const SessionEvent& e);
  void onTerminalResponse(const SessionEvent& e);
  void onFileDir(const SessionEvent& e);
  void onEmptyDirs(const SessionEvent& e);
  void onJobProgress(const SessionEvent& e);
  QCoro::Task<void> onJobDone(const SessionEvent& e);
  void onJobError(const SessionEvent& e);
  void onOverrideFileConfirm(const SessionEvent& e);
  void onLoadLastJob(const SessionEvent& e);
  void onUpdateFolderFiles(const SessionEvent& e);
  void onAddConnection(const SessionEvent& e);
  void onClientRemove(const SessionEvent& e);
  void onQualityStatus(const SessionEvent& e);
  void onBlockInputState(const SessionEvent& e);
  void onPrivacyMode(const SessionEvent& e);
  void onShowElevation(const SessionEvent& e);
  void onCancelMsgBox(const SessionEvent& e);
  QCoro::Task<void> onSwitchBack(const SessionEvent& e);
  void onPortableServiceRunning(const SessionEvent& e);
  void onUrlScheme(const SessionEvent& e);
  void onVoiceCallWaiting(const SessionEvent& e);
  void onVoiceCallStarted(const SessionEvent& e);
  void onVoiceCallClosed(const SessionEvent& e);
  void onVoiceCallIncoming(const SessionEvent& e);
  void onVoiceCallState(const SessionEvent& e);
  void onFingerprint(const SessionEvent& e);
  void onPeerHashPassword(const SessionEvent& e);
  void onFileTransferLog(const SessionEvent& e);
  void onSyncPeerOption(const SessionEvent& e);
  void onFollowCurrentDisplay(const SessionEvent& e);
  void onUseTextureRender(const SessionEvent& e);
  void onIgnored(const SessionEvent& e);
  void onRecordStatus(const SessionEvent& e);
  void onPrinterRequest(const SessionEvent& e);
  void onScreenshot(const SessionEvent& e);
  void onExitRelativeMouseMode(const SessionEvent& e);
  void onShortcutTriggered(const SessionEvent& e);

  // Leaves relative mouse mode and drops a pending display restore: the
  // connection is about to be replaced.
  void leaveForReconnect();
  QCoro::Task<void> showNoteThenClose(QString type, QString title, QString text, bool closeUnlessCanceled);

  // The aggregate through what this model reads of it; false once the aggregate is gone
  // or going, which a coroutine checks after it resumes.
  class Owner {
   public:
    Owner(QObject* object, SessionModels& models) : object_(object), models_(&models) {}
    explicit operator bool() const;
    SessionModels* operator->() const { return models_; }
    SessionModels& operator*() const { return *models_; }
    SessionModels* data() const { return *this ? models_ : nullptr; }

   private:
    QPointer<QObject> object_;
    SessionModels* models_;
  };
  Owner parent_;
  QUuid sessionId_;

  // The core that serves this session's window; none once the session's models are gone.
  CorvalisImpl* sessionCore() const;
  SessionState state_;
  std::shared_ptr<PeerInfo> peerInfo_ = std::make_shared<PeerInfo>();
  // The same map object as the hand-over record's.
  std::shared_ptr<std::map<QString, bool>> permissions_;
};

// Shows `display` (-1: all displays) in the session's own tab. With
// `recordSelection` the choice is remembered and a pending restore dropped.
void openMonitorInTheSameTab(int display, SessionModels& ffi, bool recordSelection = true, bool updateCursorPos = true);

}  // namespace ui
