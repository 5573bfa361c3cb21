// Message boxes, toasts and reconnects of a session.
//
// Automatic reconnects follow the rules of SessionState: every box with
// retry replaces a pending retry and doubles the delay; a box without retry
// (and a peer info with displays) sets the delay back to 1. The restart path
// is apart: for 5 s after the peer announced a restart further announcements
// change nothing, so one restart gives one reconnect.

#include <QDebug>
#include <QPointer>

#include "base/common.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "ground/window_context.h"
#include "models/conn_end_note.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/session_models.h"
#include "models/session_prompts.h"

namespace ui {

namespace {


// cancelMsgBox builds its tag the same way, from the id without braces, a dash and the event's
// tag. An event with the tag "waiting-for-image" therefore closes this box; a change of the format
// here must be made there too.
QString waiting_tag(const QUuid& sessionId) {
  return sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-waiting-for-image");
}

}  // namespace

// The first matching branch wins, so the order matters: a type that is a peer request goes there
// even if its text would match a later branch. What matches nothing ends in showMsgBox.
void FfiModel::handleMsgBox(const nlohmann::json& evt, const QUuid& sessionId) {
  if (!parent_) return;
  SessionModels& ffi = *parent_;
  const QString type = eventString(evt, "type");
  const QString title = eventString(evt, "title");
  const QString text = eventString(evt, "text");
  const QString link = eventString(evt, "link");
  const bool hasRetry = eventString(evt, "hasRetry") == QLatin1String("true");
  if (title == QLatin1String("Connection Error") || type == QLatin1String("error") ||
      type == QLatin1String("restarting") || type.contains(QLatin1String("error"))) {
    // In relative mode the pointer is locked to the view, so the mode is ended before a box needs
    // a click. The contains test above also catches types such as "nocancel-error".
    ffi.inputModel().setRelativeMouseMode(false);
  }
  auto is = [&](const char* t) { return type == QLatin1String(t); };

  if (isPeerRequestType(type)) {
    ffi.prompts().peerRequest(sessionId, type, title, text);
  } else if (is("restarting")) {
    // A repeated announcement stops here, before a second request is sent or permissions are
    // cleared again.
    if (state_.restartPending()) return;
    leaveForReconnect();
    if (auto b = bind(ffi.context())) {
      // One request goes out at once, with no dialog. The callback given to SessionState below
      // makes the visible attempt through reconnect, which closes open boxes and shows
      // "Connecting...".
      [[maybe_unused]] auto sent = (*b)->sessionReconnect(sessionId, false);
    }
    clearPermissions();
    state_.set(SessionState::Step::restarting, [this, sessionId] {
      // The session may have been closed between the announcement and this callback, and must not
      // be reconnected then.
      if (!parent_ || parent_->closed()) return;
      reconnect(sessionId, false);
    });
  } else if (is("restarting-show")) {
    state_.set(SessionState::Step::restartSettled);
    reconnect(sessionId, false);
  } else if (is("relay-hint") || is("relay-hint2")) {
    showRelayHintDialog(sessionId, type, title, text);
  } else if (text == QLatin1String("Connected, waiting for image...")) {
    // Compared with the untranslated text, so the wording has to match the core's message exactly.
    showConnectedWaitingForImage(sessionId, type, title, text);
  } else if (title == QLatin1String("Privacy mode")) {
    showPrivacyFailedDialog(sessionId, type, title, text, link, hasRetry);
  } else {
    // The core can ask for a retry itself; if it does not, the offline rule below may still grant
    // one.
    const bool retry = hasRetry || shouldAutoRetryOnOffline(type, title, text);
    showMsgBox(sessionId, type, title, text, link, retry);
  }
}

void FfiModel::showPrivacyFailedDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                       const QString& text, const QString& link, bool hasRetry) {
  if (!parent_) return;
  // The capture copies the strings and the id. The parameters are references and may be gone when
  // the box appears 3 seconds later.
  uiClock(parent_->context()).singleShot(this, std::chrono::seconds(3), [=, this] {
    if (parent_) showMsgBox(sessionId, type, title, text, link, hasRetry);
  });
}

