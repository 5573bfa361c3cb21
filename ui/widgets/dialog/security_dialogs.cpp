#include "widgets/dialog/security_dialogs.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qrencode.h>

#include <algorithm>
#include <cmath>

#include <QCoro/QCoroTimer>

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

const QRegularExpression& ipv4() {
  static const QRegularExpression re(QStringLiteral(
      R"(^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.)"
      R"((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0))"
      R"((\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$)"));
  return re;
}

const QRegularExpression& ipv6() {
  static const QRegularExpression re(QStringLiteral(
      R"(^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*)"
      R"(|((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$)"));
  return re;
}

QStringList split_entries(const QString& text) {
  static const QRegularExpression sep(QStringLiteral("[\\s,;\\n]+"));
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  return trimmed.split(sep);
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

QCoro::Task<bool> set_option(WindowContext& ctx, QString key, QString value) {
  auto b = bind(ctx);
  if (!b) co_return false;
  co_return (co_await (*b)->mainSetOption(key, value)).has_value();
}

QString ids_json(const std::vector<std::vector<uint8_t>>& ids) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& id : ids) list.push_back(id);
  return QString::fromStdString(list.dump());
}

// A QR code of `text`, drawn to fill its square.
class QrCodeView : public QWidget {
 public:
  QrCodeView(const QString& text, int size) {
    setObjectName(QStringLiteral("qrCode"));
    setFixedSize(size, size);
    static SystemLibrary library(AMBERLYN_QRENCODE_LIBRARY);
    auto* encode = library.function<decltype(QRcode_encodeString)>("QRcode_encodeString");
    auto* free_code = library.function<decltype(QRcode_free)>("QRcode_free");
    if (!encode || !free_code) return;
    const QByteArray bytes = text.toUtf8();
    if (QRcode* code = encode(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1)) {
      width_ = code->width;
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
    const int quiet = 2;
    const double cell = static_cast<double>(width()) / (width_ + 2 * quiet);
    for (int y = 0; y < width_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (modules_[static_cast<size_t>(y) * width_ + x] & 1) {
          p.fillRect(QRectF((x + quiet) * cell, (y + quiet) * cell, cell + 0.5, cell + 0.5), Qt::black);
        }
      }
    }
  }

 private:
  int width_ = 0;
  std::vector<unsigned char> modules_;
};

}  // namespace

std::expected<QString, QString> parseIpWhitelist(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QString();
  static const QRegularExpression sep(QStringLiteral("[\\s,;\\n]+"));
  const QStringList entries = trimmed.split(sep);
  for (const QString& entry : entries) {
    if (!ipv4().match(entry).hasMatch() && !ipv6().match(entry).hasMatch()) return std::unexpected(entry);
  }
  return entries.join(QLatin1Char(','));
}

std::expected<QString, QString> parseIdWhitelist(const QString& text) {
  QStringList entries = split_entries(text);
  entries.removeAll(QString());
  for (const QString& entry : entries) {
    const auto points = entry.toUcs4();
    if (std::ranges::any_of(points, [](char32_t c) { return is_control(c); })) return std::unexpected(entry);
  }
  return entries.join(QLatin1Char(','));
}

std::vector<IdRuleResult> checkNewId(WindowContext& ctx, const QString& id) {
  const QString trimmed = id.trimmed();
  std::vector<IdRuleResult> results;
  for (const auto& rule : changeIdRules()) results.push_back({rule->name(ctx), rule->validate(trimmed)});
  return results;
}

