/*
 * Opens two modal forms and sends what the user picks through the bridge bound to the window
 * context. The trackpad form keeps its text in a shared state, and both OK and a submit from its
 * field run one coroutine that checks, stores and then closes. The image-quality form first asks
 * the core for the connection kind and the stored values, then builds its sliders and passes their
 * reports on as they come. The session is held by guarded pointer across suspensions, since it can
 * go while a call is awaited; the context is a plain reference and must outlive the dialogs.
 */
#include "widgets/dialog/session_setting_dialogs.h"

#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "base/common.h"
#include "base/shared_state.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/setting_widgets.h"

namespace ui {

namespace {

const QColor kFailureRed(0xF4, 0x43, 0x36);


// The state of one trackpad-speed dialog, from its opening to its closing.
struct TrackpadDialogState {
  // Speed at opening; submitting the same number skips the store call and just closes.
  int initSpeed = 100;
  std::shared_ptr<SimpleWrapper<int>> holder;
  // Latest text reported by the widget. OK reads it, because the button has no text of its own to
  // pass.
  QString lastText;
  // True from an accepted submit until its store fails. It blocks a second submit and Cancel
  // meanwhile.
  bool saving = false;
};

// Callers drop the returned task, so everything needed after a suspension is taken by value and
// lives in the coroutine; only the context stays a reference.
QCoro::Task<void> submitTrackpadSpeed(WindowContext& ctx, QPointer<FFI> ffi, QUuid sessionId,
                                      std::shared_ptr<TrackpadDialogState> state, std::optional<QString> submitted,
                                      OverlayDialogManager::Close<bool> close) {
  if (state->saving) co_return;
  const QString text = submitted.value_or(state->lastText);
  bool ok = false;
  const int speed = text.toInt(&ok);
  // Empty text and "12.5" fail the conversion, and 9 is below the minimum of 10. All of them end
  // in the toast with the dialog still open.
  if (!ok || speed < TrackpadSpeedWidget::kMin || speed > TrackpadSpeedWidget::kMax) {
    showToast(ctx,
              translate(ctx, QStringLiteral("Invalid format")) + QStringLiteral(": ") +
                  QString::number(TrackpadSpeedWidget::kMin) + QLatin1Char('-') +
                  QString::number(TrackpadSpeedWidget::kMax),
              std::nullopt, kFailureRed);
    co_return;
  }
  // Set before the first suspension, so a second press of OK during the store call finds it.
  state->saving = true;
  if (speed != state->initSpeed) {
    auto* c = bind(ctx).value_or(nullptr);
    // A missing bridge becomes an ordinary failure text and shares the error path below.
    QString failure = c ? QString() : QStringLiteral("no bridge");
    if (c) {
      auto stored = co_await c->sessionSetTrackpadSpeed(sessionId, speed);
      if (!stored) failure = stored.error().message;
    }
    if (!failure.isEmpty()) {
      debug_print(QStringLiteral("Failed to save trackpad speed: ") + failure);
      showToast(ctx, translate(ctx, QStringLiteral("Failed")), std::nullopt, kFailureRed);
      // Lets the user try again or cancel after a failed store.
      state->saving = false;
      co_return;
    }
    // Runs only after a successful store. The session is tested again because it may have gone
    // during the await.
    if (ffi) co_await ffi->inputModel().updateTrackpadSpeed();
  }
  close(true);
}

}  // namespace

void trackpadSpeedDialog(QUuid sessionId, FFI& ffi) {
  WindowContext& ctx = ffi.context();
  auto state = std::make_shared<TrackpadDialogState>();
  state->initSpeed = ffi.inputModel().trackpadSpeed;
  state->holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{state->initSpeed});
  state->lastText = QString::number(state->initSpeed);
  QPointer<FFI> session = &ffi;
  [[maybe_unused]] auto shown = sessionDialogs(ffi).show<bool>(
      [&ctx, session, sessionId, state](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                        QWidget*) -> QWidget* {
        // The handlers outlive this function, so they copy the shared state and the guarded
        // session instead of referring to locals.
        auto submit = [&ctx, session, sessionId, state, close](std::optional<QString> text) {
          [[maybe_unused]] auto run = submitTrackpadSpeed(ctx, session, sessionId, state, std::move(text), close);
        };
        auto cancel = [state, close] {
          if (!state->saving) close(false);
        };
        auto* widget = new TrackpadSpeedWidget(
            ctx, state->holder, {}, [state](const QString& text) { state->lastText = text; },
            [submit](const QString& text) { submit(text); });
        widget->setMinimumWidth(360);
        return CustomAlertDialog::make(
            {.title = dialogTitle(ctx, QStringLiteral("Trackpad speed")),
             .content = widget,
             .actions = {dialogButton(ctx, QStringLiteral("Cancel"), cancel,
                                      DialogButton::outlined()),
                         dialogButton(ctx, QStringLiteral("OK"),
                                      [submit] { submit(std::nullopt); })},
             .onSubmit = [submit] { submit(std::nullopt); },
             .onCancel = cancel});
      });
}

