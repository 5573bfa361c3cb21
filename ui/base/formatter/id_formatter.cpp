/*
 * Text is stripped of whitespace, a trailing mark is split off, and the remainder is grouped only
 * if it reads as a signed 64-bit integer; the edit function runs a whole field through this and
 * then places the cursor. No state is kept, and a text that is already grouped comes out the same,
 * since its blanks go first.
 */
#include "base/formatter/id_formatter.h"

#include <algorithm>
#include <cctype>

namespace ui {

namespace {

// A signed 64-bit integer: an optional sign, then decimal digits or "0x"
// and hexadecimal digits, inside the 64-bit range.
bool is_integer(const QString& text) {
  if (text.isEmpty()) return false;
  const bool negative = text.front() == QLatin1Char('-');
  const int start = (negative || text.front() == QLatin1Char('+')) ? 1 : 0;
  QStringView digits = QStringView(text).mid(start);
  int base = 10;
  if (digits.startsWith(QLatin1String("0x"))) {
    digits = digits.mid(2);
    base = 16;
  }
  if (digits.isEmpty()) return false;
  for (const QChar ch : digits) {
    // isDigit also accepts the digits of other scripts, so ASCII is checked first.
    if (ch.unicode() > 0x7f) return false;
    const bool ok = base == 10 ? ch.isDigit() : std::isxdigit(static_cast<unsigned char>(ch.unicode())) != 0;
    if (!ok) return false;
  }
  bool fits = false;
  const qulonglong magnitude = digits.toULongLong(&fits, base);
  if (!fits) return false;
  // The negative side reaches one further: -9223372036854775808 passes, 9223372036854775808 does
  // not.
  const qulonglong limit = negative ? qulonglong(1) << 63 : (qulonglong(1) << 63) - 1;
  return magnitude <= limit;
}

}  // namespace

QString trimID(const QString& id) {
  QString out;
  out.reserve(id.size());
  for (const QChar ch : id) {
    if (!ch.isSpace()) out += ch;
  }
  return out;
}

QString formatID(const QString& id) {
  QString rest = trimID(id);
  QString mark;
  if (rest.endsWith(QLatin1String("/r")) || rest.endsWith(QLatin1String("\\r"))) {
    mark = rest.right(2);
    rest.chop(2);
  }
  if (!is_integer(rest)) return id;
  if (rest.size() < 4) return rest + mark;
  QString grouped;
  // The first group takes the remainder: seven characters give 7 % 3 = 1, so 1234567 becomes "1
  // 234 567".
  const int first = static_cast<int>(rest.size() % 3 == 0 ? 3 : rest.size() % 3);
  grouped = rest.left(first);
  for (int i = first; i < rest.size(); i += 3) grouped += QLatin1Char(' ') + rest.mid(i, 3);
  return grouped + mark;
}

IdEdit IDTextInputFormatter(const QString& oldText, const IdEdit& edited) {
  if (edited.text.isEmpty() || edited.text == oldText) return edited;
  const int from_end = static_cast<int>(edited.text.size()) - edited.cursor;
  IdEdit out;
  out.text = formatID(edited.text);
  // With "12345" and the cursor at 2, from_end is 3 and "12 345" gets 6 - 3 = 3. Removed blanks
  // can push this below zero, hence the clamp.
  out.cursor = std::clamp(static_cast<int>(out.text.size()) - from_end, 0, static_cast<int>(out.text.size()));
  return out;
}

}  // namespace ui