void changeIdDialog(OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(380);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dialogTip(ctx, QStringLiteral("id_change_tip")));
    auto* controller = new TextEditingController(QString(), body);
    DialogTextField::Options options;
    options.maxLength = 16;
    auto* field = new DialogTextField(translate(ctx, QStringLiteral("Your new ID")), *controller, std::nullopt, options);
    layout->addWidget(field);
    auto* chips = new QHBoxLayout;
    std::vector<QLabel*> chipLabels;
    for (const auto& rule : checkNewId(ctx, QString())) {
      auto* chip = plainLabel(rule.name);
      chip->setObjectName(QStringLiteral("idRule"));
      chips->addWidget(chip);
      chipLabels.push_back(chip);
    }
    chips->addStretch(1);
    layout->addLayout(chips);
    auto* bar = busyBar();
    layout->addWidget(bar);
    auto recheck = [&ctx, controller, field, chipLabels] {
      const QString trimmed = controller->text().trimmed();
      const auto results = checkNewId(ctx, trimmed);
      for (std::size_t i = 0; i < results.size(); ++i) {
        chipLabels[i]->setProperty("passed", results[i].passed);
        chipLabels[i]->setStyleSheet(results[i].passed ? QStringLiteral("color:#4CAF50") : QStringLiteral("color:#F44336"));
      }
      field->setErrorText(std::nullopt);
    };
    recheck();
    QObject::connect(controller, &TextEditingController::changed, body, recheck);
    QPointer<DialogTextField> fieldGuard = field;
    QPointer<QProgressBar> busy = bar;
    auto submit = [&ctx, controller, fieldGuard, busy, close] {
      debug_print(QStringLiteral("onSubmit"));
      const QString newId = controller->text().trimmed();
      QStringList failed;
      for (const auto& rule : checkNewId(ctx, newId)) {
        if (!rule.passed) failed << rule.name;
      }
      if (!failed.isEmpty()) {
        fieldGuard->setErrorText(translate(ctx, QStringLiteral("Prompt")) + QStringLiteral(":  ") +
                                 failed.join(QStringLiteral(", ")));
        return;
      }
      fieldGuard->setErrorText(std::nullopt);
      busy->show();
      [[maybe_unused]] auto run = [](WindowContext& ctx, QString newId, QPointer<DialogTextField> field,
                                     QPointer<QProgressBar> busy,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        auto b = bind(ctx);
        if (!b) co_return;
        CorvalisImpl* core = *b;
        [[maybe_unused]] auto started = core->mainChangeId(newId);
        QString status = (co_await core->mainGetAsyncStatus()).value_or(QString());
        while (status == QLatin1String(" ")) {
          co_await QCoro::sleepFor(std::chrono::milliseconds(100));
          if (!field) co_return;
          status = (co_await core->mainGetAsyncStatus()).value_or(QString());
        }
        if (status.isEmpty()) {
          close(true);
          co_return;
        }
        if (busy) busy->hide();
        if (field) {
          field->setErrorText(translate(ctx, QStringLiteral("Prompt")) + QStringLiteral(": ") +
                              translate(ctx, status));
        }
      }(ctx, newId, fieldGuard, busy, close);
    };
    return CustomAlertDialog::make(
        {.title = dialogTitle(ctx, QStringLiteral("Change ID")),
         .content = body,
         .actions = {cancelButton(ctx, close),
                     dialogButton(ctx, QStringLiteral("OK"), submit)},
         .onSubmit = submit,
         .onCancel = [close] { close(false); }});
  });
}

namespace {

struct WhitelistKind {
  const char* option;
  const char* title;
  std::vector<const char*> tips;
  const char* invalid;
  std::expected<QString, QString> (*parse)(const QString&);
};

void whitelist_dialog(OverlayDialogManager& dialogManager, const WhitelistKind& kind, std::function<void()> refresh) {
  WindowContext& ctx = dialogManager.context();
  const QString option = QString::fromLatin1(kind.option);
  const QString empty = defaultOptionWhitelist(ctx);
  const QString stored = mainGetOptionText(ctx, option);
  const QString initial =
      stored == empty ? QString() : stored.split(QLatin1Char(',')).join(QLatin1Char('\n'));
  const bool fixed = isOptionFixed(ctx, option);
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, kind, option, empty, initial, fixed,
                                                          refresh](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(400);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const char* tip : kind.tips) layout->addWidget(dialogTip(ctx, QString::fromLatin1(tip)));
    auto* edit = new QPlainTextEdit(initial);
    edit->setObjectName(QStringLiteral("whitelistField"));
    edit->setMinimumHeight(140);
    edit->setEnabled(!fixed);
    layout->addWidget(edit);
    auto* error = new ErrorLine;
    layout->addWidget(error);
    auto* bar = busyBar();
    layout->addWidget(bar);
    QMetaObject::invokeMethod(edit, [edit] { edit->setFocus(); }, Qt::QueuedConnection);

