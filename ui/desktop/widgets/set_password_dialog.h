#pragma once
// The dialog that sets, changes or removes the permanent password with which
// incoming connections may log in instead of the one-time password. The new
// password is held to four rules before the core stores it.

#include <QLabel>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "widgets/dialog_inputs.h"
#include "widgets/password_strength.h"

namespace ui {

struct WindowContext;
class DialogButton;

// What the dialog reads from the core when it opens.
struct SetPasswordFacts {
  bool localPermanentPasswordSet = false;
  bool presetPasswordInUse = false;
  int maxLength = 0;
};

// The dialog's body and its state; the buttons are its actions.
class SetPasswordDialogContent : public QWidget {
  Q_OBJECT
 public:
  SetPasswordDialogContent(WindowContext& ctx, SetPasswordFacts facts, std::function<void()> notEmptyCallback,
                           std::function<void()> close, QWidget* parent = nullptr);

  // OK: checks the rules and the confirmation, then asks the core to store
  // the password; closes once it is stored.
  QCoro::Task<void> submit();
  // Remove: asks the core to store the empty password; closes once done.
  QCoro::Task<void> remove();

  bool canSubmit() const { return can_submit_; }
  const QString& tip() const { return tip_; }
  DialogTextField& passwordField() const { return *password_; }
  DialogTextField& confirmationField() const { return *confirmation_; }
  TextEditingController& passwordController() { return password_text_; }
  TextEditingController& confirmationController() { return confirm_text_; }
  std::optional<QString> passwordError() const { return password_->errorText(); }
  std::optional<QString> confirmationError() const { return confirmation_->errorText(); }
  // Each rule chip's label and whether it is met, in rule order.
  std::vector<std::pair<QString, bool>> ruleChips() const;
  PasswordStrengthIndicator& strength() const { return *strength_; }
  DialogButton& okButton() const { return *ok_; }
  DialogButton* removeButton() const { return remove_; }
  DialogButton& cancelButton() const { return *cancel_; }
  // The buttons, in the dialog's order.
  std::vector<QWidget*> actions() const;

 private:
  void onChanged();
  void refreshChips();
  QString prompt(const QString& text) const;

  WindowContext& ctx_;
  SetPasswordFacts facts_;
  std::function<void()> not_empty_callback_;
  std::function<void()> close_;
  std::vector<std::unique_ptr<PasswordValidationRule>> rules_;
  TextEditingController password_text_;
  TextEditingController confirm_text_;
  QString tip_;
  bool can_submit_ = false;
  bool busy_ = false;
  DialogTextField* password_;
  DialogTextField* confirmation_;
  PasswordStrengthIndicator* strength_;
  std::vector<QLabel*> chips_;
  DialogButton* cancel_;
  DialogButton* remove_ = nullptr;
  DialogButton* ok_;
};

// Reads the facts from the core and shows the dialog through the window's
// global dialog manager; completes once it is shown. `notEmptyCallback` runs
// after a non-empty password was stored.
QCoro::Task<void> setPasswordDialog(WindowContext& ctx, std::function<void()> notEmptyCallback = {});

}  // namespace ui
