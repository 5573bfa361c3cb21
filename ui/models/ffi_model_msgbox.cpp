// Message boxes, toasts and reconnects of a session.
//
// Automatic reconnects: every box with retry cancels a pending retryTimer,
// starts a new one of reconnectDelaySeconds and doubles the delay; a box
// without retry (and a peer info with displays) sets the delay back to 1.
// The restart path is apart: restartReconnectTimer runs for 5 s after the
// peer announced a restart, and while it runs further announcements change
// nothing, so one restart gives one reconnect.

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "common.h"
#include "common/theme.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog/connection_dialogs.h"
#include "common/widgets/dialog/dialog_parts.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog.h"
#include "common/window_context.h"
#include "generated_bridge/corvalis_impl.h"
#include "models/conn_end_note.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "utils/ui_clock.h"

namespace ui {

namespace {

QString text_of(const QJsonObject& evt, const char* key) { return evt.value(QLatin1String(key)).toString(); }

QString waiting_tag(const QUuid& sessionId) {
  return sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image");
}

// A toast that a click closes; the layer of the window's toasts holds it.
class SessionToast : public QFrame {
 public:
  SessionToast(QWidget* layer, const QString& text, bool error) : QFrame(layer) {
    setObjectName(QStringLiteral("sessionToast"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(20, 8, 20, 8);
    if (text.isEmpty()) {
      auto* bar = busyBar();
      bar->setFixedWidth(120);
      bar->show();
      l->addWidget(bar);
    } else {
      auto* label = new QLabel(text);
      label->setObjectName(QStringLiteral("toastText"));
      label->setWordWrap(true);
      label->setMaximumWidth(460);
      QFont f = label->font();
      f.setPixelSize(16);
      label->setFont(f);
      QPalette pal = label->palette();
      pal.setColor(QPalette::WindowText, error ? QColor(Qt::red) : MyTheme::color(*layer).toastText);
      label->setPalette(pal);
      l->addWidget(label);
    }
    layer->installEventFilter(this);
    adjustSize();
    place();
    show();
    raise();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return false;
  }
  void mousePressEvent(QMouseEvent*) override { deleteLater(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MyTheme::color(*this).toastBg);
    p.drawRoundedRect(QRectF(rect()), 20, 20);
  }

 private:
  void place() {
    const QWidget* layer = parentWidget();
    if (!layer) return;
    const QSize s = sizeHint();
    resize(s);
    move((layer->width() - s.width()) / 2, static_cast<int>(layer->height() * 0.9 - s.height() / 2.0));
  }
};

// The window's text toast, which the next one replaces.
struct SessionTextToastSlot {
  QPointer<QWidget> shown;
};

}  // namespace

void FfiModel::handleMsgBox(const QJsonObject& evt, const QUuid& sessionId) {
  if (!parent_) return;
  FFI& ffi = *parent_;
  OverlayDialogManager& dm = ffi.dialogManager();
  const QString type = text_of(evt, "type");
  const QString title = text_of(evt, "title");
  const QString text = text_of(evt, "text");
  const QString link = text_of(evt, "link");
  const bool hasRetry = text_of(evt, "hasRetry") == QLatin1String("true");
  if (title == QLatin1String("Connection Error") || type == QLatin1String("error") ||
      type == QLatin1String("restarting") || type.contains(QLatin1String("error"))) {
    ffi.inputModel().setRelativeMouseMode(false);
  }
  auto is = [&](const char* t) { return type == QLatin1String(t); };

  if (is("re-input-password")) {
    wrongPasswordDialog(sessionId, dm, type, title, text);
  } else if (is("input-2fa")) {
    [[maybe_unused]] auto task = enter2FaDialog(sessionId, dm);
  } else if (is("input-password")) {
    [[maybe_unused]] auto task = enterPasswordDialog(sessionId, dm);
  } else if (is("terminal-admin-login") || is("terminal-admin-login-request-approval")) {
    [[maybe_unused]] auto task = enterUserLoginDialog(sessionId, dm, is("terminal-admin-login-request-approval"));
  } else if (is("terminal-admin-login-password")) {
    [[maybe_unused]] auto task = enterUserLoginAndPasswordDialog(sessionId, dm);
  } else if (is("restarting")) {
    if (restartReconnectTimer && restartReconnectTimer->isActive()) return;
    leaveForReconnect();
    if (auto b = bind(ffi.context())) {
      [[maybe_unused]] auto sent = (*b)->sessionReconnect(sessionId, false);
    }
    clearPermissions();
    cancelTimer(restartReconnectTimer);
    restartReconnectTimer = uiClock(ffi.context()).createTimer(this);
    QPointer<OverlayDialogManager> guard = &dm;
    restartReconnectTimer->setCallback([this, guard, sessionId] {
      cancelTimer(restartReconnectTimer);
      if (!parent_ || parent_->closed() || !guard) return;
      reconnect(*guard, sessionId, false);
    });
    restartReconnectTimer->start(std::chrono::seconds(5), false);
  } else if (is("restarting-show")) {
    cancelTimer(restartReconnectTimer);
    reconnect(dm, sessionId, false);
  } else if (is("wait-remote-accept-nook")) {
    showWaitAcceptDialog(type, title, text, dm);
  } else if (is("on-uac") || is("on-foreground-elevated")) {
    showOnBlockDialog(sessionId, type, title, text, dm);
  } else if (is("wait-uac")) {
    showWaitUacDialog(sessionId, dm, type);
  } else if (is("elevation-error")) {
    showElevationError(sessionId, type, title, text, dm);
  } else if (is("relay-hint") || is("relay-hint2")) {
    showRelayHintDialog(sessionId, type, title, text, dm);
  } else if (text == QLatin1String("Connected, waiting for image...")) {
    showConnectedWaitingForImage(dm, sessionId, type, title, text);
  } else if (title == QLatin1String("Privacy mode")) {
    showPrivacyFailedDialog(sessionId, type, title, text, link, hasRetry, dm);
  } else {
    const bool retry = hasRetry || shouldAutoRetryOnOffline(type, title, text);
    showMsgBox(sessionId, type, title, text, link, retry, dm);
  }
}

void FfiModel::showPrivacyFailedDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                       const QString& text, const QString& link, bool hasRetry,
                                       OverlayDialogManager& dialogManager) {
  if (!parent_) return;
  QPointer<OverlayDialogManager> guard = &dialogManager;
  uiClock(parent_->context()).singleShot(this, std::chrono::seconds(3), [=, this] {
    if (guard && parent_) showMsgBox(sessionId, type, title, text, link, hasRetry, *guard);
  });
}

QCoro::Task<void> FfiModel::showNoteThenClose(QString type, QString title, QString text, bool closeUnlessCanceled) {
  QPointer<FfiModel> self(this);
  if (!parent_) co_return;
  WindowContext& ctx = parent_->context();
  auto* hooks = ctx.lookup<ConnEndNoteHooks>();
  bool canceled = false;
  if (hooks && hooks->showCloseCanceled) canceled = co_await hooks->showCloseCanceled(*parent_, type, title, text);
  if (!self) co_return;
  if (!closeUnlessCanceled || !canceled) closeConnection(ctx);
}

void FfiModel::showMsgBox(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                          const QString& link, bool hasRetry, OverlayDialogManager& dialogManager) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  auto* hooks = ctx.lookup<ConnEndNoteHooks>();
  const bool noteDue = hooks && hooks->allowAskForNote && hooks->showCloseCanceled &&
                       hooks->allowAskForNote(parent_.data(), false) &&
                       (title == QLatin1String("Connection Error") || type == QLatin1String("restarting"));
  if (noteDue && !hasRetry) {
    [[maybe_unused]] auto task = showNoteThenClose(type, title, text, false);
  } else {
    std::function<void()> onSubmit;
    ReconnectFn reconnectFn;
    std::optional<int> reconnectTimeout;
    if (hasRetry) {
      QPointer<FfiModel> self(this);
      reconnectFn = [self](OverlayDialogManager& dm, const QUuid& sid, bool forceRelay) {
        if (self) self->reconnect(dm, sid, forceRelay);
      };
      reconnectTimeout = reconnectDelaySeconds;
      if (noteDue) {
        onSubmit = [self, type, title, text] {
          if (!self) return;
          cancelTimer(self->retryTimer);
          [[maybe_unused]] auto task = self->showNoteThenClose(type, title, text, false);
        };
      }
    }
    msgBox(ctx, sessionId, type, title, text, link, dialogManager, onSubmit, reconnectFn, reconnectTimeout);
  }