    auto store = [&ctx, option, refresh, close](QString value) {
      [[maybe_unused]] auto run = [](WindowContext& ctx, QString option, QString value, std::function<void()> refresh,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        co_await set_option(ctx, option, value);
        if (refresh) refresh();
        close(true);
      }(ctx, option, std::move(value), refresh, close);
    };
    auto submit = [&ctx, kind, empty, edit, error, bar, store] {
      error->setError(QString());
      bar->show();
      auto parsed = kind.parse(edit->toPlainText());
      if (!parsed) {
        error->setError(translate(ctx, QString::fromLatin1(kind.invalid)) + QLatin1Char(' ') + parsed.error());
        bar->hide();
        return;
      }
      store(parsed->isEmpty() ? empty : *parsed);
    };
    std::vector<QWidget*> actions{
        cancelButton(ctx, close)};
    if (!fixed) {
      actions.push_back(dialogButton(ctx, QStringLiteral("Clear"), [store, empty] { store(empty); },
                                     DialogButton::outlined()));
      actions.push_back(dialogButton(ctx, QStringLiteral("OK"), submit));
    }
    return CustomAlertDialog::make({.title = dialogTitle(ctx, QString::fromLatin1(kind.title)),
                                    .content = body,
                                    .actions = std::move(actions),
                                    .onCancel = [close] { close(false); }});
  });
}

}  // namespace

void changeWhiteList(OverlayDialogManager& dialogManager, std::function<void()> refresh) {
  whitelist_dialog(dialogManager,
                   {"whitelist", "IP Whitelisting", {"whitelist_sep", "whitelist_cidr_tip"}, "Invalid IP",
                    &parseIpWhitelist},
                   std::move(refresh));
}

void changeIdWhiteList(OverlayDialogManager& dialogManager, std::function<void()> refresh) {
  whitelist_dialog(dialogManager,
                   {"id-whitelist",
                    "ID whitelisting",
                    {"whitelist_sep", "id_whitelist_wildcard_tip", "id_whitelist_caveat_tip"},
                    "Invalid ID",
                    &parseIdWhitelist},
                   std::move(refresh));
}

void changeUnlockPinDialog(OverlayDialogManager& dialogManager, const QString& currentPin,
                           std::function<void()> refresh) {
  WindowContext& ctx = dialogManager.context();
  uint64_t maxLength = 128;
  if (auto b = bind(ctx)) maxLength = (*b)->mainMaxEncryptLen().value_or(maxLength);
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, currentPin, refresh, maxLength](
                                                             OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pin = new TextEditingController(currentPin, body);
    auto* confirm = new TextEditingController(currentPin, body);
    DialogTextField::Options options;
    options.obscureText = true;
    options.maxLength = static_cast<int>(maxLength);
    auto* pinField = new DialogTextField(QStringLiteral("PIN"), *pin, std::nullopt, options);
    pinField->setObjectName(QStringLiteral("pinField"));
    auto* confirmField =
        new DialogTextField(translate(ctx, QStringLiteral("Confirmation")), *confirm, std::nullopt, options);
    confirmField->setObjectName(QStringLiteral("confirmField"));
    layout->addWidget(pinField);
    layout->addWidget(confirmField);
    auto submit = [&ctx, pin, confirm, pinField, confirmField, refresh, close] {
      pinField->setErrorText(std::nullopt);
      confirmField->setErrorText(std::nullopt);
      if (pin->text().trimmed() != confirm->text().trimmed()) {
        confirmField->setErrorText(translate(ctx, QStringLiteral("The confirmation is not identical.")));
        return;
      }
      auto b = bind(ctx);
      const QString answer = b ? (*b)->mainSetUnlockPin(pin->text().trimmed()).value_or(QStringLiteral("Failed"))
                               : QStringLiteral("Failed");
      if (!answer.isEmpty()) {
        pinField->setErrorText(translate(ctx, answer));
        return;
      }
      if (refresh) refresh();
      close(true);
    };
    return CustomAlertDialog::make(
        {.title = dialogTitle(ctx, QStringLiteral("Set PIN")),
         .content = body,
         .actions = {cancelButton(ctx, close),
                     dialogButton(ctx, QStringLiteral("OK"), submit)},
         .onSubmit = submit,
         .onCancel = [close] { close(false); }});
  });
}

void checkUnlockPinDialog(OverlayDialogManager& dialogManager, const QString& storedPin,
                          std::function<void()> onUnlock) {
  WindowContext& ctx = dialogManager.context();
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, storedPin, onUnlock](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                                                                                     QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(320);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pin = new TextEditingController(QString(), body);
    auto* field = new PasswordWidget(ctx, *pin, true, QString(), std::nullopt, QStringLiteral("PIN"));
    layout->addWidget(field);
    auto submit = [&ctx, pin, field, storedPin, onUnlock, close] {
      if (pin->text().trimmed() == storedPin) {
        if (onUnlock) onUnlock();
        close(true);
      } else {
        field->textField().setErrorText(translate(ctx, QStringLiteral("Wrong PIN")));
      }
    };
    return CustomAlertDialog::make(
        {.content = body,
         .actions = {cancelButton(ctx, close),
                     dialogButton(ctx, QStringLiteral("OK"), submit)},
         .onSubmit = submit,
         .onCancel = [close] { close(false); }});
  });
}

