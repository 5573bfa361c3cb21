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

QString linkHtml(const QString& href, const QString& text) {
  return QStringLiteral("<a href=\"%1\" style=\"color:#2196F3;text-decoration:underline\">%2</a>")
      .arg(href.toHtmlEscaped(), text.toHtmlEscaped());
}

}  // namespace ui
