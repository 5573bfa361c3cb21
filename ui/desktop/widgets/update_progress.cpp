/*
 * Drives an application update through a chain of dialogs on the global session's dialog manager:
 * a release check that can be closed, a download with a progress bar, then a countdown message
 * that starts the installation. handleUpdate runs the check and builds the download dialog; from
 * there UpdateProgress takes over, starting the download, polling its state and opening the next
 * dialog. The Cancel button and the bar share one Shared record, which holds the download's id and
 * the hook that stops polling.
 */
#include "desktop/widgets/update_progress.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <variant>

#include "base/common.h"
#include "base/json_values.h"
#include "base/plain_text.h"
#include "base/ui_clock.h"
#include "bridge/bridge_error.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/engine.h"
#include "engine/one_shot.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

const QString kDownloadEvent = QStringLiteral("download-new-version");
const QString kUpdateMeEvent = QStringLiteral("update-me");
constexpr const char* kFailedTag = "custom-nocancel-nook-hasclose-Error-Error";

OverlayDialogManager* dialogsOf(WindowContext& ctx) {
  auto ffi = globalFFI(ctx);
  return ffi ? &sessionDialogs(*ffi) : nullptr;
}

QUuid globalSessionId(WindowContext& ctx) {
  auto ffi = globalFFI(ctx);
  return ffi ? ffi->sessionId() : QUuid();
}

void showUpdateError(WindowContext& ctx, const QString& releasePageUrl, const QString& error) {
  debug_print(QStringLiteral("Update error: ") + error);
  auto* dialogs = dialogsOf(ctx);
  if (!dialogs) return;
  dialogs->dismissAll();
  msgBox(ctx, globalSessionId(ctx), QStringLiteral("custom-nocancel-nook-hasclose"), QStringLiteral("Error"), error,
         releasePageUrl, *dialogs);
}

QCoro::Task<void> handleUpdateMe(WindowContext& ctx, QString releasePageUrl, nlohmann::json event) {
  // The handler serves a single event, so it is removed before the event is looked at. A missing
  // or null error ends quietly.
  platformFFI(ctx).unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
  const auto error = event.find("error");
  if (error != event.end() && !error->is_null()) showUpdateError(ctx, releasePageUrl, json_text_form(*error));
  co_return;
}

QCoro::Task<void> installUpdate(WindowContext& ctx, QString releasePageUrl, QString downloadUrl) {
  debug_print(QStringLiteral("Downloaded, update to new version now"));
  // Registered before the request goes out, so an event sent while the request is still running
  // finds its handler.
  platformFFI(ctx).registerEventHandler(
      kUpdateMeEvent, kUpdateMeEvent,
      [&ctx, releasePageUrl](nlohmann::json event) { return handleUpdateMe(ctx, releasePageUrl, std::move(event)); },
      true);
  auto b = bind(ctx);
  if (!b) co_return;
  const auto done = co_await (*b)->mainSetCommon(kUpdateMeEvent, downloadUrl);
  if (!done) {
    platformFFI(ctx).unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
    showUpdateError(ctx, releasePageUrl, done.error().message);
  }
}

void updateMsgBox(WindowContext& ctx, const QString& releasePageUrl, const QString& downloadUrl) {
  auto* dialogs = dialogsOf(ctx);
  if (!dialogs) return;
  const QString name = appName(ctx);
  msgBox(ctx, globalSessionId(ctx), QStringLiteral("custom-nocancel"), QStringLiteral("{") + name + QStringLiteral("} Update"),
         QStringLiteral("{") + name + QStringLiteral("}-to-update-tip"), QString(), *dialogs,
         [&ctx, releasePageUrl, downloadUrl] {
           // The task object is dropped at once, but a QCoro coroutine runs on without it; it
           // takes its strings by value, so they outlive this closure.
           [[maybe_unused]] auto installing = installUpdate(ctx, releasePageUrl, downloadUrl);
         },
         {}, std::nullopt, ctx.state<UpdateFlowSettings>().countdownSeconds);
}