QCoro::Task<void> change2fa(OverlayDialogManager& dialogManager, std::function<void()> refresh) {
  WindowContext& ctx = dialogManager.context();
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
      [[maybe_unused]] auto run = [](WindowContext& ctx, QString text, QPointer<Dialog2FaField> field,
                                     std::function<void()> refresh,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        auto b = bind(ctx);
        bool valid = false;
        if (b) {
          auto verified = co_await (*b)->mainVerify2Fa(text);
          valid = verified.value_or(false);
        }
        if (valid) {
          if (refresh) refresh();
          close(true);
        } else if (field) {
          field->codeField().setErrorText(translate(ctx, QStringLiteral("wrong-2fa-code")));
        }
      }(ctx, code->text().trimmed(), fieldGuard, refresh, close);
    };
    ok->setOnPressed([verify] { (*verify)(); });
    ok->setEnabled(false);
    return CustomAlertDialog::make(
        {.title = dialogTitle(ctx, QStringLiteral("enable-2fa-title")),
         .content = body,
         .actions = {cancelButton(ctx, close),
                     ok},
         .onCancel = [close] { close(false); }});
  });
}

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
    auto submit = [&ctx, token, messageGuard, spinner, okGuard, refresh, close] {
      const QString text = token->text().trimmed();
      if (text.isEmpty() || (spinner && spinner->isVisible())) return;
      messageGuard->setError(QString());
      spinner->show();
      okGuard->hide();
      [[maybe_unused]] auto run = [](WindowContext& ctx, QString text, QPointer<ErrorLine> message,
                                     QPointer<QProgressBar> spinner, QPointer<DialogButton> ok,
                                     std::function<void()> refresh,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        auto b = bind(ctx);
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

QWidget* trustedDeviceExpiration(WindowContext& ctx, bool enabled, std::function<void()> callback, bool showLabel) {
  const QString key = QStringLiteral("trusted-device-expiration-days");
  const QStringList keys{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("90"),
                         QStringLiteral("0")};
  const QStringList labels{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("90"),
                           translate(ctx, QStringLiteral("Forever"))};
  const QString stored = mainGetOptionText(ctx, key);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  if (showLabel) layout->addWidget(plainLabel(translate(ctx, QStringLiteral("Trust duration (days)"))));
  auto* combo = new ComboBox(
      keys, labels, keys.contains(stored) ? stored : QStringLiteral("90"),
      [&ctx, key, callback](const QString& chosen) {
        [[maybe_unused]] auto run = [](WindowContext& ctx, QString key, QString chosen,
                                       std::function<void()> callback) -> QCoro::Task<void> {
          auto b = bind(ctx);
          if (b) {
            auto stored = co_await (*b)->mainSetOption(key, chosen);
            if (!stored) showToast(ctx, stored.error().message);
          }
          if (callback) callback();
        }(ctx, key, chosen, callback);
      },
      enabled && !isOptionFixed(ctx, key));
  combo->setObjectName(QStringLiteral("trustDuration"));
  layout->addWidget(combo, 1);
  return row;
}

std::expected<TrustedDevice, QString> TrustedDevice::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(QStringLiteral("not an object"));
  try {
    TrustedDevice device;
    for (const auto& b : json.at("record_id")) {
      const int v = b.get<int>();
      if (v < 0 || v > 255) return std::unexpected(QStringLiteral("record_id out of range"));
      device.recordId.push_back(static_cast<uint8_t>(v));
    }
    if (!json.at("time").is_number_integer() || !json.at("expires_at").is_number_integer())
      return std::unexpected(QStringLiteral("time is not an integer"));
    device.time = json.at("time").get<int64_t>();
    device.expiresAt = json.at("expires_at").get<int64_t>();
    device.id = QString::fromStdString(json.at("id").get<std::string>());
    device.name = QString::fromStdString(json.at("name").get<std::string>());
    device.platform = QString::fromStdString(json.at("platform").get<std::string>());
    return device;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(QString::fromUtf8(e.what()));
  }
}

QCoro::Task<std::expected<std::vector<TrustedDevice>, QString>> TrustedDevice::get(WindowContext& ctx) {
  auto b = bind(ctx);
  if (!b) co_return std::unexpected(b.error().message);
  auto text = co_await (*b)->mainGetTrustedDevices();
  if (!text) co_return std::unexpected(text.error().message);
  auto parsed = nlohmann::json::parse(text->toStdString(), nullptr, false);
  if (!parsed.is_object() || !parsed.contains("devices") || !parsed["devices"].is_array())
    co_return std::unexpected(QStringLiteral("Invalid trusted device list"));
  std::vector<TrustedDevice> devices;
  for (const auto& item : parsed["devices"]) {
    auto device = fromJson(item);
    if (!device) co_return std::unexpected(device.error());
    devices.push_back(std::move(*device));
  }
  std::ranges::stable_sort(devices, [](const TrustedDevice& a, const TrustedDevice& b) { return a.time > b.time; });
  co_return devices;
}

QString TrustedDevice::daysRemaining(WindowContext& ctx, int64_t nowMs) const {
  if (expiresAt == 0) return translate(ctx, QStringLiteral("Forever"));
  const int64_t left = expiresAt - nowMs;
  if (left < 0) return QStringLiteral("0");
  return QString::number(std::llround(static_cast<double>(left) / 86'400'000.0));
}

QWidget* trustedDevicesTable(WindowContext& ctx, std::shared_ptr<TrustedDeviceLists> lists) {
  auto* table = new QTableWidget;
  table->setObjectName(QStringLiteral("trustedDevicesTable"));
  table->setColumnCount(5);
  table->verticalHeader()->hide();
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setMinimumSize(480, 200);
  auto* selectAll = new QCheckBox;
  selectAll->setObjectName(QStringLiteral("selectAll"));
  table->setHorizontalHeaderLabels({QString(), translate(ctx, QStringLiteral("Platform")),
                                    translate(ctx, QStringLiteral("ID")), translate(ctx, QStringLiteral("Username")),
                                    translate(ctx, QStringLiteral("Days remaining"))});
  // The select-all box sits over the first heading.
  selectAll->setParent(table->horizontalHeader());
  selectAll->move(6, 4);
  table->setColumnWidth(0, 32);
  QPointer<QTableWidget> guard = table;
  auto fill = std::make_shared<std::function<void()>>();
  *fill = [&ctx, guard, lists, selectAll] {
    if (!guard) return;
    QTableWidget* t = guard;
    const bool all = !lists->selected.empty() && lists->selected.size() == lists->devices.size();
    {
      QSignalBlocker block(selectAll);
      selectAll->setChecked(all);
    }
    t->setRowCount(static_cast<int>(lists->devices.size()));
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (int row = 0; row < static_cast<int>(lists->devices.size()); ++row) {
      const TrustedDevice& device = lists->devices[static_cast<size_t>(row)];
      auto* box = new QCheckBox;
      box->setObjectName(QStringLiteral("rowCheck"));
      box->setChecked(std::ranges::find(lists->selected, device.recordId) != lists->selected.end());
      QObject::connect(box, &QCheckBox::toggled, t, [lists, id = device.recordId](bool on) {
        auto it = std::ranges::find(lists->selected, id);
        if (on && it == lists->selected.end()) lists->selected.push_back(id);
        if (!on && it != lists->selected.end()) lists->selected.erase(it);
        lists->notify();
      });
      t->setCellWidget(row, 0, box);
      t->setItem(row, 1, new QTableWidgetItem(device.platform));
      t->setItem(row, 2, new QTableWidgetItem(device.id));
      t->setItem(row, 3, new QTableWidgetItem(device.name));
      auto* days = new QWidget;
      auto* daysRow = new QHBoxLayout(days);
      daysRow->setContentsMargins(4, 0, 4, 0);
      daysRow->addWidget(plainLabel(device.daysRemaining(ctx, now)));
      if (device.expiresAt != 0) {
        auto* renew = new IconButton(IconKind::hourglass, 16);
        renew->setObjectName(QStringLiteral("renewTrust"));
        renew->setToolTip(translate(ctx, QStringLiteral("Renew trust")));
        QObject::connect(renew, &IconButton::clicked, t, [&ctx, device, lists] {
          [[maybe_unused]] auto run = renewTrustedDevice(ctx, device, lists);
        });
        daysRow->addWidget(renew);
      }
      daysRow->addStretch(1);
      t->setCellWidget(row, 4, days);
    }
  };
  QObject::connect(selectAll, &QCheckBox::toggled, table, [lists](bool on) {
    lists->selected.clear();
    if (on) {
      for (const auto& d : lists->devices) lists->selected.push_back(d.recordId);
    }
    lists->notify();
  });
  // Redrawn after the current signal delivery: a row's own box may be what changed the lists.
  QObject::connect(lists.get(), &TrustedDeviceLists::changed, table,
                   [fill] { (*fill)(); }, Qt::QueuedConnection);
  (*fill)();
  return table;
}

QCoro::Task<void> renewTrustedDevice(WindowContext& ctx, TrustedDevice device,
                                     std::shared_ptr<TrustedDeviceLists> lists) {
  auto b = bind(ctx);
  if (!b) co_return;
  std::vector<std::vector<uint8_t>> ids;
  ids.push_back(device.recordId);
  const QString json = ids_json(ids);
  auto renewed = co_await (*b)->mainRenewTrustedDevices(json);
  if (!renewed) {
    showToast(ctx, renewed.error().message);
    co_return;
  }
  auto devices = co_await TrustedDevice::get(ctx);
  if (!devices) {
    showToast(ctx, devices.error());
    co_return;
  }
  lists->devices = std::move(*devices);
  lists->selected.clear();
  lists->notify();
}

void CommonConfirmDialog(OverlayDialogManager& dialogManager, const QString& content, std::function<void()> onOk) {
  WindowContext& ctx = dialogManager.context();
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, content, onOk](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto ok = [close, onOk] {
      close(true);
      if (onOk) onOk();
    };
    auto cancel = [close] { close(false); };
    auto* text = plainLabel(content);
    text->setWordWrap(true);
    return CustomAlertDialog::make(text,
                                   {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
                                    dialogButton(ctx, QStringLiteral("OK"), ok)},
                                   ok, cancel);
  });
}

