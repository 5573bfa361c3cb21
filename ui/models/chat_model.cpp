#include "models/chat_model.h"

namespace ui {

ChatModel::ChatModel(WindowContext& ctx) : ctx_(ctx) {}

ChatModel::~ChatModel() {
  if (auto* o = overlay()) o->removeMiddleBlockedListener(overlayListener_);
  if (chatWindow_) delete chatWindow_.data();
}

void ChatModel::close() { hideChatWindowOverlay(); }

void ChatModel::setOverlay(ChatOverlay& next) {
  if (overlay() == &next) return;
  if (auto* o = overlay()) o->removeMiddleBlockedListener(overlayListener_);
  // A page's overlay may go before the session; the model then has none until the next.
  overlay_ = &next;
  overlayLife_ = next.lifetime();
  overlayListener_ = next.addMiddleBlockedListener([this](bool blocked) {
    if (!blocked) isActive.set(false);
  });
}

void ChatModel::setChatWindowPosition(QPointF pos) {
  chatWindowPosition_ = pos;
  emit chatWindowPositionChanged(pos);
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
  ChatOverlay* o = overlay();
  if (chatWindow_ || !o || !o->built()) return;
  isActive.set(true);
  o->setMiddleBlocked(true);
  chatWindow_ = o->makeChatWindow(ctx_, *this, chatInitPos.value_or(chatWindowPosition_),
                                  QSizeF(kChatWindowWidth, kChatWindowHeight));
  chatWindow_->show();
  chatWindow_->raise();
}

void ChatModel::hideChatWindowOverlay() {
  if (!chatWindow_) return;
  if (auto* o = overlay()) o->setMiddleBlocked(false);
  delete chatWindow_.data();
  chatWindow_ = nullptr;
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindow_) {
    hideChatWindowOverlay();
  } else {
    showChatWindowOverlay(chatInitPos);
  }
}

void ChatModel::onChatWindowPressed() {
  if (!isActive.value()) {
    isActive.set(true);
    if (auto* o = overlay()) o->setMiddleBlocked(true);
  }
}

}  // namespace ui
