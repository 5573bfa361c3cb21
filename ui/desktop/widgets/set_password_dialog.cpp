/*
 * Builds the permanent-password dialog and carries its input to the core. setPasswordDialog reads
 * the facts first, then creates SetPasswordDialogContent in the dialog manager's builder; the
 * facts settle the tip, the length limit and whether there is a Remove button. An edit in either
 * field goes through onChanged, which updates the OK handler, the strength indicator and the rule
 * chips. submit and remove make the same core call, remove with an empty password, and share busy_
 * so that a second request is ignored while one is running. Both may resume after the content was
 * deleted, so they test a QPointer before using members again.
 */
#include "desktop/widgets/set_password_dialog.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {


QString chip_style(bool met) {
  return met ? QStringLiteral("color: #2E7D32; background: #E8F5E9; border-radius: 8px; padding: 2px 8px;")
             : QStringLiteral("color: #C2185B; background: #FCE4EC; border-radius: 8px; padding: 2px 8px;");
}

}  // namespace

SetPasswordDialogContent::SetPasswordDialogContent(WindowContext& ctx, SetPasswordFacts facts,
                                                   std::function<void()> notEmptyCallback,
                                                   std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      facts_(facts),
      not_empty_callback_(std::move(notEmptyCallback)),
      close_(std::move(close)) {
  setObjectName(QStringLiteral("SetPasswordDialog"));
  setMinimumWidth(460);
  rules_ = permanentPasswordRules();
  if (facts_.localPermanentPasswordSet) {
    tip_ = translate(ctx, QStringLiteral("password-hidden-tip"));
  } else if (facts_.presetPasswordInUse) {
    tip_ = translate(ctx, QStringLiteral("preset-password-in-use-tip"));
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  DialogTextField::Options hidden;
  hidden.obscureText = true;
  password_ = new DialogTextField(translate(ctx, QStringLiteral("Password")), password_text_, std::nullopt, hidden);
  password_->setObjectName(QStringLiteral("password"));
  column->addWidget(password_);
  strength_ = new PasswordStrengthIndicator(ctx);
  column->addWidget(strength_);
  confirmation_ =
      new DialogTextField(translate(ctx, QStringLiteral("Confirmation")), confirm_text_, std::nullopt, hidden);
  confirmation_->setObjectName(QStringLiteral("confirmation"));
  column->addWidget(confirmation_);
  for (auto* field : {password_, confirmation_}) {
    field->field().setPlaceholderText(QString());
    // A limit of 0 means none could be read, and the field keeps its own default. The limit counts
    // typed characters, including outer spaces that are trimmed later.
    if (facts_.maxLength > 0) field->field().setMaxLength(facts_.maxLength);
  }
  if (!tip_.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->addWidget(new IconView(IconKind::info, 16));
    auto* tip = plainLabel(tip_);
    tip->setObjectName(QStringLiteral("tip"));
    tip->setWordWrap(true);
    row->addWidget(tip, 1);
    column->addLayout(row);
  }
  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  // Chips are added in the order of rules_. refreshChips and ruleChips rely on this, using one
  // index for both lists.
  for (const auto& rule : rules_) {
    auto* chip = plainLabel(rule->name(ctx));
    chips_.push_back(chip);
    chips->addWidget(chip);
  }
  chips->addStretch(1);
  column->addLayout(chips);

  cancel_ = dialogButton(ctx, QStringLiteral("Cancel"), [this] { close_(); }, DialogButton::outlined());
  // Without a local password there is nothing to remove: remove_ stays null and actions() leaves
  // the button out.
  if (facts_.localPermanentPasswordSet) {
    remove_ = dialogButton(ctx, QStringLiteral("Remove"), [this] { [[maybe_unused]] auto removing = remove(); });
    remove_->setObjectName(QStringLiteral("removeButton"));
  }
  // Made without a handler; onChanged gives it one when there is something to submit.
  ok_ = dialogButton(ctx, QStringLiteral("OK"), {});
  ok_->setObjectName(QStringLiteral("okButton"));

  // Typing clears the error of the edited field only; an error at the other field stays until that
  // one is edited or a new request starts.
  QObject::connect(&password_text_, &TextEditingController::changed, this, [this] {
    password_->setErrorText(std::nullopt);
    onChanged();
  });
  QObject::connect(&confirm_text_, &TextEditingController::changed, this, [this] {
    confirmation_->setErrorText(std::nullopt);
    onChanged();
  });
  // Must come after the strength indicator, the chips and the OK button are made, because
  // onChanged uses all three.
  onChanged();
  password_->field().setFocus();
}

std::vector<QWidget*> SetPasswordDialogContent::actions() const {
  std::vector<QWidget*> out{cancel_};
  if (remove_) out.push_back(remove_);
  out.push_back(ok_);
  return out;
}

void SetPasswordDialogContent::onChanged() {
  // Text in either field is enough. With only the confirmation filled in, OK works and submit then
  // reports the mismatch. Spaces alone do not count as text.
  can_submit_ = !password_text_.text().trimmed().isEmpty() || !confirm_text_.text().trimmed().isEmpty();
  if (can_submit_) {
    ok_->setOnPressed([this] { [[maybe_unused]] auto submitting = submit(); });
  } else {
    ok_->setOnPressed({});
  }
  strength_->setPassword(password_text_.text().trimmed());
  refreshChips();
}

// Trims as submit does, so the chips judge the very string that would be stored: " abc " is judged
// as "abc".
void SetPasswordDialogContent::refreshChips() {
  const QString password = password_text_.text().trimmed();
  for (std::size_t i = 0; i < rules_.size(); ++i) chips_[i]->setStyleSheet(chip_style(rules_[i]->validate(password)));
}

std::vector<std::pair<QString, bool>> SetPasswordDialogContent::ruleChips() const {
  const QString password = password_text_.text().trimmed();
  std::vector<std::pair<QString, bool>> out;
  for (std::size_t i = 0; i < rules_.size(); ++i) out.emplace_back(chips_[i]->text(), rules_[i]->validate(password));
  return out;
}

QString SetPasswordDialogContent::prompt(const QString& text) const {
  return translate(ctx_, QStringLiteral("Prompt")) + QStringLiteral(": ") + text;
}

QCoro::Task<void> SetPasswordDialogContent::submit() {
  // The dialog's own submit action can call this as well as the OK button, so both conditions are
  // tested here too.
  if (!can_submit_ || busy_) co_return;
  password_->setErrorText(std::nullopt);
  confirmation_->setErrorText(std::nullopt);
  const QString password = password_text_.text().trimmed();
  // An empty password skips the rules but still cannot be stored from here: can_submit_ then
  // implies a non-empty confirmation, which fails the comparison below.
  if (!password.isEmpty()) {
    QStringList unmet;
    for (const auto& rule : rules_) {
      // All unmet rules are collected first, so the user sees them in one message instead of one
      // per attempt.
      if (!rule->validate(password)) unmet << rule->name(ctx_);
    }
    if (!unmet.isEmpty()) {
      password_->setErrorText(prompt(unmet.join(QStringLiteral(", "))));
      co_return;
    }
  }
  if (confirm_text_.text().trimmed() != password) {
    confirmation_->setErrorText(prompt(translate(ctx_, QStringLiteral("The confirmation is not identical."))));
    co_return;
  }
  QPointer<SetPasswordDialogContent> self(this);
  auto b = bind(ctx_);
  bool stored = false;
  busy_ = true;
  // With no bridge or no result, `stored` stays false and the user sees the same "Failed" message
  // as for a refusal by the core.
  if (b) stored = (co_await (*b)->mainSetPermanentPasswordWithResult(password)).value_or(false);
  // Must come before busy_ is reset, since that would write to a deleted object.
  if (!self) co_return;
  busy_ = false;
  if (!stored) {
    password_->setErrorText(prompt(translate(ctx_, QStringLiteral("Failed"))));
    co_return;
  }
  // Taken before the dialog goes: closing it deletes this content.
  auto callback = not_empty_callback_;
  auto close = close_;
  if (!password.isEmpty() && callback) callback();
  if (close) close();
}

// Ignores whatever is typed in the fields: it is neither checked nor sent, and can_submit_ plays
// no part. Only a request already running stops it.
QCoro::Task<void> SetPasswordDialogContent::remove() {
  if (busy_) co_return;
  password_->setErrorText(std::nullopt);
  confirmation_->setErrorText(std::nullopt);
  QPointer<SetPasswordDialogContent> self(this);
  auto b = bind(ctx_);
  bool stored = false;
  busy_ = true;
  if (b) stored = (co_await (*b)->mainSetPermanentPasswordWithResult(QString())).value_or(false);
  if (!self) co_return;
  busy_ = false;
  if (!stored) {
    password_->setErrorText(prompt(translate(ctx_, QStringLiteral("Failed"))));
    co_return;
  }
  // Copied to a local because closing deletes this content and close_ with it.
  auto close = close_;
  if (close) close();
}

QCoro::Task<void> setPasswordDialog(WindowContext& ctx, std::function<void()> notEmptyCallback) {
  auto b = bind(ctx);
  if (!b) co_return;
  auto* impl = *b;
  SetPasswordFacts facts;
  const auto local = co_await impl->mainGetCommon(QStringLiteral("local-permanent-password-set"));
  const auto any = co_await impl->mainGetCommon(QStringLiteral("permanent-password-set"));
  // The core answers with text. Anything other than "true", a missing answer included, counts as
  // false.
  facts.localPermanentPasswordSet = local.value_or(QString()) == QLatin1String("true");
  // Example: local "false" with overall "true" means a preset password is in use. If both are
  // "true", the local one wins and this stays false, so the two facts are never both set.
  facts.presetPasswordInUse = !facts.localPermanentPasswordSet && any.value_or(QString()) == QLatin1String("true");
  // A limit that cannot be read becomes 0, which the content takes as no limit to set.
  facts.maxLength = static_cast<int>(impl->mainMaxEncryptLen().value_or(0));
  auto global = globalFFI(ctx);
  if (!global) co_return;
  auto& manager = sessionDialogs(*global);
  // Not awaited: the dialog's result tells nothing more than its own actions did.
  [[maybe_unused]] auto shown = manager.show<bool>(
      [&ctx, facts, notEmptyCallback](auto, auto close, QWidget*) -> QWidget* {
        // Closes without a result, since nobody waits for one.
        auto closer = [close] { close(std::nullopt); };
        auto* content = new SetPasswordDialogContent(ctx, facts, notEmptyCallback, closer);
        auto* title = new QWidget;
        auto* row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new IconView(IconKind::lockOutline, 20));
        row->addWidget(dialogTitle(ctx, QStringLiteral("Set Password")), 1);
        // The submit action below may outlive the content, so it holds a guarded pointer instead
        // of a plain one.
        QPointer<SetPasswordDialogContent> guarded(content);
        auto* dialog = CustomAlertDialog::make(
            content, content->actions(),
            [guarded] {
              // Applies the same condition as the OK button, which has no handler while there is
              // nothing to submit.
              if (guarded && guarded->canSubmit()) [[maybe_unused]] auto submitting = guarded->submit();
            },
            closer, title);
        dialog->setMinimumWidth(500);
        dialog->setMaximumWidth(500);
        return dialog;
      });
}

}  // namespace ui