void confrimDeleteTrustedDevicesDialog(OverlayDialogManager& dialogManager,
                                       std::shared_ptr<TrustedDeviceLists> lists) {
  WindowContext& ctx = dialogManager.context();
  CommonConfirmDialog(dialogManager, translate(ctx, QStringLiteral("Confirm Delete")) + QLatin1Char('?'), [&ctx, lists] {
    if (lists->selected.empty()) return;
    [[maybe_unused]] auto run = [](WindowContext& ctx, std::shared_ptr<TrustedDeviceLists> lists) -> QCoro::Task<void> {
      auto b = bind(ctx);
      if (!b) co_return;
      if (lists->selected.size() == lists->devices.size()) {
        auto cleared = co_await (*b)->mainClearTrustedDevices();
        if (!cleared) {
          showToast(ctx, cleared.error().message);
          co_return;
        }
        lists->devices.clear();
      } else {
        auto removed = co_await (*b)->mainRemoveTrustedDevices(ids_json(lists->selected));
        if (!removed) {
          showToast(ctx, removed.error().message);
          co_return;
        }
        std::erase_if(lists->devices, [&](const TrustedDevice& d) {
          return std::ranges::find(lists->selected, d.recordId) != lists->selected.end();
        });
      }
      lists->selected.clear();
      lists->notify();
    }(ctx, lists);
  });
}

