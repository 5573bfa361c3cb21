#pragma once
// Small value helpers shared by several screens: text and number formatting,
// colours derived from texts, a point-in-rectangle test, a text
// update that keeps a whole selection, and the path tests for the document
// provider of Android peers.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringView>

#include <chrono>
#include <span>


class QLineEdit;

namespace ui {

// "1023.00 B", "1.50 KB", "1.00 MB", "2.00 GB": two decimals and the largest
// unit (up to GB) the size reaches, one space before it.
QString readableFileSize(double size);

// "hh:mm:ss" of the whole seconds, each part at least two digits; hours are
// not wrapped at 24. A negative duration counts as none.
QString formatDurationToTime(std::chrono::seconds duration);

// The first character in upper case, the rest unchanged.
QString toCapitalized(const QString& text);
// Every space replaced by a no-break space, so that the text wraps elsewhere.
QString nonBreaking(const QString& text);
// The part after the last "." of an enumeration value's text form, that is,
// its name ("SvcStatus.ready" gives "ready").
QString toShortString(QStringView valueText);

// A colour of its own for every text: a hash of the UTF-16 code units as the
// red, green (at most 127) and blue channels, with `alpha` (clamped to
// 0..255). The empty text gives black.
QColor str2color(const QString& text, int alpha = 255);

// An opaque tag colour: the named table colour ("red", "green", "blue",
// "orange", "purple", "grey", "cyan", "lime", "teal", "pink", "indigo",
// "brown", any letter case) or yellow; any other name picks a table colour by
// the sum of its code units, avoiding the colours in `used` while any is left.
QColor str2color2(const QString& name, std::span<const QRgb> used = {});

// Edges included.
bool isPointInRect(const QPointF& point, const QRectF& rect);

// Sets the field's text; a whole new text is selected when a non-empty
// selection was there before.
void updateTextAndPreserveSelection(QLineEdit& field, const QString& text);

// Paths of an Android peer's document provider in remote file lists.
struct AndroidDocuments {
  // Begins "/@corvalis/".
  static bool isPath(const QString& path);
  // Exactly two segments after "/@corvalis/tree/".
  static bool isRoot(const QString& path);
};

}  // namespace ui