  cancelTimer(retryTimer);
  if (!hasRetry) {
    reconnectDelaySeconds = 1;
    offlineRetryStart.reset();
    return;
  }
  retryTimer = uiClock(ctx).createTimer(this);
  QPointer<OverlayDialogManager> guard = &dialogManager;
  retryTimer->setCallback([this, guard, sessionId] {
    cancelTimer(retryTimer);
    if (guard) reconnect(*guard, sessionId, false);
  });
  retryTimer->start(std::chrono::seconds(reconnectDelaySeconds), false);
  reconnectDelaySeconds *= 2;
}

bool FfiModel::shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text) {
  if (!parent_ || type != QLatin1String("error") || title != QLatin1String("Connection Error") ||
      text != QLatin1String("Remote desktop is offline") || !peerInfo_->infoReceived.value()) {
    return false;
  }
  const auto now = uiClock(parent_->context()).now();
  if (!offlineRetryStart) {
    offlineRetryStart = now;
    return true;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(now - *offlineRetryStart).count() < 30;
}

void FfiModel::leaveForReconnect() {
  if (!parent_) return;
  parent_->inputModel().setRelativeMouseMode(false);
  cancelTimer(pendingMonitorRestoreTimer);
  pendingMonitorRestore.reset();
}

void FfiModel::reconnect(OverlayDialogManager& dialogManager, const QUuid& sessionId, bool forceRelay) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  leaveForReconnect();
  if (auto b = bind(ctx)) {
    [[maybe_unused]] auto sent = (*b)->sessionReconnect(sessionId, forceRelay);
  }
  clearPermissions();
  dialogManager.dismissAll();
  dialogManager.showLoading(QStringLiteral("Connecting..."), [&ctx] { closeConnection(ctx); });
}