void showDownloadFailed(WindowContext& ctx, const QString& releasePageUrl) {
  auto* dialogs = dialogsOf(ctx);
  if (!dialogs) return;
  dialogs->dismissAll();
  QPointer<OverlayDialogManager> dm = dialogs;
  OverlayDialogManager::Builder<bool> builder = [&ctx, dm, releasePageUrl](auto, auto, QWidget*) -> QWidget* {
    const QString type = QStringLiteral("custom-nocancel-nook-hasclose");
    auto dismiss = [dm] {
      if (dm) dm->dismissAll();
    };
    std::vector<QWidget*> actions{
        dialogButton(ctx, QStringLiteral("Download"),
                     [&ctx, releasePageUrl, dismiss] {
                       launchHttpUrl(ctx, releasePageUrl);
                       dismiss();
                     }),
        dialogButton(ctx, QStringLiteral("Retry"),
                     [&ctx, releasePageUrl, dismiss] {
                       dismiss();
                       // Retry goes through the whole flow again, so the release is verified anew
                       // before a download starts.
                       [[maybe_unused]] auto again = handleUpdate(ctx, releasePageUrl);
                     }),
        dialogButton(ctx, QStringLiteral("Close"), dismiss)};
    return CustomAlertDialog::make(
        msgboxContent(ctx, type, QStringLiteral("Error"), QStringLiteral("download-new-version-failed-tip")), actions,
        {}, dismiss);
  };
  [[maybe_unused]] auto shown =
      dialogs->show<bool>(std::move(builder), DialogShowOptions::tagged(QString::fromLatin1(kFailedTag)));
}

// The verifying dialog: an endless bar and "Close"; completes when it closes.
QCoro::Task<std::optional<bool>> showVerifyingUpdate(WindowContext& ctx, OverlayDialogManager& dialogs) {
  dialogs.dismissAll();
  OverlayDialogManager::Builder<bool> builder = [&ctx](auto, auto close, QWidget*) -> QWidget* {
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("verifyingBar"));
    // A range of 0 to 0 makes Qt show a busy indicator; the verification gives only a final
    // answer, no progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setMinimumWidth(300);
    return CustomAlertDialog::make(bar, {dialogButton(ctx, QStringLiteral("Close"), [close] { close(false); })}, {},
                                   [close] { close(false); },
                                   dialogTitle(ctx, QStringLiteral("Preparing for installation ...")));
  };
  co_return co_await dialogs.show<bool>(std::move(builder), DialogShowOptions::tagged(QStringLiteral("verifying-update")));
}

using Verification = std::variant<QString, BridgeError, std::monostate>;  // answer, failure, closed

// The verification's answer, its failure, or the closing of the dialog, whichever comes first.
QCoro::Task<Verification> waitForUpdateVerification(CorvalisImpl& impl, QString releasePageUrl,
                                                    QCoro::Task<std::optional<bool>> dialogClosed) {
  engine::OneShot<Verification> first;
  // Both racers are lambdas without captures: the closure is a temporary that dies at the end of
  // its statement, while parameters are kept in the coroutine's frame. Each gets its own copy of
  // the one-shot, and the loser may still be running after this function has returned.
  [[maybe_unused]] auto asked = [](engine::OneShot<Verification> first, CorvalisImpl* impl,
                                   QString key) -> QCoro::Task<void> {
    auto answer = co_await impl->mainGetCommon(key);
    if (answer) {
      first.set(*answer);
    } else {
      first.set(answer.error());
    }
  }(first, &impl, QStringLiteral("verified-download-url-") + releasePageUrl);
  [[maybe_unused]] auto closed = [](engine::OneShot<Verification> first,
                                    QCoro::Task<std::optional<bool>> dialog) -> QCoro::Task<void> {
    co_await std::move(dialog);
    first.set(std::monostate{});
  }(first, std::move(dialogClosed));
  co_return co_await first;
}

QCoro::Task<void> cancelDownload(WindowContext& ctx, std::shared_ptr<UpdateProgress::Shared> shared,
                                 std::function<void()> closeDialog, QPointer<OverlayDialogManager> owner) {
  // Polling stops before the downloader is cancelled; otherwise the next poll could read
  // "error:Downloader not found" and open the failure dialog for a deliberate cancel.
  if (shared->onCanceled) shared->onCanceled();
  const QString id = shared->downloadId;
  auto b = bind(ctx);
  if (b) {
    co_await (*b)->mainSetCommon(QStringLiteral("cancel-downloader"), id);
    const auto& settings = ctx.state<UpdateFlowSettings>();
    // With the default settings this looks up to 10 times, 300 ms apart, so the dialog closes
    // after about 3 seconds of sleeping even when the downloader never reports its end. A failed
    // read counts as not ended yet.
    for (int i = 0; i < settings.cancelWaitTries && owner; ++i) {
      // The dialog's manager went with its window: nothing is left to close.
      if (!co_await uiClock(ctx).sleep(owner.data(), settings.cancelWaitInterval)) co_return;
      const auto state = co_await (*b)->mainGetCommon(QStringLiteral("download-data-") + id);
      if (state && *state == QLatin1String("error:Downloader not found")) break;
    }
  }
  closeDialog();
}

}  // namespace

// A free coroutine: the handler's closure may go while an event is handled.
QCoro::Task<void> UpdateProgress::forwardDownloadEvent(QPointer<UpdateProgress> self, nlohmann::json event) {
  if (self) co_await self->handleDownloadNewVersion(std::move(event));
}

