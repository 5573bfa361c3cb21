// The two-factor and bot dialogs of the security settings.
#include "widgets/dialog/security_dialogs.h"

#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <qrencode.h>


#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/system_library.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog_inputs.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/password_strength.h"

namespace ui {

namespace {

// A QR code of `text`, drawn to fill its square.
class QrCodeView : public QWidget {
 public:
  // Encodes the text once and keeps a copy of the module grid for paintEvent. The encoder is
  // looked up at run time; if the library or either function can't be found, width_ stays 0 and
  // the widget paints a plain white square.
  QrCodeView(const QString& text, int size) {
    setObjectName(QStringLiteral("qrCode"));
    setFixedSize(size, size);
    static SystemLibrary library(AMBERLYN_QRENCODE_LIBRARY);
    auto* encode = library.function<decltype(QRcode_encodeString)>("QRcode_encodeString");
    auto* free_code = library.function<decltype(QRcode_free)>("QRcode_free");
    if (!encode || !free_code) return;
    const QByteArray bytes = text.toUtf8();
    // Size version 0 leaves the choice of the smallest fitting code to the library. A null result
    // leaves the view blank, like a missing library.
    if (QRcode* code = encode(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1)) {
      width_ = code->width;
      // Copied before free_code, because the grid belongs to the library's own block and is gone
      // once that is released.
      modules_.assign(code->data, code->data + static_cast<size_t>(code->width) * code->width);
      free_code(code);
    }
  }
  int modules() const { return width_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (width_ == 0) return;
    // The blank border counts in the scale: a code of 25 modules in a 160 pixel square gets 160 /
    // 29, about 5.5 pixels a module.
    const int quiet = 2;
    const double cell = static_cast<double>(width()) / (width_ + 2 * quiet);
    for (int y = 0; y < width_; ++y) {
      for (int x = 0; x < width_; ++x) {
        // The lowest bit alone tells dark from light. The other bits describe the module's role,
        // so testing the whole byte would darken light modules.
        if (modules_[static_cast<size_t>(y) * width_ + x] & 1) {
          // The extra half pixel lets neighbours overlap; cells of fractional size would otherwise
          // show thin light seams.
          p.fillRect(QRectF((x + quiet) * cell, (y + quiet) * cell, cell + 0.5, cell + 0.5), Qt::black);
        }
      }
    }
  }

 private:
  // Modules along one side; 0 means there is no code to draw.
  int width_ = 0;
  std::vector<unsigned char> modules_;
};

}  // namespace
// Works as a switch. With a valid setup present it clears the stored option and calls `refresh` if
// that succeeded, without showing a dialog. Otherwise it asks the core for a new setup and shows
// it, and the setup counts as confirmed once mainVerify2Fa accepts a code typed by the user.
QCoro::Task<void> change2fa(OverlayDialogManager& dialogManager, std::function<void()> refresh) {
  WindowContext& ctx = dialogManager.context();
  // The manager may be destroyed while the coroutine is suspended, so it is tested again before
  // the dialog is shown.
  QPointer<OverlayDialogManager> dm = &dialogManager;
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* core = *b;
  if (core->mainHasValid2FaSync().value_or(false)) {
    auto stored = co_await core->mainSetOption(QStringLiteral("2fa"), QString());
    if (!stored) {
      showToast(ctx, stored.error().message);
    } else if (refresh) {
      refresh();
    }
    co_return;
  }
  const QString setup = (co_await core->mainGenerate2Fa()).value_or(QString());
  if (!dm) co_return;
  // Takes the value up to the next parameter: "secret=ABC&issuer=X" gives "ABC". It is shown as
  // selectable text for those who can't scan the code.
  static const QRegularExpression secretPattern(QStringLiteral("secret=([^&]+)"));
  const auto match = secretPattern.match(setup);
  const QString secret = match.hasMatch() ? match.captured(1) : QString();
  [[maybe_unused]] auto shown = dm->show<bool>([&ctx, setup, secret, refresh](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dialogTip(ctx, QStringLiteral("enable-2fa-desc")));
    layout->addWidget(new QrCodeView(setup, 160), 0, Qt::AlignHCenter);
    auto* secretLabel = plainLabel(secret);
    secretLabel->setObjectName(QStringLiteral("tfaSecret"));
    secretLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(secretLabel, 0, Qt::AlignHCenter);
    auto* code = new TextEditingController(QString(), body);
    auto* ok = dialogButton(ctx, QStringLiteral("OK"), {});
    // Built below: the field's hooks reach the verification through this holder.
    auto verify = std::make_shared<std::function<void()>>();
    // The field's first callback has to be passed to its constructor but acts on the field itself,
    // so it goes through a holder that is filled right after construction.
    auto holder = std::make_shared<QPointer<Dialog2FaField>>();
    auto* field = new Dialog2FaField(
        ctx, *code,
        [holder] {
          if (*holder) (*holder)->codeField().setErrorText(std::nullopt);
        },
        translate(ctx, QStringLiteral("Verification code")), std::nullopt, [verify] { (*verify)(); });
    *holder = field;
    layout->addWidget(field);
    QPointer<Dialog2FaField> fieldGuard = field;
    QPointer<DialogButton> okGuard = ok;
    // OK follows the code's readiness; the field's error (a wrong code) is cleared by any change.
    QObject::connect(code, &TextEditingController::changed, body, [fieldGuard, okGuard] {
      if (!fieldGuard || !okGuard) return;
      okGuard->setEnabled(fieldGuard->isReady());
    });
    *verify = [&ctx, code, fieldGuard, refresh, close] {
      // Everything the coroutine needs is passed as a parameter, not captured: parameters are kept
      // in its frame, while the lambda object is gone as soon as the call returns at the first
      // suspension. Only `ctx` stays a reference and must outlive the check.
      [[maybe_unused]] auto run = [](WindowContext& ctx, QString text, QPointer<Dialog2FaField> field,
                                     std::function<void()> refresh,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        auto b = bind(ctx);
        // Stays false when the core can't be reached or the call fails, so the dialog closes only
        // on a definite yes.
        bool valid = false;
        if (b) {
          auto verified = co_await (*b)->mainVerify2Fa(text);
          valid = verified.value_or(false);
        }
        if (valid) {
          if (refresh) refresh();
          close(true);
        } else if (field) {
          // The dialog stays open for another try. The field is tested because the user may have
          // cancelled while the check was running.
          field->codeField().setErrorText(translate(ctx, QStringLiteral("wrong-2fa-code")));
        }
      }(ctx, code->text().trimmed(), fieldGuard, refresh, close);
    };
    ok->setOnPressed([verify] { (*verify)(); });
    // The code starts empty, and from here on the controller's change signal decides whether OK
    // can be pressed.
    ok->setEnabled(false);
    return CustomAlertDialog::make(
        {.title = dialogTitle(ctx, QStringLiteral("enable-2fa-title")),
         .content = body,
         .actions = {cancelButton(ctx, close),
                     ok},
         .onCancel = [close] { close(false); }});
  });
}