QCoro::Task<void> manageTrustedDeviceDialog(OverlayDialogManager& dialogManager) {
  WindowContext& ctx = dialogManager.context();
  QPointer<OverlayDialogManager> dm = &dialogManager;
  auto devices = co_await TrustedDevice::get(ctx);
  if (!devices) {
    showToast(ctx, devices.error());
    co_return;
  }
  if (!dm) co_return;
  auto lists = std::make_shared<TrustedDeviceLists>();
  lists->devices = std::move(*devices);
  [[maybe_unused]] auto shown = dm->show<bool>([&ctx, dm, lists](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(trustedDevicesTable(ctx, lists));
    auto* remove = dialogButton(ctx, QStringLiteral("Delete"), [dm, lists] {
      if (dm) confrimDeleteTrustedDevicesDialog(*dm, lists);
    });
    remove->setEnabled(!lists->selected.empty());
    QPointer<DialogButton> removeGuard = remove;
    QObject::connect(lists.get(), &TrustedDeviceLists::changed, body, [removeGuard, lists] {
      if (removeGuard) removeGuard->setEnabled(!lists->selected.empty());
    });
    return CustomAlertDialog::make(
        {.title = dialogTitle(ctx, QStringLiteral("Manage trusted devices")),
         .content = body,
         .actions = {remove, dialogButton(
                                 ctx, QStringLiteral("Close"), [close] { close(false); },
                                 DialogButton::outlined())},
         .contentMaxWidth = 640,
         .onCancel = [close] { close(false); }});
  });
}

}  // namespace ui
