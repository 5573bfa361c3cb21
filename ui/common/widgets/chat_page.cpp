/*
 * Shows the chat model's current conversation as a plain list of message texts, rebuilt in full
 * each time the model signals a change.
 */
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
  connect(&model, &ChatModel::changed, this, &ChatPage::reload);
  // Fills the page at once, since the signal reports only later changes.
  reload();
}

void ChatPage::reload() {
  // Cleared before the checks, so a missing model or conversation leaves an empty page, not the
  // previous conversation's messages.
  list_->clear();
  if (!model_) return;
  const MessageBody* body = model_->conversation(model_->currentKey());
  if (!body) return;
  // Kept newest first; read oldest first.
  for (auto it = body->messages.rbegin(); it != body->messages.rend(); ++it) list_->addItem(it->text);
}

}  // namespace ui
