#pragma once
// Labels and tooltips for text that may come from a peer, a server or a file.
// Qt guesses rich text wherever a text looks like markup: a peer named
// "<img src=...>" would make a label load that file, and a chat line could
// show a link of the peer's making. Every label starts plain here; the few
// that show markup of our own set Qt::RichText themselves and escape what
// they put inside it.

#include <QString>

class QLabel;
class QWidget;

namespace ui {

// A new label that shows `text` (and whatever setText gives it later) as it
// is, never as markup.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);
QLabel* plainLabel(QWidget* parent);

// A tooltip text that shows `text` as it is: unchanged where Qt would not
// take it for markup, otherwise an escaped rich-text form of it.
QString plainToolTip(const QString& text);

// A link of our own for a rich-text label: `text` shown as it is, in the link colour of both
// themes. The colour is written in: a label's links take the application's palette, never the
// window's theme, and came out dark blue on the dark theme's cards.
QString linkHtml(const QString& href, const QString& text);

}  // namespace ui
