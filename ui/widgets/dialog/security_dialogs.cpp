// The ID, whitelist, PIN and confirmation dialogs of the security settings.
#include "widgets/dialog/security_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

#include <QCoro/QCoroTimer>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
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

// Takes two forms: one with "::" standing for left-out groups, such as "fe80::1", and the full
// one, a group followed by seven more with colons, eight in total. Either may carry a prefix
// length from 1 to 128, so "2001:db8::/32" matches and a length of 0 does not.
const QRegularExpression& ipv6() {
  static const QRegularExpression re(QStringLiteral(
      R"(^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*)"
      R"(|((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$)"));
  return re;
}

// A run of separators counts as one, so "a, ;b" gives "a" and "b". Trimming removes only white
// space: in ",a" the comma stays and yields an empty entry before "a", which the caller has to
// drop.
QStringList split_entries(const QString& text) {
  static const QRegularExpression sep(QStringLiteral("[\\s,;\\n]+"));
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  return trimmed.split(sep);
}

// Takes the code points 0 to 31 and 127 to 159: DEL (127) counts as a control character, "é" (233)
// does not.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// True means that the core call returned a value; false covers both a failed call and a missing
// core. `key` and `value` are taken by value, since the coroutine can outlive the caller's
// strings.
QCoro::Task<bool> set_option(WindowContext& ctx, QString key, QString value) {
  auto b = bind(ctx);
  if (!b) co_return false;
  co_return (co_await (*b)->mainSetOption(key, value)).has_value();
}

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

// Has the same contract as parseIpWhitelist, but refuses an entry only for control characters and
// puts no other condition on its form. Empty entries are dropped first, so "a;;b," becomes "a,b".
std::expected<QString, QString> parseIdWhitelist(const QString& text) {
  QStringList entries = split_entries(text);
  entries.removeAll(QString());
  for (const QString& entry : entries) {
    // Checked as whole code points, so a character outside the basic plane is tested once and not
    // as two surrogate halves.
    const auto points = entry.toUcs4();
    if (std::ranges::any_of(points, [](char32_t c) { return is_control(c); })) return std::unexpected(entry);
  }
  return entries.join(QLatin1Char(','));
}

// Runs every rule even after one has failed, and keeps the order of changeIdRules(). The ID dialog
// relies on that order to match results to its labels, and on the full list to name all failed
// rules at once.
std::vector<IdRuleResult> checkNewId(WindowContext& ctx, const QString& id) {
  const QString trimmed = id.trimmed();
  std::vector<IdRuleResult> results;
  for (const auto& rule : changeIdRules()) results.push_back({rule->name(ctx), rule->validate(trimmed)});
  return results;
}

