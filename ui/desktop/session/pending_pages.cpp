/*
 * Shows a text centred in large type, as plain text so that markup in it stays literal, under the
 * name of its screen.
 */
#include "desktop/session/pending_pages.h"

#include <QFont>

namespace ui {

PendingPage::PendingPage(const QString& screenName, const QString& text, nlohmann::json arguments, QWidget* parent)
    : QLabel(parent), arguments_(std::move(arguments)) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setObjectName(screenName);
  setAlignment(Qt::AlignCenter);
  QFont f = font();
  f.setPointSize(28);
  setFont(f);
}

}  // namespace ui