QCoro::Task<void> customImageQualityDialog(QUuid sessionId, QString peerId, FFI& ffi) {
  WindowContext& ctx = ffi.context();
  QPointer<FFI> session = &ffi;
  auto* c = bind(ctx).value_or(nullptr);
  if (!c) co_return;

  // Empty means the connection type is not known, which the test below treats like a relayed link.
  std::optional<bool> direct;
  if (auto type = ConnectionTypeState::find(ctx, peerId)) direct = type->direct.value().isEmpty();
  auto askedServer = c->mainIsUsingPublicServer();
  const bool usingPublicServer = (co_await askedServer).value_or(false);
  if (!session) co_return;
  const QString version = ffi.ffiModel().peerInfo().version;
  // With a public server, a connection must be known to be direct to escape the limit; without one
  // the link is never limited. A failed query counts as no public server.
  const bool limitedLink = usingPublicServer && direct != true;
  const bool hideFps = limitedLink || versionCmp(ctx, version, QStringLiteral("1.2.0")) < 0;
  // On an unlimited link a peer at 1.2.1 gets the frame-rate slider but not the higher quality
  // range.
  const bool hideMoreQuality = limitedLink || versionCmp(ctx, version, QStringLiteral("1.2.2")) < 0;

  int initQuality = 50;
  auto askedQuality = c->sessionGetCustomImageQuality(sessionId);
  const auto stored = (co_await askedQuality).value_or(std::nullopt);
  if (stored && !stored->empty()) initQuality = stored->front();
  // A stored 500 is kept where the higher range is offered and falls back to 50 where the top is
  // 100.
  if (initQuality < 10 || initQuality > (hideMoreQuality ? 100 : 2000)) initQuality = 50;

  int initFps = 30;
  auto askedFps = c->sessionGetOption(sessionId, QStringLiteral("custom-fps"));
  const QString fpsText = (co_await askedFps).value_or(std::nullopt).value_or(QString());
  bool fpsOk = false;
  const double fpsValue = fpsText.toDouble(&fpsOk);
  // The fraction is cut off: "29.9" starts at 29, while "4.9" becomes 4 and then falls back to 30.
  // Empty text keeps 30.
  if (fpsOk) initFps = static_cast<int>(fpsValue);
  if (initFps < 5 || initFps > 120) initFps = 30;
  // Two more suspensions have passed since the last test, and the code below uses the session
  // again.
  if (!session) co_return;

  struct Sent {
    bool quality = false;
    bool fps = false;
  };
  // Shared by the copies of the lambda below, so Close sees what the sliders have already sent.
  auto sent = std::make_shared<Sent>();
  // Starting from quality 50 and rate 30, a first report of quality 80 sends 80 and then 30. A
  // later rate of 60 sends only 60. With the rate hidden, no starting rate is sent.
  auto setCustomValues = [&ctx, sessionId, sent, hideFps, initQuality, initFps](std::optional<double> quality,
                                                                                  std::optional<double> fps) {
    auto shown = [](std::optional<double> v) { return v ? QString::number(*v) : QStringLiteral("null"); };
    debug_print(QStringLiteral("setCustomValues quality:") + shown(quality) + QStringLiteral(", fps:") + shown(fps));
    auto* c = bind(ctx).value_or(nullptr);
    if (!c) return;
    auto sendQuality = [&](int value) {
      [[maybe_unused]] auto call = c->sessionSetCustomImageQuality(sessionId, value);
      // Records that the call was made, not that the core accepted it; the result is not awaited.
      sent->quality = true;
    };
    auto sendFps = [&](int value) {
      [[maybe_unused]] auto call = c->sessionSetCustomFps(sessionId, value);
      sent->fps = true;
    };
    if (quality) sendQuality(static_cast<int>(*quality));
    if (fps) sendFps(static_cast<int>(*fps));
    if (!sent->quality) sendQuality(initQuality);
    if (!hideFps && !sent->fps) sendFps(initFps);
  };

  OverlayDialogManager& dm = sessionDialogs(ffi);
  QPointer<OverlayDialogManager> dmGuard = &dm;
  auto* content = customImageQualityWidget(
      ctx, [setCustomValues](double fps) { setCustomValues(std::nullopt, fps); },
      [setCustomValues](double quality) { setCustomValues(quality, std::nullopt); }, !hideFps, !hideMoreQuality,
      initFps, initQuality);
  auto* closeButton = dialogButton(ctx, QStringLiteral("Close"), [setCustomValues, dmGuard] {
    // Must come before the dismissal, so that untouched starting values are still sent.
    setCustomValues(std::nullopt, std::nullopt);
    if (dmGuard) dmGuard->dismissAll();
  });
  std::vector<QWidget*> buttons{closeButton};
  auto shown = msgBoxCommon(dm, QStringLiteral("Custom Image Quality"), content, std::move(buttons));
  co_await shown;
}

}  // namespace ui
