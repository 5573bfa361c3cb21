/*
 * Turns sizes, durations and names into display strings and colours, tests points and paths, and
 * updates a text field. The functions share no state and do not call one another. Derived colours
 * come from plain arithmetic on UTF-16 code units, not a seeded hash, so the same arguments give
 * the same colour on each run.
 */
#include "base/value_helpers.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "ground/material_colors.h"

namespace ui {

QString readableFileSize(double size) {
  constexpr double kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  auto with_unit = [](double value, const char* unit) {
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(unit);
  };
  // The limits are strict: 1023 stays in bytes, while 1024 becomes "1.00 KB". A negative size also
  // ends here, in bytes.
  if (size < kKb) return with_unit(size, "B");
  if (size < kMb) return with_unit(size / kKb, "KB");
  if (size < kGb) return with_unit(size / kMb, "MB");
  return with_unit(size / kGb, "GB");
}

QString formatDurationToTime(std::chrono::seconds duration) {
  const qint64 total = std::max<qint64>(duration.count(), 0);
  auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  // 3725 seconds: 3725 / 3600 = 1, 62 % 60 = 2, 3725 % 60 = 5, so "01:02:05".
  return two(total / 3600) + QLatin1Char(':') + two(total / 60 % 60) + QLatin1Char(':') + two(total % 60);
}

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

QString nonBreaking(const QString& text) {
  QString out = text;
  return out.replace(QLatin1Char(' '), QChar(0x00A0));
}

QString toShortString(QStringView valueText) {
  // Without a dot the index is -1, so the part starts at 0 and the whole text is returned.
  const auto dot = valueText.lastIndexOf(QLatin1Char('.'));
  return valueText.mid(dot + 1).toString();
}

QColor str2color(const QString& text, int alpha) {
  uint32_t hash = 0;
  // Unsigned arithmetic wraps on long texts. "ab" gives 97 * 31 + 98 = 3105, or 0x0C21: red 0,
  // green 12, blue 33.
  for (QChar unit : text) hash = hash * 31 + unit.unicode();
  const uint32_t a = static_cast<uint32_t>(std::clamp(alpha, 0, 255));
  return QColor::fromRgba((a << 24) | (hash & 0xFF7FFFu));
}

QColor str2color2(const QString& name, std::span<const QRgb> used) {
  static constexpr std::array<std::pair<const char*, QRgb>, 12> kTable{{
      {"red", material::red},
      {"green", material::green},
      {"blue", material::blue},
      {"orange", material::orange},
      {"purple", material::purple},
      {"grey", material::grey},
      {"cyan", material::cyan},
      {"lime", material::lime},
      {"teal", material::teal},
      {"pink", material::pink200},
      {"indigo", material::indigo},
      {"brown", material::brown},
  }};
  const QString lower = name.toLower();
  for (const auto& [key, colour] : kTable) {
    if (lower == QLatin1String(key)) return QColor::fromRgba(colour);
  }
  if (lower == QLatin1String("yellow")) return QColor::fromRgba(material::yellow);
  // The sum takes the name as written, not lowered, so letter case can change the pick. "ab" gives
  // 195, and 195 % 12 = 3 picks orange.
  uint64_t sum = 0;
  for (QChar unit : name) sum += unit.unicode();
  QRgb picked = kTable[sum % kTable.size()].second;
  auto is_used = [&](QRgb colour) { return std::ranges::find(used, colour) != used.end(); };
  // Colours compare as whole values, alpha included. The first unused one in table order wins;
  // when none is left, the first pick stays.
  if (is_used(picked)) {
    for (const auto& [key, colour] : kTable) {
      if (!is_used(colour)) {
        picked = colour;
        break;
      }
    }
  }
  return QColor::fromRgba(picked);
}

bool isPointInRect(const QPointF& point, const QRectF& rect) {
  return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y() &&
         point.y() <= rect.bottom();
}

void updateTextAndPreserveSelection(QLineEdit& field, const QString& text) {
  // Read before setText, which clears the selection.
  const bool hadSelection = field.hasSelectedText();
  field.setText(text);
  field.deselect();
  if (hadSelection) field.setSelection(0, static_cast<int>(text.size()));
}

bool AndroidDocuments::isPath(const QString& path) { return path.startsWith(QLatin1String("/@corvalis/")); }

bool AndroidDocuments::isRoot(const QString& path) {
  static const QRegularExpression kRoot(QStringLiteral("^/@corvalis/tree/[^/]+/[^/]+$"));
  return kRoot.match(path).hasMatch();
}

}  // namespace ui