void FfiModel::resetRestartReconnectState() { cancelTimer(restartReconnectTimer); }

void FfiModel::showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                   const QString& text, OverlayDialogManager& dialogManager) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  QString shown = translate(ctx, text);
  if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104"))) {
    shown += QStringLiteral("\n\n") + translate(ctx, QStringLiteral("relay_hint_tip"));
  }
  auto* hooks = ctx.lookup<ConnEndNoteHooks>();
  if (hooks && hooks->allowAskForNote && hooks->showCloseCanceled && hooks->allowAskForNote(parent_.data(), false) &&
      peerInfo_->infoReceived.value()) {
    [[maybe_unused]] auto task = showNoteThenClose(type, title, shown, true);
    return;
  }
  QPointer<FfiModel> self(this);
  QPointer<OverlayDialogManager> dm = &dialogManager;
  [[maybe_unused]] auto task = dialogManager.show<bool>(
      [&ctx, self, dm, sessionId, type, title, shown](auto, OverlayDialogManager::Close<bool> close,
                                                       QWidget*) -> QWidget* {
        auto onClose = [&ctx, close] {
          closeConnection(ctx);
          close(std::nullopt);
        };
        auto reconnectVia = [self, dm, sessionId](bool relay) {
          return [self, dm, sessionId, relay] {
            if (self && dm) self->reconnect(*dm, sessionId, relay);
          };
        };
        std::vector<QWidget*> actions;
        actions.push_back(dialogButton(ctx, QStringLiteral("Close"), onClose, DialogButton::outlined()));
        if (type == QLatin1String("relay-hint")) {
          actions.push_back(
              dialogButton(ctx, QStringLiteral("Connect via relay"), reconnectVia(true), DialogButton::outlined()));
        }
        actions.push_back(dialogButton(ctx, QStringLiteral("Retry"), reconnectVia(false)));
        if (type == QLatin1String("relay-hint2")) {
          actions.push_back(dialogButton(ctx, QStringLiteral("Connect via relay"), reconnectVia(true)));
        }
        return CustomAlertDialog::make(msgboxContent(ctx, type, title, shown), actions, {}, onClose);
      },
      DialogShowOptions::tagged(sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-") + type));
}

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager& dialogManager, const QUuid& sessionId,
                                            const QString& type, const QString& title, const QString& text) {
  if (!parent_ || !awaitingFirstImage.value()) return;
  WindowContext& ctx = parent_->context();
  clearWaitingForImage();
  [[maybe_unused]] auto task = dialogManager.show<bool>(
      [&ctx, type, title, text](auto, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
        auto cancel = [&ctx, close] {
          closeConnection(ctx);
          close(std::nullopt);
        };
        auto* body = msgboxContent(ctx, type, title, text);
        for (auto* label : body->findChildren<QLabel*>()) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return CustomAlertDialog::make(body,
                                       {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined())},
                                       {}, cancel);
      },
      DialogShowOptions::tagged(waiting_tag(sessionId)));
  imageWaitBoxShown.set(true);
  if (!imageWaitTimer) imageWaitTimer = uiClock(ctx).createTimer(this);
  imageWaitTimer->setCallback([this, sessionId] {
    if (!parent_ || !awaitingFirstImage.value() || textureRenderSwitched) return;
    if (auto b = bind(parent_->context())) {
      [[maybe_unused]] auto sent = (*b)->sessionInputOsPassword(sessionId, QString());
    }
  });
  imageWaitTimer->start(std::chrono::milliseconds(1500), false);
  if (auto b = bind(ctx)) {
    [[maybe_unused]] auto told = (*b)->sessionOnWaitingForImageDialogShow(sessionId);
  }
}