// Checks the typed ID against the rules on each change, and again on submit. A passing ID goes to
// the core, whose status is then polled until the change has ended. The dialog closes with true on
// an empty status and otherwise stays open with the status as its error.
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
    // The check of an empty ID is made only for the rule names. Labels are added in the order of
    // the results, so index i means the same rule here and in `recheck`.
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
    // Colours the labels for the still empty field, before any change signal has come.
    recheck();
    QObject::connect(controller, &TextEditingController::changed, body, recheck);
    // The submit coroutine can still be waiting when the dialog is destroyed. These guarded
    // pointers then turn null instead of dangling.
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
      // This lambda captures nothing on purpose: captures live in the lambda object, which is gone
      // after this statement, while parameters are kept in the coroutine frame until it ends.
      // Dropping the returned task does not stop the coroutine.
      [[maybe_unused]] auto run = [](WindowContext& ctx, QString newId, QPointer<DialogTextField> field,
                                     QPointer<QProgressBar> busy,
                                     OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
        auto b = bind(ctx);
        if (!b) co_return;
        CorvalisImpl* core = *b;
        // Not awaited, as the outcome is read from the status below.
        [[maybe_unused]] auto started = core->mainChangeId(newId);
        QString status = (co_await core->mainGetAsyncStatus()).value_or(QString());
        // A single space means that the change is still running; other values end the loop. The
        // wait between polls leaves the event loop free, so the dialog stays responsive.
        while (status == QLatin1String(" ")) {
          co_await QCoro::sleepFor(std::chrono::milliseconds(100));
          // Once the field is gone there is nowhere to show a result, so polling stops.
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

// What sets one whitelist dialog apart from another. `parse` returns the text to store, or the
// entry it refused, which is shown after the translated `invalid` text. The strings are held as
// bare pointers, so they must be literals or live as long as the dialog.
struct WhitelistKind {
  const char* option;
  const char* title;
  std::vector<const char*> tips;
  const char* invalid;
  std::expected<QString, QString> (*parse)(const QString&);
};

// Shows the stored list one entry per line and writes it back joined by commas. The dialog's
// closures hold their own copy of `kind`, because the callers pass a temporary that ends when this
// function returns.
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
    // Queued so that it runs after the builder has returned, when the field has been handed to the
    // dialog. If the field is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(edit, [edit] { edit->setFocus(); }, Qt::QueuedConnection);

    // Shared by OK and Clear. `refresh` runs only after the option call has finished, so a caller
    // that reads the option again does not do so too early. The coroutine takes its data as
    // parameters for the same lifetime reason as in changeIdDialog.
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
      // An empty list is written as the default value, so emptying the field and pressing OK has
      // the same effect as Clear.
      store(parsed->isEmpty() ? empty : *parsed);
    };
    std::vector<QWidget*> actions{
        cancelButton(ctx, close)};
    // A fixed option can be read but not changed: the field is disabled and Cancel is the only
    // button.
    if (!fixed) {
      actions.push_back(dialogButton(ctx, QStringLiteral("Clear"), [store, empty] { store(empty); },
                                     DialogButton::outlined()));
      actions.push_back(dialogButton(ctx, QStringLiteral("OK"), submit));
    }
    // No submit handler is passed. Enter starts a new line in this field, and a typed list is
    // stored only through the OK button.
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

// Asks for the PIN twice and hands it to the core, which has the last word. The dialog stays open
// with an error when the two texts differ or the core answers with a message.
void changeUnlockPinDialog(OverlayDialogManager& dialogManager, const QString& currentPin,
                           std::function<void()> refresh) {
  WindowContext& ctx = dialogManager.context();
  uint64_t maxLength = 128;
  // The core's limit is used when it can be had, and 128 stands in without a core or an answer. It
  // caps what can be typed in both fields.
  if (auto b = bind(ctx)) maxLength = (*b)->mainMaxEncryptLen().value_or(maxLength);
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, currentPin, refresh, maxLength](
                                                             OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both fields start with the current PIN, so pressing OK without an edit passes the comparison
    // and sends the same PIN again.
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
      // Both sides are trimmed here and the trimmed text is what gets sent, so "1234 " and "1234"
      // count as equal. Two empty fields are equal too, and an empty PIN is then sent.
      if (pin->text().trimmed() != confirm->text().trimmed()) {
        confirmField->setErrorText(translate(ctx, QStringLiteral("The confirmation is not identical.")));
        return;
      }
      auto b = bind(ctx);
      // An empty answer means success. Other answers are message keys to translate and show, and a
      // missing core or a failed call is turned into "Failed" so that it takes the same path.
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

// Compares the trimmed input with `storedPin` as passed, without trimming the latter. A wrong PIN
// leaves the dialog open for another try, with no count of attempts kept here.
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
        // Runs before the dialog is closed, the reverse of the order in CommonConfirmDialog.
        // Cancelling closes with false and never gets here.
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
// `content` is shown as passed, so the caller translates it. The result is reported only through
// `onOk`; a cancelled dialog calls nothing back.
void CommonConfirmDialog(OverlayDialogManager& dialogManager, const QString& content, std::function<void()> onOk) {
  WindowContext& ctx = dialogManager.context();
  [[maybe_unused]] auto shown = dialogManager.show<bool>([&ctx, content, onOk](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    auto ok = [close, onOk] {
      // Closing comes first, so `onOk` runs after this dialog has been told to close and may open
      // a dialog of its own.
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

}  // namespace ui
