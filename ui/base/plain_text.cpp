#include "base/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace ui {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // The format goes first: setText would already lay the text out as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QLabel* plainLabel(QWidget* parent) { return plainLabel(QString(), parent); }

QString plainToolTip(const QString& text) {
  // Left as it is where Qt shows it plain anyway, so that tooltips stay the
  // names that accessibility tools read.
  if (!Qt::mightBeRichText(text)) return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace ui
