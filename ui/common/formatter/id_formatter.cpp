/*
 * Groups numeric IDs in threes for display, strips the spaces again, and keeps the cursor in place
 * while the user types.
 */
#include "common/formatter/id_formatter.h"

#include <algorithm>

namespace ui {

namespace {

bool is_integer(const QString& text) {
  if (text.isEmpty()) return false;
  int start = (text.front() == QLatin1Char('-') || text.front() == QLatin1Char('+')) ? 1 : 0;
  if (start == text.size()) return false;
  for (int i = start; i < text.size(); ++i) {
    // isDigit also accepts digits of other scripts, hence the ASCII limit.
    if (!text.at(i).isDigit() || text.at(i).unicode() > 0x7f) return false;
  }
  return true;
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
  // Anything but a number comes back exactly as given, its spaces included.
  if (!is_integer(rest)) return id;
  if (rest.size() < 4) return rest + mark;
  QString grouped;
  // The leading group takes the remainder: "1234567" has 7 % 3 = 1, giving "1 234 567".
  const int first = static_cast<int>(rest.size() % 3 == 0 ? 3 : rest.size() % 3);
  grouped = rest.left(first);
  for (int i = first; i < rest.size(); i += 3) grouped += QLatin1Char(' ') + rest.mid(i, 3);
  return grouped + mark;
}

IdEdit IDTextInputFormatter(const QString& oldText, const IdEdit& edited) {
  if (edited.text.isEmpty() || edited.text == oldText) return edited;
  // The distance from the end survives added spaces: in "1234" with the cursor at 1 it is 3, so in
  // "1 234" the cursor lands at 5 - 3 = 2.
  const int from_end = static_cast<int>(edited.text.size()) - edited.cursor;
  IdEdit out;
  out.text = formatID(edited.text);
  out.cursor = std::clamp(static_cast<int>(out.text.size()) - from_end, 0, static_cast<int>(out.text.size()));
  return out;
}

}  // namespace ui
