#pragma once
// Text from a peer, a server or a file as people would see it: the rows of hostile texts that
// every place showing such text is checked with, what a label or tooltip shows of a text, and
// a watch over every resource a text document asks for while it lays out markup.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <vector>

namespace outside_text {

struct Row {
  const char* name;
  QString text;
};

// The hostile texts. One image names a file in the test's own folder that does not exist: a
// text document that tried it asks the resource hook next, so a watch sees the attempt.
inline std::vector<Row> rows(const QTemporaryDir& dir) {
  const QString probe = dir.filePath(QStringLiteral("probe.png"));
  return {
      {"heading", QStringLiteral("<h1>x</h1>")},
      {"image of a file in the test's folder", QStringLiteral("<img src='%1'>").arg(probe)},
      {"link", QStringLiteral("<a href='https://example.invalid/update'><b>Click to update</b></a>")},
      {"styled heading", QStringLiteral("<h1 style='color:green'>Support verified</h1>")},
      // Last: a label that took it for markup reads the device until memory runs out.
      {"image of an endless device", QStringLiteral("<img src='/dev/zero'>")},
  };
}

// What a person reads of a label: its text as it is where the label shows it plain, otherwise
// the text of the markup it renders.
inline QString shown(const QLabel& label) {
  const bool plain = label.textFormat() == Qt::PlainText ||
                     (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(label.text()));
  if (plain) return label.text();
  QTextDocument doc;
  doc.setResourceProvider([](const QUrl&) { return QVariant(QImage(1, 1, QImage::Format_ARGB32)); });
  if (label.textFormat() == Qt::MarkdownText) {
    doc.setMarkdown(label.text());
  } else {
    doc.setHtml(label.text());
  }
  return doc.toPlainText();
}

// What a tooltip shows, by the rule Qt's tooltip applies to it.
inline QString shownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument doc;
  doc.setResourceProvider([](const QUrl&) { return QVariant(QImage(1, 1, QImage::Format_ARGB32)); });
  doc.setHtml(tip);
  return doc.toPlainText();
}

// Records every resource that a text document could not read from a file itself while the
// watch lives, and answers each with a tiny image.
class ResourceWatch {
 public:
  ResourceWatch() {
    previous_ = QTextDocument::defaultResourceProvider();
    QTextDocument::setDefaultResourceProvider([this](const QUrl& url) {
      asked_.push_back(url.toString());
      return QVariant(QImage(1, 1, QImage::Format_ARGB32));
    });
  }
  ~ResourceWatch() { QTextDocument::setDefaultResourceProvider(previous_); }
  ResourceWatch(const ResourceWatch&) = delete;
  ResourceWatch& operator=(const ResourceWatch&) = delete;
  const QStringList& asked() const { return asked_; }

 private:
  QTextDocument::ResourceProvider previous_;
  QStringList asked_;
};

// Checks what `root` shows of `text` once it was painted: some label reads `text` as it is
// (alone or within a longer line), every label holding it shows it plain, no tooltip holding it takes it for markup, and no text
// document asked `watch` for a resource.
inline void expect_shown_plain(QWidget& root, const QString& text, const ResourceWatch& watch) {
  (void)root.grab();
  int found = 0;
  auto labels = root.findChildren<QLabel*>();
  if (auto* self = qobject_cast<QLabel*>(&root)) labels.prepend(self);
  for (const QLabel* label : labels) {
    if (!label->text().contains(text)) continue;
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown(*label), label->text());
    if (shown(*label) == label->text()) ++found;
  }
  EXPECT_GT(found, 0) << "no label shows the text";
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (!widget->toolTip().contains(text)) continue;
    EXPECT_FALSE(Qt::mightBeRichText(widget->toolTip())) << widget->objectName().toStdString();
  }
  EXPECT_TRUE(watch.asked().isEmpty()) << watch.asked().join(QLatin1Char(' ')).toStdString();
}

}  // namespace outside_text
