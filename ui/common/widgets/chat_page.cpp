#include "common/widgets/chat_page.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "models/chat_model.h"

namespace ui {

ChatPage::ChatPage(ChatModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
  setObjectName(QStringLiteral("chatPage"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  list_ = new QListWidget;
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWordWrap(true);
  // The window's own background shows through, in either theme.
  list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
  col->addWidget(list_);
  connect(&model, &ChatModel::messagesChanged, this, &ChatPage::reload);
  reload();
}

void ChatPage::reload() {
  list_->clear();
  if (!model_) return;
  const auto& all = model_->messages();
  const auto it = all.find(ChatModel::clientModeID);
  if (it == all.end()) return;
  for (const QString& text : it->second) list_->addItem(text);
}

}  // namespace ui