void FfiModel::clearWaitingForImage() {
  if (!parent_) return;
  parent_->dialogManager().dismissByTag(waiting_tag(sessionId_));
}

void FfiModel::_handleUseTextureRender(const QJsonObject& evt, const QUuid& sessionId) {
  if (!parent_) return;
  parent_->imageModel().setUseTextureRender(text_of(evt, "v") == QLatin1String("Y"));
  awaitingFirstImage.set(true);
  textureRenderSwitched = true;
  showConnectedWaitingForImage(parent_->dialogManager(), sessionId, QStringLiteral("success"),
                               QStringLiteral("Successful"), QStringLiteral("Connected, waiting for image..."));
}

void FfiModel::cancelMsgBox(const QJsonObject& evt, const QUuid& sessionId) {
  if (!parent_) return;
  parent_->dialogManager().dismissByTag(sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-") +
                                        text_of(evt, "tag"));
}

void FfiModel::handleToast(const QJsonObject& evt) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  QWidget* layer = navigatorOverlay(ctx);
  if (!layer) return;
  const QString type = evt.contains(QLatin1String("type")) ? text_of(evt, "type") : QStringLiteral("info");
  const QString text = text_of(evt, "text");
  const QJsonValue dur = evt.value(QLatin1String("dur_msec"));
  const int durMsec = dur.isDouble() ? dur.toInt() : (dur.isString() ? dur.toString().toInt() : 2000);
  QWidget* toast = nullptr;
  if (text.isEmpty()) {
    toast = new SessionToast(layer, QString(), false);
  } else {
    auto& slot = ctx.state<SessionTextToastSlot>();
    if (slot.shown) slot.shown->deleteLater();
    toast = new SessionToast(layer, translate(ctx, text), type.contains(QLatin1String("error")));
    slot.shown = toast;
  }
  QPointer<QWidget> guard = toast;
  uiClock(ctx).singleShot(toast, std::chrono::milliseconds(std::max(durMsec, 0)), [guard] {
    if (guard) guard->deleteLater();
  });
}

}  // namespace ui
