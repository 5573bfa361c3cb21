#include "models/chat_model.h"

#include <QDebug>
#include <QHash>
#include <QTimer>
#include <QUuid>

#include <algorithm>

#include "base/common.h"
#include "base/shared_state.h"
#include "base/shell_requests.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/window_context.h"
#include "models/incoming_client.h"
#include "models/session_facts.h"
#include "models/state_model.h"

namespace ui {

bool MessageKey::isOut() const { return connId == ChatModel::clientModeID; }

size_t qHash(const MessageKey& key, size_t seed) {
  return ::qHash(key.peerId, seed) ^ static_cast<size_t>(key.isOut());
}

ChatModel::ChatModel(WindowContext& ctx, const SessionFacts& facts, IncomingClients& server, Links links)
    : ctx_(ctx),
      facts_(facts),
      server_(server),
      links_(std::move(links)),
      me_{QUuid::createUuid().toString(QUuid::WithoutBraces), translate(ctx, QStringLiteral("Me"))} {}

ChatModel::~ChatModel() {
  if (auto* o = overlay()) o->removeMiddleBlockedListener(overlayListener_);
  if (chatWindow_) delete chatWindow_.data();
}

std::vector<std::pair<MessageKey, MessageBody>>::iterator ChatModel::find(const MessageKey& key) {
  return std::ranges::find_if(messages_, [&key](const auto& entry) { return entry.first == key; });
}

const MessageBody* ChatModel::conversation(const MessageKey& key) const {
  auto it = std::ranges::find_if(messages_, [&key](const auto& entry) { return entry.first == key; });
  return it == messages_.end() ? nullptr : &it->second;
}

const Client* ChatModel::clientOf(int64_t id) const {
  const auto& clients = server_.clients();
  auto it = std::ranges::find_if(clients, [id](const Client& c) { return c.id == id; });
  return it == clients.end() ? nullptr : &*it;
}

std::optional<ChatUser> ChatModel::currentUser() const {
  if (const MessageBody* body = conversation(currentKey_)) return body->chatUser;
  return std::nullopt;
}

void ChatModel::updateConnIdOfKey(const MessageKey& key) {
  auto it = find(key);
  if (it != messages_.end() && it->first.connId != key.connId) {
    MessageBody body = std::move(it->second);
    messages_.erase(it);
    messages_.emplace_back(key, std::move(body));
  }
  if (currentKey_ == key || currentKey_.peerId.isEmpty()) currentKey_ = key;
}

void ChatModel::changeCurrentKey(const MessageKey& key) {
  updateConnIdOfKey(key);
  QString name;
  if (key.isOut()) {
    name = facts_.peerInfo().username;
  } else {
    const auto& clients = server_.clients();
    auto it = std::ranges::find_if(clients, [&key](const Client& c) { return c.peerId == key.peerId; });
    if (it != clients.end()) name = it->name;
  }
  auto it = find(key);
  if (it == messages_.end()) {
    messages_.emplace_back(key, MessageBody{ChatUser{key.peerId, name}, {}});
  } else if (!name.isEmpty()) {
    it->second.chatUser.firstName = name;
  }
  currentKey_ = key;
  emit changed();
}

QString boundedChatText(const QString& text) {
  if (text.size() <= kMaxChatMessageLength) return text;
  qsizetype cut = kMaxChatMessageLength;
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

void ChatModel::insertMessage(const MessageKey& key, ChatMessage message) {
  message.text = boundedChatText(message.text);
  updateConnIdOfKey(key);
  auto it = find(key);
  if (it == messages_.end()) {
    messages_.emplace_back(key, MessageBody{message.author, {}});
    it = std::prev(messages_.end());
  }
  it->second.insert(std::move(message));
}

void ChatModel::send(ChatMessage message) {
  // What is sent is what the conversation keeps.
  const QString text = boundedChatText(message.text.trimmed());
  if (text.isEmpty()) return;
  message.text = text;
  insertMessage(currentKey_, message);
  if (auto b = bind(ctx_)) {
    if (currentKey_.connId == clientModeID) {
      [[maybe_unused]] auto sent = (*b)->sessionSendChat(facts_.sessionId(), text);
    } else {
      [[maybe_unused]] auto sent = (*b)->cmSendChat(static_cast<int32_t>(currentKey_.connId), text);
    }
  }
  emit changed();
  requestChatInputFocus();
}

QCoro::Task<void> ChatModel::checkSend(std::function<void()> action) {
  const int64_t connId = currentKey_.connId;
  const QString input = inputText_;
  QPointer<ChatModel> self(this);
  // Named, not a temporary of the awaited call: the frame owns it across the wait.
  std::function<void()> guarded = [self, connId, input, action = std::move(action)] {
    if (!self || self->currentKey_.connId != connId || self->inputText_ != input) return;
    const Client* client = self->clientOf(connId);
    if (client && !client->disconnected) action();
  };
  co_await server_.checkClickTime(connId, std::move(guarded));
}

void ChatModel::setInputText(const QString& text) { inputText_ = text; }

bool ChatModel::handleInputKey(bool enterDown, bool leftShiftDown) {
  if (enterDown && inputText_.isEmpty()) return true;
  if (!enterDown || leftShiftDown) return false;
  ChatMessage message{me_, inputText_, QDateTime::currentDateTime()};
  if (isConnManager) {
    QPointer<ChatModel> self(this);
    [[maybe_unused]] auto guarded = checkSend([self, message] {
      if (!self) return;
      self->send(message);
      self->setInputText(QString());
      emit self->changed();
    });
  } else {
    send(message);
    setInputText(QString());
    emit changed();
  }
  return true;
}

void ChatModel::requestChatInputFocus() {
  QPointer<ChatModel> self(this);
  QTimer::singleShot(kInputFocusDelayMs, this, [self] {
    if (self && self->inputFocusRequest_) self->inputFocusRequest_();
  });
}

QCoro::Task<void> ChatModel::receive(int64_t id, QString text) {
  QPointer<ChatModel> self(this);
  WindowContext& ctx = ctx_;
  if (text.isEmpty()) co_return;
  if (ctx.currentDesktopType == DesktopType::cm) {
    emit shellRequests(ctx).cmWindowVisibilityRequested(true);
    if (!self) co_return;
  }
  QString peerId;
  if (id == clientModeID) {
    peerId = facts_.peerId();
  } else if (const Client* client = clientOf(id)) {
    peerId = client->peerId;
  }
  if (peerId.isEmpty()) {
    qDebug().noquote() << "Failed to receive msg, peerId is null";
    co_return;
  }
  const MessageKey key{peerId, id};
  co_await showChatPage(key);
  if (!self) co_return;
  ChatUser author;
  IncomingWindow& window = incomingWindow(ctx);
  if (id == clientModeID) {
    author = ChatUser{peerId, facts_.peerInfo().username};
    if (window.sessionTab) {
      if (const auto tab = window.sessionTab(peerId)) {
        const auto [index, selected] = *tab;
        const bool background = index >= 0 && index != selected;
        const int64_t windowId = stateGlobal(ctx).windowId;
        if (window.isMinimized && window.isMinimized(windowId)) {
          window.onTop(windowId);
          if (background && window.jumpToSessionTab) window.jumpToSessionTab(index);
        } else if (background) {
          if (auto unread = UnreadChatCountState::find(ctx, peerId)) unread->set(unread->value() + 1);
        }
      }
    }
  } else {
    const Client* client = clientOf(id);
    if (!client) {
      qDebug().noquote() << "Failed to receive msg, client is null";
      co_return;
    }
    window.onTop(std::nullopt);
    if (!self) co_return;
    client = clientOf(id);
    if (!client) co_return;
    if (server_.tabs().selectedKey() == QString::number(id) || !inputHasFocus_) {
      server_.jumpTo(id);
    } else {
      client->unreadChatCount->set(client->unreadChatCount->value() + 1);
    }
    author = ChatUser{client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{author, text, QDateTime::currentDateTime()});
  if (id == clientModeID || currentKey_.peerId.isEmpty()) currentKey_ = key;
  emit changed();
}

void ChatModel::resetClientMode() {
  for (auto& [key, body] : messages_) {
    if (key.connId == clientModeID) body.clear();
  }
  emit changed();
}

QCoro::Task<void> ChatModel::showChatPage(MessageKey key) {
  if (isConnManager) {
    if (!isShowCMSidePage_) co_await toggleCMChatPage(std::move(key));
  } else if (!isChatOverlayShown()) {
    toggleChatOverlay();
  }
}

QCoro::Task<void> ChatModel::toggleCMChatPage(MessageKey key) {
  QPointer<ChatModel> self(this);
  ChatModel* windowChat = links_.windowChatModel ? links_.windowChatModel() : this;
  if (!windowChat) windowChat = this;
  if (!(windowChat->currentKey_ == key)) {
    windowChat->changeCurrentKey(key);
  }
  if (!self) co_return;
  (void)co_await toggleCMSidePage();
}

QCoro::Task<bool> ChatModel::toggleCMFilePage() { co_return co_await toggleCMSidePage(); }

QCoro::Task<bool> ChatModel::toggleCMSidePage() {
  if (sidePageToggling_) co_return false;
  QPointer<ChatModel> self(this);
  sidePageToggling_ = true;
  IncomingWindow& window = incomingWindow(ctx_);
  if (isShowCMSidePage_) {
    isShowCMSidePage_ = false;
    emit changed();
    co_await window.showAtTopRight(QSize(300, 490));
    if (!self) co_return false;
  } else {
    if (const auto selected = server_.tabs().selectedKey()) {
      for (const Client& client : server_.clients()) {
        if (QString::number(client.id) == *selected) client.unreadChatCount->set(0);
      }
    }
    requestChatInputFocus();
    co_await window.showAtTopRight(QSize(700, 490));
    if (!self) co_return false;
    isShowCMSidePage_ = !isShowCMSidePage_;
    emit changed();
  }
  sidePageToggling_ = false;
  co_return true;
}

void ChatModel::close() {
  hideChatWindowOverlay();
  emit changed();
}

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
  requestChatInputFocus();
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