QCoro::Task<void> handleUpdate(WindowContext& ctx, QString releasePageUrl) {
  auto* dialogs = dialogsOf(ctx);
  auto b = bind(ctx);
  if (!dialogs || !b) co_return;
  // Guards the manager across the wait below, during which its window may close.
  QPointer<OverlayDialogManager> dm = dialogs;
  // QCoro tasks start at the call, so the dialog is requested before the verification is; the task
  // then tells when it was closed.
  auto verifying = showVerifyingUpdate(ctx, *dialogs);
  const Verification answer = co_await waitForUpdateVerification(**b, releasePageUrl, std::move(verifying));
  if (!dm) co_return;
  if (std::holds_alternative<std::monostate>(answer)) co_return;
  if (const auto* error = std::get_if<BridgeError>(&answer)) {
    showUpdateError(ctx, releasePageUrl, error->message);
    co_return;
  }
  const QString text = std::get<QString>(answer);
  // Failures may also come as a normal answer with a prefix: "error:no release" is shown as "no
  // release". Any other text is taken as the download URL.
  if (text.startsWith(QLatin1String("error:"))) {
    showUpdateError(ctx, releasePageUrl, text.mid(6));
    co_return;
  }
  const QString downloadUrl = text;
  // Held by both the bar and the Cancel button, so cancelling still has the id and the hook if the
  // widget goes first.
  auto shared = std::make_shared<UpdateProgress::Shared>();
  dm->dismissAll();
  const QString title = translate(ctx, QStringLiteral("Downloading {") + appName(ctx) + QStringLiteral("}"));
  OverlayDialogManager::Builder<bool> builder = [&ctx, dm, shared, releasePageUrl, downloadUrl, title](
                                                    auto, auto close, QWidget*) -> QWidget* {
    auto* progress = new UpdateProgress(ctx, releasePageUrl, downloadUrl, shared);
    auto* cancel = dialogButton(ctx, QStringLiteral("Cancel"), {}, DialogButton::outlined());
    cancel->setObjectName(QStringLiteral("cancelDownload"));
    cancel->setOnPressed([&ctx, dm, shared, close, cancel] {
      cancel->setOnPressed({});
      [[maybe_unused]] auto cancelling = cancelDownload(ctx, shared, [close] { close(false); }, dm);
    });
    auto* titleLabel = plainLabel(title);
    QFont f = titleLabel->font();
    f.setPixelSize(21);
    titleLabel->setFont(f);
    return CustomAlertDialog::make(progress, {cancel}, {}, {}, titleLabel);
  };
  [[maybe_unused]] auto shown = dm->show<bool>(std::move(builder));
}

UpdateProgress::UpdateProgress(WindowContext& ctx, QString releasePageUrl, QString downloadUrl,
                               std::shared_ptr<Shared> shared, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      engine_(&ctx.engine),
      releasePageUrl_(std::move(releasePageUrl)),
      downloadUrl_(std::move(downloadUrl)),
      shared_(std::move(shared)) {
  setObjectName(QStringLiteral("UpdateProgress"));
  setFixedHeight(20);
  setMinimumWidth(300);
  QPointer<UpdateProgress> self(this);
  shared_->onCanceled = [self] {
    if (self) self->cancelQueryTimer();
  };
  platformFFI(ctx_).registerEventHandler(
      kDownloadEvent, kDownloadEvent, [self](nlohmann::json event) { return forwardDownloadEvent(self, std::move(event)); },
      true);
  // Only starts the download; the id needed for polling arrives with the event that
  // handleDownloadNewVersion takes.
  if (auto b = bind(ctx_)) [[maybe_unused]] auto started = (*b)->mainSetCommon(kDownloadEvent, downloadUrl_);
}

UpdateProgress::~UpdateProgress() {
  cancelQueryTimer();
  // A window that goes takes its state, handlers included, before its widgets.
  if (engine_->closing()) return;
  auto& platform = platformFFI(ctx_);
  platform.unregisterEventHandler(kDownloadEvent, kDownloadEvent);
  platform.unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
}

double UpdateProgress::fraction() const {
  // An unknown size draws an empty bar and a size of zero a full one, which also avoids dividing
  // by zero. 150 of 600 bytes gives 0.25; the clamp holds the result at 1 if more arrives than was
  // announced.
  if (!totalSize_) return 0;
  if (*totalSize_ == 0) return 1;
  return std::clamp(static_cast<double>(downloadedSize_) / static_cast<double>(*totalSize_), 0.0, 1.0);
}

void UpdateProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(0, 0, width(), 20);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE0, 0xE0, 0xE0));
  p.drawRoundedRect(bar, 10, 10);
  const double done = fraction();
  if (done <= 0) return;
  QPainterPath clip;
  clip.addRoundedRect(bar, 10, 10);
  // The done part is a plain rectangle cut to the track's rounded shape: at 0.25 of a 400 pixel
  // bar it is 100 pixels wide with a straight right edge.
  p.setClipPath(clip);
  p.setBrush(QColor(0x21, 0x96, 0xF3));
  p.drawRect(QRectF(0, 0, bar.width() * done, 20));
}