// The texts are taken by value because the coroutine outlives its caller. With closeUnlessCanceled
// false the connection closes whatever the user answers; with true, cancelling keeps it open. If
// no hook is set nothing is asked and the connection closes directly.
QCoro::Task<void> FfiModel::showNoteThenClose(QString type, QString title, QString text, bool closeUnlessCanceled) {
  QPointer<FfiModel> self(this);
  if (!parent_) co_return;
  WindowContext& ctx = parent_->context();
  auto* hooks = ctx.lookup<ConnEndNoteHooks>();
  bool canceled = false;
  if (hooks && hooks->showCloseCanceled) canceled = co_await hooks->showCloseCanceled(*parent_, type, title, text);
  // parent_ is a member, so the model itself has to be checked before it is read.
  if (!self) co_return;
  if (parent_ && (!closeUnlessCanceled || !canceled)) parent_->prompts().closeConnection();
}

// There are three outcomes: a due note without retry asks for the note and closes, a retry shows a
// box with a countdown, and anything else shows a plain box. The retry state is updated afterwards
// in each case.
void FfiModel::showMsgBox(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                          const QString& link, bool hasRetry) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  auto* hooks = ctx.lookup<ConnEndNoteHooks>();
  const bool noteDue = hooks && hooks->allowAskForNote && hooks->showCloseCanceled &&
                       hooks->allowAskForNote(parent_.data(), false) &&
                       (title == QLatin1String("Connection Error") || type == QLatin1String("restarting"));
  if (noteDue && !hasRetry) {
    [[maybe_unused]] auto task = showNoteThenClose(type, title, text, false);
  } else {
    SessionPrompts::MessageBox box{.type = type, .title = title, .text = text, .link = link};
    if (hasRetry) {
      QPointer<FfiModel> self(this);
      box.reconnect = [self, sessionId](bool forceRelay) {
        if (self) self->reconnect(sessionId, forceRelay);
      };
      // Read before the retryOffered step at the end, which doubles the delay, so the box counts
      // down to this retry and not to the next: 1 s for the first, 2 s for the second.
      box.reconnectTimeout = state_.reconnectDelaySeconds();
      if (noteDue) {
        box.onSubmit = [self, type, title, text] {
          if (!self) return;
          // Submitting the box means the user gives up on the retry, so it is cancelled before the
          // note is asked for; otherwise it could reconnect while the note is open.
          self->state_.set(SessionState::Step::retryCancelled);
          [[maybe_unused]] auto task = self->showNoteThenClose(type, title, text, false);
        };
      }
    }
    parent_->prompts().messageBox(sessionId, std::move(box));
  }

  if (!hasRetry) {
    state_.set(SessionState::Step::retryDropped);
    // Forgetting the start gives the next offline error a fresh 30 s window.
    offlineRetryStart.reset();
    return;
  }
  state_.set(SessionState::Step::retryOffered, [this, sessionId] {
    if (parent_) reconnect(sessionId, false);
  });
}

// The first offline error starts a window and is retried; later ones are retried while under 30
// whole seconds have passed. Errors at 0, 12 and 29.9 s give true, one at 30 s gives false. A
// session that never received peer info is not retried.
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

// Drops what belongs to the view being left: the pointer lock and a monitor restore still waiting.
void FfiModel::leaveForReconnect() {
  if (!parent_) return;
  parent_->inputModel().setRelativeMouseMode(false);
  cancelTimer(pendingMonitorRestoreTimer);
  pendingMonitorRestore.reset();
}

void FfiModel::reconnect(const QUuid& sessionId, bool forceRelay) {
  if (!parent_) return;
  leaveForReconnect();
  if (auto b = bind(parent_->context())) {
    [[maybe_unused]] auto sent = (*b)->sessionReconnect(sessionId, forceRelay);
  }
  clearPermissions();
  SessionPrompts& prompts = parent_->prompts();
  // Old boxes go first, since dismissing after showLoading would close the loading box as well.
  prompts.dismissAll();
  Owner session = parent_;
  // The cancel action holds the session and not this model, so it still works if the model is
  // gone.
  prompts.showLoading(QStringLiteral("Connecting..."), [session] {
    if (session) session->prompts().closeConnection();
  });
}

void FfiModel::resetRestartReconnectState() { state_.set(SessionState::Step::restartSettled); }

