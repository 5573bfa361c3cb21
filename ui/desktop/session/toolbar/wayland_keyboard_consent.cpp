/*
 * Asks the user to consent to keyboard input in a Wayland session and carries out the answer.
 * shouldShowWaylandKeyboardPrompt decides whether to ask, from the option and a set of session ids
 * whose prompt is suppressed. The dialog's builder, its button handlers and the consent coroutine
 * share one WaylandConsentState, held by shared_ptr so that it lasts as long as any of them. OK
 * runs the caller's onConsent, then allows input, stores the choice if asked to, suppresses
 * further prompts and closes the dialog.
 */
#include "desktop/session/toolbar/session_menu_builders.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>

#include "base/common.h"
#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/session_menu_builders_internal.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/input_model.h"
#include "models/model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// Where "Why this happens" leads.
const QString kWaylandKeyboardIssueUrl = QStringLiteral("https://amberlyn.example/docs/wayland-keyboard");

// An exception_ptr can only be read by rethrowing it. The pointer must not be null.
QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

bool isWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  return sessionMenuState(ctx).waylandKeyboardPromptSuppressed.contains(sessionId);
}
void setWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  sessionMenuState(ctx).waylandKeyboardPromptSuppressed.insert(sessionId);
}
void clearWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  sessionMenuState(ctx).waylandKeyboardPromptSuppressed.erase(sessionId);
}
// Only a Wayland session whose option is off can prompt. In this file a completed consent is what
// adds the suppression, so cancelling lets the prompt come again.
bool shouldShowWaylandKeyboardPrompt(WindowContext& ctx, bool allowOption, const QString& sessionId, bool wayland) {
  if (!wayland || allowOption) return false;
  return !isWaylandKeyboardPromptSuppressedForConnection(ctx, sessionId);
}

namespace {

// Shared by the dialog and its coroutine. busy covers a running consent and blocks a second OK or
// a cancel. closed is final: after it neither callback is called.
struct WaylandConsentState {
  bool remember = false;
  bool busy = false;
  bool closed = false;
  OverlayDialogManager::SetState setState;
  OverlayDialogManager::Close<bool> close;
  // What busy disables.
  std::vector<QPointer<QWidget>> controls;

  void apply() {
    // The dialog owns these widgets, so a pointer may have gone null by now.
    for (const auto& control : controls) {
      if (control) control->setEnabled(!busy);
    }
  }