QCoro::Task<void> UpdateProgress::handleDownloadNewVersion(nlohmann::json event) {
  const auto id = event.find("id");
  // An id lets polling begin. A later event with an id replaces the stored one and restarts the
  // same timer, so there is one poller at a time.
  if (id != event.end() && !id->is_null()) {
    shared_->downloadId = json_text_form(*id);
    if (!queryTimer_) {
      queryTimer_ = uiClock(ctx_).createTimer(this);
      queryTimer_->setCallback([this] { updateDownloadData(); });
    }
    queryTimer_->start(ctx_.state<UpdateFlowSettings>().pollInterval, true);
    co_return;
  }
  // Without an id the event is handled as a failure; if it holds no error string, the whole event
  // is passed on as text.
  const auto error = event.find("error");
  onError(error != event.end() && error->is_string() ? to_qstring(error->get_ref<const std::string&>())
                                                     : to_qstring(json_plain_numbers(event).dump()));
}

void UpdateProgress::updateDownloadData() {
  auto b = bind(ctx_);
  if (!b) return;
  // A failed call becomes an empty string, which is no valid JSON and so counts as one failed read
  // below.
  const QString answer =
      (*b)->mainGetCommonSync(QStringLiteral("download-data-") + shared_->downloadId).value_or(QString());
  std::optional<QString> error;
  if (answer.startsWith(QLatin1String("error:"))) {
    error = answer.mid(6);
  } else {
    const auto decoded = json_decode(answer);
    if (!decoded || !decoded->is_object()) {
      // The first three unreadable answers are only logged and polling goes on; the fourth is
      // treated as an error. Good answers in between do not reset the count.
      ++getDataFailedCount_;
      const QString why = !decoded ? decoded.error() : QStringLiteral("not an object");
      debug_print(QStringLiteral("Failed to get download data ") + downloadUrl_ + QStringLiteral(", error ") + why);
      if (getDataFailedCount_ > 3) error = why;
    } else {
      const nlohmann::json& state = *decoded;
      // A total once known stays when a later answer lacks it, while the downloaded size falls
      // back to 0.
      if (const auto total = state.find("total_size"); total != state.end()) {
        if (const auto size = json_integral(*total)) totalSize_ = *size;
      }
      const auto downloaded = state.find("downloaded_size");
      downloadedSize_ = downloaded == state.end() ? 0 : json_integral(*downloaded).value_or(0);
      const auto finished = state.find("finished");
      finished_ = finished != state.end() && finished->is_boolean() && finished->get<bool>();
      const auto stateError = state.find("error");
      if (stateError != state.end() && !stateError->is_null()) error = json_text_form(*stateError);
    }
  }
  if (error) {
    onError(*error);
    return;
  }
  // The finished flag alone is not enough: with 999 of 1000 bytes counted, polling goes on until
  // the count reaches the total.
  if (finished_ && totalSize_ && downloadedSize_ >= *totalSize_) {
    cancelQueryTimer();
    [[maybe_unused]] auto removed = (*b)->mainSetCommon(QStringLiteral("remove-downloader"), shared_->downloadId);
    // An empty file passes the test above with 0 of 0 bytes, so it is turned into an error here
    // instead of being installed.
    if (*totalSize_ != 0) {
      update();
      // Replaces this dialog: nothing of this object is used after it.
      updateMsgBox(ctx_, releasePageUrl_, downloadUrl_);
    } else {
      onError(QStringLiteral("The download file size is 0."));
    }
    return;
  }
  update();
}

void UpdateProgress::onError(const QString& error) {
  // Stopped first, so no further poll can report the failure again while its dialog is up.
  cancelQueryTimer();
  debug_print(QStringLiteral("Download new version error: ") + error);
  // Replaces this dialog: nothing of this object is used after it.
  showDownloadFailed(ctx_, releasePageUrl_);
}

void UpdateProgress::cancelQueryTimer() {
  if (!queryTimer_) return;
  queryTimer_->stop();
  // Deleted later because this can run inside the timer's own callback, through
  // updateDownloadData. Clearing the pointer makes a second call do nothing and lets the next
  // event with an id create a new timer.
  queryTimer_->deleteLater();
  queryTimer_ = nullptr;
}

}  // namespace ui