void FfiModel::showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                   const QString& text) {
  if (!parent_) return;
  WindowContext& ctx = parent_->context();
  QString shown = translate(ctx, text);
  // The numbers are looked for in the untranslated text; one that holds either of them gets no
  // extra tip.
  if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104"))) {
    shown += QStringLiteral("\n\n") + translate(ctx, QStringLiteral("relay_hint_tip"));
  }
  auto* hooks = ctx.lookup<ConnEndNoteHooks>();
  if (hooks && hooks->allowAskForNote && hooks->showCloseCanceled && hooks->allowAskForNote(parent_.data(), false) &&
      peerInfo_->infoReceived.value()) {
    // Here the user can cancel and stay, but gets no relay choice; that choice is offered only
    // when no note is due.
    [[maybe_unused]] auto task = showNoteThenClose(type, title, shown, true);
    return;
  }
  QPointer<FfiModel> self(this);
  parent_->prompts().relayHint(sessionId, type, title, shown, [self, sessionId](bool relay) {
    if (self) self->reconnect(sessionId, relay);
  });
}

void FfiModel::showConnectedWaitingForImage(const QUuid& sessionId, const QString& type, const QString& title,
                                            const QString& text) {
  if (!parent_ || !state_.awaitingFirstImage().value()) return;
  WindowContext& ctx = parent_->context();
  // An earlier waiting box is removed first, so a repeated event does not leave two under one tag.
  clearWaitingForImage();
  parent_->prompts().waitingForImage(waiting_tag(sessionId), type, title, text);
  state_.set(SessionState::Step::waitBoxShown, [this, sessionId] {
    // By the time this runs a frame may have arrived or the renderer been switched, and either
    // makes the call to the core needless.
    if (!parent_ || !state_.awaitingFirstImage().value() || textureRenderSwitched) return;
    if (auto b = bind(parent_->context())) {
      [[maybe_unused]] auto sent = (*b)->sessionInputOsPassword(sessionId, QString());
    }
  });
  if (auto b = bind(ctx)) {
    [[maybe_unused]] auto told = (*b)->sessionOnWaitingForImageDialogShow(sessionId);
  }
}

void FfiModel::clearWaitingForImage() {
  if (!parent_) return;
  parent_->prompts().dismiss(waiting_tag(sessionId_));
}

bool FfiModel::onFrameShown() {
  // Read before the frameShown step, which ends the wait; read after it, the first frame would
  // look like any other and the function would not return true.
  const bool first = state_.awaitingFirstImage().value();
  if (state_.imageWaitBoxShown().value()) clearWaitingForImage();
  state_.set(SessionState::Step::frameShown);
  if (!first) return false;
  cancelTimer(pendingMonitorRestoreTimer);
  return true;
}

void FfiModel::_handleUseTextureRender(const nlohmann::json& evt, const QUuid& sessionId) {
  if (!parent_) return;
  parent_->imageModel().setUseTextureRender(eventString(evt, "v") == QLatin1String("Y"));
  state_.set(SessionState::Step::renderSwitched);
  // Set before the box is shown, so the delayed callback of that box does nothing. The
  // renderSwitched step comes earlier still, since the box appears only while a first image is
  // awaited.
  textureRenderSwitched = true;
  showConnectedWaitingForImage(sessionId, QStringLiteral("success"), QStringLiteral("Successful"),
                               QStringLiteral("Connected, waiting for image..."));
}

void FfiModel::cancelMsgBox(const nlohmann::json& evt, const QUuid& sessionId) {
  if (!parent_) return;
  parent_->prompts().dismiss(sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-") + eventString(evt, "tag"));
}

void FfiModel::handleToast(const nlohmann::json& evt) {
  if (!parent_) return;
  const QString type = eventHas(evt, "type") ? eventString(evt, "type") : QStringLiteral("info");
  const nlohmann::json& dur = eventField(evt, "dur_msec");
  // Accepts a number or its text: 1500 and "1500" both give 1500. Unreadable text gives 0, because
  // toInt fails to 0, and a missing or other value gives 2000.
  const int durMsec = dur.is_number() ? intOf(dur) : (dur.is_string() ? stringOf(dur).toInt() : 2000);
  parent_->prompts().peerToast(type, eventString(evt, "text"), durMsec);
}

}  // namespace ui