  void closeDialog() {
    if (closed) return;
    // Set before the call, so that a close that leads back here ends at the check above.
    closed = true;
    if (close) close(std::nullopt);
  }
  void safeSetState() {
    if (closed || !setState) return;
    try {
      auto self = this;
      setState([self] { self->apply(); });
    } catch (const std::exception& e) {
      debug_print(QStringLiteral("Ignore setState after dialog disposal: ") + QString::fromUtf8(e.what()));
    }
  }
};

// Runs one consent to its end. The arguments are taken by value because the coroutine goes on
// after the click handler has returned. On success busy stays set, so the controls remain disabled
// until the dialog closes.
QCoro::Task<void> enableAndContinue(std::shared_ptr<WaylandConsentState> st, WindowContext* ctx, QPointer<FFI> ffi,
                                    QString sessionId, QString peerId, std::function<QCoro::Task<void>()> onConsent) {
  if (st->busy || st->closed) co_return;
  st->busy = true;
  st->safeSetState();
  std::exception_ptr failure;
  try {
    auto typed = onConsent();
    co_await typed;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    debug_print(QStringLiteral("Failed to enable Wayland keyboard input consent: ") + errorText(failure));
    // The dialog stays open and usable for another try; up to here nothing has been allowed,
    // stored or suppressed.
    st->busy = false;
    st->safeSetState();
    co_return;
  }
  // The session may have gone during the await, which clears the QPointer.
  if (ffi) ffi->inputModel().keyboardInputAllowed = true;
  bool storeFailed = false;
  if (st->remember) {
    CorvalisImpl* c = bind(*ctx).value_or(nullptr);
    // Failing to store does not undo the consent: input stays allowed, and the dialog still
    // closes.
    if (!c) {
      storeFailed = true;
      debug_print(QStringLiteral("Failed to persist Wayland keyboard input consent: the core is not reachable"));
    } else {
      const QString key = kWaylandKeyboardOption;
      const QString value = bool2option(*ctx, kWaylandKeyboardOption, true);
      auto stored = co_await c->mainSetPeerOption(peerId, key, value);
      if (!stored) {
        storeFailed = true;
        debug_print(QStringLiteral("Failed to persist Wayland keyboard input consent: ") + stored.error().message);
      }
    }
  }
  setWaylandKeyboardPromptSuppressedForConnection(*ctx, sessionId);
  st->closeDialog();
  // Shown after the dialog has been closed, and only if the user had asked for the choice to be
  // remembered.
  if (st->remember && storeFailed) showToast(*ctx, translate(*ctx, QStringLiteral("Failed")));
}

void openWaylandKeyboardIssueUrl(WindowContext& ctx) {
  try {
    if (!launchHttpUrl(ctx, kWaylandKeyboardIssueUrl)) debug_print(QStringLiteral("Failed to open Wayland keyboard issue URL"));
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Failed to open Wayland keyboard issue URL: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace

// Returns once the dialog is gone, whatever the answer. Consent takes effect through onConsent and
// the shared state, not through the dialog's result.
QCoro::Task<void> showWaylandKeyboardInputWarningDialog(QString sessionId, FFI& ffiRef, QString peerId,
                                                        std::function<QCoro::Task<void>()> onConsent) {
  WindowContext* ctx = &ffiRef.context();
  QPointer<FFI> ffi(&ffiRef);
  OverlayDialogManager& dialogs = sessionDialogs(ffiRef);
  auto st = std::make_shared<WaylandConsentState>();
  OverlayDialogManager::Builder<bool> builder = [st, ctx, ffi, sessionId, peerId, onConsent](
                                                    OverlayDialogManager::SetState setState,
                                                    OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    st->setState = setState;
    st->close = close;
    // A QCoro task starts at once and goes on when its handle is dropped, so the handler need not
    // wait for it.
    auto ok = [st, ctx, ffi, sessionId, peerId, onConsent] {
      [[maybe_unused]] auto task = enableAndContinue(st, ctx, ffi, sessionId, peerId, onConsent);
    };
    auto cancel = [st] {
      if (!st->busy) st->closeDialog();
    };
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("waylandKeyboardConsent"));
    content->setMaximumWidth(500);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(msgboxContent(*ctx, QString(), QStringLiteral("wayland-keyboard-input-disabled-tip"),
                                    QStringLiteral("wayland-keyboard-input-consent-tip")));
    auto* why = new QPushButton(translate(*ctx, QStringLiteral("Why this happens")));
    why->setObjectName(QStringLiteral("waylandWhyLink"));
    why->setFlat(true);
    why->setCursor(Qt::PointingHandCursor);
    why->setStyleSheet(QStringLiteral("QPushButton { color: #0071FF; text-decoration: underline; border: none; "
                                      "text-align: left; padding: 0; }"));
    QObject::connect(why, &QPushButton::clicked, [ctx] { openWaylandKeyboardIssueUrl(*ctx); });
    column->addWidget(why, 0, Qt::AlignLeft);
    auto* remember = new QCheckBox(translate(*ctx, QStringLiteral("remember-wayland-keyboard-choice-tip")));
    remember->setObjectName(QStringLiteral("waylandRememberChoice"));
    // Taken from the state, so that a rebuilt dialog keeps the tick.
    remember->setChecked(st->remember);
    QObject::connect(remember, &QCheckBox::toggled, [st](bool on) { st->remember = on; });
    column->addWidget(remember);
    auto* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined());
    cancelButton->setObjectName(QStringLiteral("waylandCancel"));
    auto* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok);
    okButton->setObjectName(QStringLiteral("waylandOk"));
    // Replaces the list of any earlier build; apply() then brings the new widgets in line with
    // busy.
    st->controls = {why, remember, cancelButton, okButton};
    st->apply();
    std::vector<QWidget*> actions{cancelButton, okButton};
    // The keys act as the buttons, and like them do nothing while busy.
    return CustomAlertDialog::make({.content = content,
                                    .actions = actions,
                                    .contentMaxWidth = 500,
                                    .onSubmit = ok,
                                    .onCancel = cancel});
  };
  try {
    auto shown = dialogs.show<bool>(std::move(builder));
    co_await shown;
  } catch (const DialogError& e) {
    debug_print(QString::fromUtf8(e.what()));
  }
  // However the dialog ended, a consent still running must no longer call its setState or close.
  st->closed = true;
}

}  // namespace ui
