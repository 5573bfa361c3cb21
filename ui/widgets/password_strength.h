#pragma once
// The rules a new password is held to and the bar that shows how strong it
// is.

#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace ui {

struct WindowContext;

class PasswordValidationRule {
 public:
  virtual ~PasswordValidationRule() = default;
  // The translated name shown on the rule's chip and in errors.
  virtual QString name(WindowContext& ctx) const = 0;
  virtual bool validate(const QString& text) const = 0;
};

// A character 0 to 9.
class DigitValidationRule : public PasswordValidationRule {
 public:
  QString name(WindowContext& ctx) const override;
  bool validate(const QString& text) const override;
};
// A character that upper-casing leaves and lower-casing changes.
class UppercaseValidationRule : public PasswordValidationRule {
 public:
  QString name(WindowContext& ctx) const override;
  bool validate(const QString& text) const override;
};
class LowercaseValidationRule : public PasswordValidationRule {
 public:
  QString name(WindowContext& ctx) const override;
  bool validate(const QString& text) const override;
};
class MinCharactersValidationRule : public PasswordValidationRule {
 public:
  explicit MinCharactersValidationRule(int min) : min_(min) {}
  QString name(WindowContext& ctx) const override;
  bool validate(const QString& text) const override { return text.size() >= min_; }

 private:
  int min_;
};

// The rules of a new ID.
class IdValidationRule {
 public:
  virtual ~IdValidationRule() = default;
  virtual QString name(WindowContext& ctx) const = 0;
  virtual bool validate(const QString& text) const = 0;
};
// A non-empty text holding a match of the pattern; named by the translated key.
class RegexValidationRule : public IdValidationRule {
 public:
  RegexValidationRule(QString ruleName, QRegularExpression regex)
      : ruleName_(std::move(ruleName)), regex_(std::move(regex)) {}
  QString name(WindowContext& ctx) const override;
  bool validate(const QString& text) const override;

 private:
  QString ruleName_;
  QRegularExpression regex_;
};
// min <= length (in UTF-16 units) <= max.
class LengthRangeValidationRule : public IdValidationRule {
 public:
  LengthRangeValidationRule(int min, int max) : min_(min), max_(max) {}
  QString name(WindowContext& ctx) const override;
  bool validate(const QString& text) const override;

 private:
  int min_;
  int max_;
};

// The rules in the order their chips show: of a new ID, of a permanent password.
std::vector<std::unique_ptr<IdValidationRule>> changeIdRules();
std::vector<std::unique_ptr<PasswordValidationRule>> permanentPasswordRules();

// The estimated strength of a password from 0 to 1.
double passwordStrength(const QString& password);

// Three segments and a label: below 0.33 "Weak", below 0.67 "Medium", else
// "Strong"; nothing while the password is empty.
class PasswordStrengthIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit PasswordStrengthIndicator(WindowContext& ctx, QWidget* parent = nullptr);
  void setPassword(const QString& password);
  // The translated label shown; empty for no password.
  QString label() const;
  QSize sizeHint() const override { return {200, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  WindowContext& ctx_;
  QString password_;
  double strength_ = 0;
};

}  // namespace ui