// A switch like change2fa: a valid bot is turned off by storing an empty option, without a dialog.
// Otherwise a token is asked for and handed to mainVerifyBot, and the dialog closes only when that
// answers with an empty text.
QCoro::Task<void> changeBot(OverlayDialogManager& dialogManager, std::function<void()> refresh) {
  WindowContext& ctx = dialogManager.context();
  auto b = bind(ctx);
  if (!b) co_return;
  if ((*b)->mainHasValidBotSync().value_or(false)) {
    co_await (*b)->mainSetOption(QStringLiteral("bot"), QString());
    if (refresh) refresh();
    co_return;
  }
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, refresh](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dialogTip(ctx, QStringLiteral("enable-bot-desc")));
    auto* token = new TextEditingController(QString(), body);
    DialogTextField::Options options;
    options.hintText = translate(ctx, QStringLiteral("Token"));
    auto* field = new DialogTextField(QString(), *token, std::nullopt, options);
    layout->addWidget(field);
    auto* message = new ErrorLine;
    layout->addWidget(message);
    auto* bar = busyBar();
    layout->addWidget(bar);
    auto* ok = dialogButton(ctx, QStringLiteral("OK"), {});
    QPointer<ErrorLine> messageGuard = message;
    QPointer<QProgressBar> spinner = bar;
    QPointer<DialogButton> okGuard = ok;
    // Shared by the OK button and the dialog's submit hook, so hiding the button is not enough to
    // stop a second start.
    auto submit = [&ctx, token, messageGuard, spinner, okGuard, refresh, close] {
      const QString text = token->text().trimmed();
      // The visible busy bar doubles as the lock: while a check runs, another submit is dropped.
      // An empty token is ignored without a message.
      if (text.isEmpty() || (spinner && spinner->isVisible())) return;
      messageGuard->setError(QString());
      spinner->show();
      okGuard->hide();
      [[maybe_unused]] auto run = [](WindowContext& ctx, QString text, QPointer<ErrorLine> message,
                                     QPointer<QProgressBar> spinner, QPointer<DialogButton> ok,
                                     std::function<void()> refresh,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        auto b = bind(ctx);
        // An empty answer means success and other text is a message to translate. Starting from
        // "Failed" keeps an unreachable core or a failed call from passing as success.
        QString answer = QStringLiteral("Failed");
        if (b) {
          auto verified = co_await (*b)->mainVerifyBot(text);
          if (verified) answer = *verified;
        }
        if (answer.isEmpty()) {
          if (refresh) refresh();
          close(true);
          co_return;
        }
        // Undoes the busy state, which also releases the lock above, so the token can be corrected
        // and sent again. The guards cover a dialog closed during the check.
        if (message) message->setError(translate(ctx, answer));
        if (spinner) spinner->hide();
        if (ok) ok->show();
      }(ctx, text, messageGuard, spinner, okGuard, refresh, close);
    };
    ok->setOnPressed(submit);
    return CustomAlertDialog::make(
        {.title = dialogTitle(ctx, QStringLiteral("Telegram bot")),
         .content = body,
         .actions = {cancelButton(ctx, close),
                     ok},
         .onSubmit = submit,
         .onCancel = [close] { close(false); }});
  });
}

}  // namespace ui
