#include "models/chat_model.h"

#include "common/widgets/overlay.h"

namespace ui {

ChatModel::ChatModel(WindowContext& ctx)
    : ctx_(ctx), ownOverlayState_(std::make_unique<BlockableOverlayState>()) {
  setOverlayState(*ownOverlayState_);
}

ChatModel::~ChatModel() {
  if (overlayState_) overlayState_->removeMiddleBlockedListener(overlayListener_);
  if (chatWindow_) delete chatWindow_.data();
}

void ChatModel::close() { hideChatWindowOverlay(); }

void ChatModel::setOverlayState(BlockableOverlayState& state) {
  if (overlayState_ == &state) return;
  if (overlayState_) overlayState_->removeMiddleBlockedListener(overlayListener_);
  overlayState_ = &state;
  if (&state != ownOverlayState_.get()) {
    // A page's state may go before the session: the chat window then has
    // the model's own state again.
    connect(&state, &QObject::destroyed, this, [this] {
      if (ownOverlayState_ && !overlayState_) setOverlayState(*ownOverlayState_);
    });
  }
  overlayListener_ = state.addMiddleBlockedListener([this](bool blocked) {
    if (!blocked) isActive.set(false);
  });
}

void ChatModel::setChatWindowPosition(QPointF pos) {
  chatWindowPosition_ = pos;
  emit chatWindowPositionChanged(pos);
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindow_ || !overlayState_) return;
  QWidget* overlay = overlayState_->overlay();
  if (!overlay) return;
  isActive.set(true);
  overlayState_->setMiddleBlocked(true);
  chatWindow_ = new DraggableChatWindow(ctx_, chatInitPos.value_or(chatWindowPosition_),
                                        kChatWindowWidth, kChatWindowHeight, *this, overlay);
  chatWindow_->show();
  chatWindow_->raise();
}

void ChatModel::hideChatWindowOverlay() {
  if (!chatWindow_) return;
  if (overlayState_) overlayState_->setMiddleBlocked(false);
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
    if (overlayState_) overlayState_->setMiddleBlocked(true);
  }
}

}  // namespace ui
