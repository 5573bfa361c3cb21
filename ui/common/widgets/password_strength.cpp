/*
 * Rates a password for the UI: small rules each test one property of the text, and an indicator
 * widget paints an overall strength. The strength comes from zxcvbn's entropy estimate, scaled to
 * 0..1. setPassword stores the text and its strength together and asks for a repaint; painting and
 * the label read only those stored values, so the estimate runs once per change, not once per
 * paint.
 */
#include "common/widgets/password_strength.h"

#include <QPainter>

#include <zxcvbn.h>

#include <algorithm>

#include "common.h"
#include "utils/system_library.h"

namespace ui {

namespace {

// As shares of kStrongBits these lie near 21 and 43 bits: 30 bits give 0.47, Medium, and 48 bits
// give 0.75, Strong. A value equal to a threshold belongs to the higher class.
constexpr double kMediumThreshold = 0.33;
constexpr double kStrongThreshold = 0.67;
// Bits of entropy at which a password counts as fully strong.
constexpr double kStrongBits = 64;

}  // namespace

QString DigitValidationRule::name(WindowContext& ctx) const { return translate(ctx, QStringLiteral("digit")); }
bool DigitValidationRule::validate(const QString& text) const {
  return std::ranges::any_of(text, [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString UppercaseValidationRule::name(WindowContext& ctx) const { return translate(ctx, QStringLiteral("uppercase")); }
bool UppercaseValidationRule::validate(const QString& text) const {
  // The second test keeps out characters without case: '7' equals its own upper case, but its
  // lower case is '7' too, so it does not count.
  return std::ranges::any_of(text, [](QChar c) { return c.toUpper() == c && c.toLower() != c; });
}

QString LowercaseValidationRule::name(WindowContext& ctx) const { return translate(ctx, QStringLiteral("lowercase")); }
bool LowercaseValidationRule::validate(const QString& text) const {
  return std::ranges::any_of(text, [](QChar c) { return c.toLower() == c && c.toUpper() != c; });
}

QString MinCharactersValidationRule::name(WindowContext& ctx) const {
  return translate(ctx, QStringLiteral("length>=")) + QString::number(min_);
}

double passwordStrength(const QString& password) {
  if (password.isEmpty()) return 0;
  // Static, so the library object is made at the first non-empty password and shared by later
  // calls. When the function cannot be found the result is 0, as for an empty password.
  static SystemLibrary library(AMBERLYN_ZXCVBN_LIBRARY);
  auto* match = library.function<decltype(ZxcvbnMatch)>("ZxcvbnMatch");
  if (!match) return 0;
  const QByteArray utf8 = password.toUtf8();
  const double bits = match(utf8.constData(), nullptr, nullptr);
  return std::clamp(bits / kStrongBits, 0.0, 1.0);
}

PasswordStrengthIndicator::PasswordStrengthIndicator(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("PasswordStrengthIndicator"));
  setFixedHeight(20);
}

void PasswordStrengthIndicator::setPassword(const QString& password) {
  password_ = password;
  strength_ = passwordStrength(password);
  update();
}

QString PasswordStrengthIndicator::label() const {
  if (password_.isEmpty()) return {};
  if (strength_ < kMediumThreshold) return translate(ctx_, QStringLiteral("Weak"));
  if (strength_ < kStrongThreshold) return translate(ctx_, QStringLiteral("Medium"));
  return translate(ctx_, QStringLiteral("Strong"));
}

void PasswordStrengthIndicator::paintEvent(QPaintEvent*) {
  if (password_.isEmpty()) return;
  QPainter p(this);
  const int segments = strength_ < kMediumThreshold ? 1 : strength_ < kStrongThreshold ? 2 : 3;
  const QColor color = segments == 1 ? QColor(0xE5, 0x39, 0x35) : segments == 2 ? QColor(0xFB, 0x8C, 0x00) : QColor(0x43, 0xA0, 0x47);
  const int label_width = 70;
  const int bar_width = std::max(0, width() - label_width);
  const int gap = 4;
  // At a width of 370 the bars get 300, so each is (300 - 8) / 3 = 97 wide and they start at 0,
  // 101 and 202. The max calls keep a very narrow widget from producing negative widths.
  const int each = std::max(0, (bar_width - 2 * gap) / 3);
  for (int i = 0; i < 3; ++i) {
    const QRect segment(i * (each + gap), height() / 2 - 2, each, 4);
    p.fillRect(segment, i < segments ? color : QColor(128, 128, 128, 60));
  }
  p.setPen(color);
  p.drawText(QRect(bar_width + 6, 0, label_width - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, label());
}

}  // namespace ui
