/*
 * Judges new IDs and passwords against small rule objects, and turns a password's estimated
 * entropy into a three-segment bar with a word beside it. The two factory functions build the rule
 * lists; each rule answers for itself through validate() and supplies its own translated name.
 * setPassword() stores the text together with the result of passwordStrength(), and both label()
 * and paintEvent() read that stored pair, so a repaint never estimates again.
 */
#include "widgets/password_strength.h"

#include <QPainter>

#include <zxcvbn.h>

#include <algorithm>

#include "base/common.h"
#include "base/system_library.h"

namespace ui {

namespace {

// Each threshold belongs to the level above it, as the tests use "<". With 64 bits as full
// strength, Medium starts at 0.33 * 64 = 21.12 bits and Strong at 0.67 * 64 = 42.88 bits.
constexpr double kMediumThreshold = 0.33;
constexpr double kStrongThreshold = 0.67;
// Bits of entropy at which a password counts as fully strong.
constexpr double kStrongBits = 64;

}  // namespace

QString DigitValidationRule::name(WindowContext& ctx) const { return translate(ctx, QStringLiteral("digit")); }
bool DigitValidationRule::validate(const QString& text) const {
  // Compared by range, so digits of other scripts do not count.
  return std::ranges::any_of(text, [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString UppercaseValidationRule::name(WindowContext& ctx) const { return translate(ctx, QStringLiteral("uppercase")); }
// Whole code points, so that a letter outside the basic plane counts too.
bool UppercaseValidationRule::validate(const QString& text) const {
  // The second test drops characters that have no case: '7' equals its own upper-case form but
  // does not change when lower-cased, so it fails, while 'A' passes both.
  return std::ranges::any_of(text.toUcs4(), [](char32_t c) { return QChar::toUpper(c) == c && QChar::toLower(c) != c; });
}

QString LowercaseValidationRule::name(WindowContext& ctx) const { return translate(ctx, QStringLiteral("lowercase")); }
bool LowercaseValidationRule::validate(const QString& text) const {
  return std::ranges::any_of(text.toUcs4(), [](char32_t c) { return QChar::toLower(c) == c && QChar::toUpper(c) != c; });
}

QString MinCharactersValidationRule::name(WindowContext& ctx) const {
  return translate(ctx, QStringLiteral("length>=") + QString::number(min_));
}

QString RegexValidationRule::name(WindowContext& ctx) const { return translate(ctx, ruleName_); }
bool RegexValidationRule::validate(const QString& text) const {
  // The empty check rejects an empty text even for a pattern that could match nothing. hasMatch()
  // accepts a match anywhere, so a pattern meant for the whole text needs its own anchors.
  return !text.isEmpty() && regex_.match(text).hasMatch();
}

QString LengthRangeValidationRule::name(WindowContext& ctx) const {
  // The numbers go in after translation, so a translation must keep both placeholders; 6 and 16
  // fill them as "6" and "16".
  return translate(ctx, QStringLiteral("length %min% to %max%"))
      .replace(QStringLiteral("%min%"), QString::number(min_))
      .replace(QStringLiteral("%max%"), QString::number(max_));
}
bool LengthRangeValidationRule::validate(const QString& text) const {
  return text.size() >= min_ && text.size() <= max_;
}

std::vector<std::unique_ptr<IdValidationRule>> changeIdRules() {
  std::vector<std::unique_ptr<IdValidationRule>> rules;
  // Each rule tests one thing, so a text can fail a single one: "1abcdef" fails only here, "ab_1"
  // only the length rule, and "abc def" only the allowed characters.
  rules.push_back(std::make_unique<RegexValidationRule>(QStringLiteral("starts with a letter"),
                                                        QRegularExpression(QStringLiteral("^[a-zA-Z]"))));
  rules.push_back(std::make_unique<LengthRangeValidationRule>(6, 16));
  rules.push_back(std::make_unique<RegexValidationRule>(QStringLiteral("allowed characters"),
                                                        QRegularExpression(QStringLiteral("^[a-zA-Z0-9_-]+$"))));
  return rules;
}

std::vector<std::unique_ptr<PasswordValidationRule>> permanentPasswordRules() {
  std::vector<std::unique_ptr<PasswordValidationRule>> rules;
  rules.push_back(std::make_unique<DigitValidationRule>());
  rules.push_back(std::make_unique<UppercaseValidationRule>());
  rules.push_back(std::make_unique<LowercaseValidationRule>());
  rules.push_back(std::make_unique<MinCharactersValidationRule>(8));
  return rules;
}

double passwordStrength(const QString& password) {
  if (password.isEmpty()) return 0;
  // Created at the first call with a non-empty password and shared by later calls. If the function
  // cannot be found the result is 0, which the indicator shows as Weak.
  static SystemLibrary library(AMBERLYN_ZXCVBN_LIBRARY);
  auto* match = library.function<decltype(ZxcvbnMatch)>("ZxcvbnMatch");
  if (!match) return 0;
  const QByteArray utf8 = password.toUtf8();
  // No user dictionary is given and no match details are requested, so there is nothing to free
  // afterwards.
  const double bits = match(utf8.constData(), nullptr, nullptr);
  // 32 bits give 0.5, which is Medium; 80 bits would give 1.25 and are cut to 1.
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
  QPainter p(this);
  // These cases must stay in step with label(), or the number of filled bars and the word would
  // disagree.
  const int segments = password_.isEmpty()                 ? 0
                       : strength_ < kMediumThreshold ? 1
                       : strength_ < kStrongThreshold ? 2
                                                      : 3;
  // With no segments the last colour is picked but not used: all bars are grey and the empty label
  // returns before the text is drawn.
  const QColor color = segments == 1 ? QColor(0xF9, 0xA8, 0x25) : segments == 2 ? QColor(0x1E, 0x88, 0xE5) : QColor(0x43, 0xA0, 0x47);
  const QString text = label();
  // No label, no gap: the bars take the whole width.
  const int label_width = text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(text) + 8;
  const int bar_width = std::max(0, width() - label_width);
  const int gap = 4;
  // Integer division can leave a pixel or two spare. For a width of 200 and a text 30 wide,
  // label_width is 38, bar_width 162 and each bar (162 - 8) / 3 = 51, placed at 0, 55 and 110; the
  // text starts at 170.
  const int each = std::max(0, (bar_width - 2 * gap) / 3);
  for (int i = 0; i < 3; ++i) {
    const QRect segment(i * (each + gap), height() / 2 - 4, each, 8);
    p.fillRect(segment, i < segments ? color : QColor(160, 160, 160, 110));
  }
  if (text.isEmpty()) return;
  p.setPen(color);
  p.drawText(QRect(bar_width + 8, 0, label_width - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace ui
