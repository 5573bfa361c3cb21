#pragma once
// Chat and voice calls of a session aggregate: the conversations by peer and side, which one
// is shown, sending and receiving, unread counts, the floating chat window over a session's
// page, the connection manager's side page, and the voice-call status.

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/observable.h"
#include "models/chat_overlay.h"

namespace ui {

struct WindowContext;
class SessionFacts;
class IncomingClients;
struct Client;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// One side of a conversation as the chat page shows it.
struct ChatUser {
  QString id;
  QString firstName;
  friend bool operator==(const ChatUser&, const ChatUser&) = default;
};

struct ChatMessage {
  ChatUser author;
  QString text;
  QDateTime createdAt;
};

// A conversation's key. Keys are equal when their peers and sides are, whatever the connection
// id: a peer that reconnects under a new id finds its conversation again.
struct MessageKey {
  QString peerId;
  int64_t connId = -2;
  bool isOut() const;
  friend bool operator==(const MessageKey& a, const MessageKey& b) {
    return a.peerId == b.peerId && a.isOut() == b.isOut();
  }
};
// Agrees with the equality: the connection id is left out.
size_t qHash(const MessageKey& key, size_t seed = 0);

// What a conversation keeps, bounds that a person typing never meets: a peer that floods the
// chat costs at most this much, the oldest messages giving way to the newest.
inline constexpr std::size_t kMaxKeptChatMessages = 1000;
// Characters of one message; a longer one keeps its beginning.
inline constexpr qsizetype kMaxChatMessageLength = 10000;

// `text` cut to kMaxChatMessageLength characters, never inside a surrogate pair.
QString boundedChatText(const QString& text);

struct MessageBody {
  ChatUser chatUser;
  // Newest first, at most kMaxKeptChatMessages.
  std::vector<ChatMessage> messages;
  // Every message ever inserted, those given way included: a view that showed `inserted`
  // messages before knows how many are new.
  std::size_t inserted = 0;
  void insert(ChatMessage message) {
    messages.insert(messages.begin(), std::move(message));
    if (messages.size() > kMaxKeptChatMessages) messages.pop_back();
    ++inserted;
  }
  void clear() { messages.clear(); }
};

class ChatModel : public QObject {
  Q_OBJECT
 public:
  // The conversation with the peer of the own session.
  static constexpr int clientModeID = -1;
  static constexpr double kChatWindowWidth = 250;
  static constexpr double kChatWindowHeight = 350;
  static constexpr int kInputFocusDelayMs = 100;

  // What the model reads of the aggregate that owns it.
  struct Links {
    // The window's own chat model (the connection manager's, which shows every conversation).
    std::function<ChatModel*()> windowChatModel;
  };

  // The chat window shows in `ctx`'s window; `server` is the owner's server model.
  ChatModel(WindowContext& ctx, const SessionFacts& facts, IncomingClients& server, Links links = {});
  ~ChatModel() override;

  Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  // Whether the chat window takes the user's presses; a press on the remote
  // screen clears it.
  Observable<bool> isActive{true};
  // Set by the connection-manager view for its own chat model.
  bool isConnManager = false;

  // Every conversation, in the order they were made.
  const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return messages_; }
  // The conversation of `key`; null when there is none.
  const MessageBody* conversation(const MessageKey& key) const;
  const MessageKey& currentKey() const { return currentKey_; }
  // The other side of the current conversation; none when there is none.
  std::optional<ChatUser> currentUser() const;
  const ChatUser& me() const { return me_; }
  bool isShowCMSidePage() const { return isShowCMSidePage_; }
  WindowContext& context() const { return ctx_; }
  // The owner's listed client of connection `id`; null when none.
  const Client* client(int64_t id) const { return clientOf(id); }

  void changeCurrentKey(const MessageKey& key);
  // A conversation kept under an older connection id of the same peer moves to `key`'s id.
  void updateConnIdOfKey(const MessageKey& key);
  void insertMessage(const MessageKey& key, ChatMessage message);
  // Trimmed; an empty text is neither stored nor sent.
  void send(ChatMessage message);
  // The connection manager's send: runs `action` after the click guard, and only when the
  // conversation, the input and the client are still the ones of the click.
  QCoro::Task<void> checkSend(std::function<void()> action);
  // An incoming message; an empty text, or one whose peer or client is gone, is dropped.
  QCoro::Task<void> receive(int64_t id, QString text);
  // Empties the client-side conversations: a new session of the window begins.
  void resetClientMode();

  // The chat input, as the chat page edits it.
  const QString& inputText() const { return inputText_; }
  void setInputText(const QString& text);
  // The chat page reports the input's focus and how to give it focus.
  void setInputFocus(bool hasFocus) { inputHasFocus_ = hasFocus; }
  bool inputHasFocus() const { return inputHasFocus_; }
  void setInputFocusRequest(std::function<void()> request) { inputFocusRequest_ = std::move(request); }
  // True when the key was taken: Enter sends (nothing with an empty input), Enter with the left
  // Shift key and every other key go on to the input.
  bool handleInputKey(bool enterDown, bool leftShiftDown);
  void requestChatInputFocus();

  // Hides the chat window.
  void close();
  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() {
    if (isConnManager) voiceCallStatus.set(VoiceCallStatus::incoming);
  }

  // The overlay the chat window is inserted into; none until a page binds
  // the session's, and none again once that page is gone. Clearing its
  // middle blocker deactivates the chat window.
  void setOverlay(ChatOverlay& overlay);

  QPointF chatWindowPosition() const { return chatWindowPosition_; }
  void setChatWindowPosition(QPointF pos);

  bool isChatOverlayShown() const { return chatWindow_ != nullptr; }
  QWidget* chatWindow() const { return chatWindow_; }
  // Shows the chat window at `chatInitPos` (else the stored offset) above
  // the page, active, with the middle blocker on. Nothing when the overlay
  // has not been built.
  void showChatWindowOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void hideChatWindowOverlay();
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  // A press inside the chat window makes it active again.
  void onChatWindowPressed();

  // The connection manager's side page: opened for `key`'s conversation when hidden (else the
  // session's chat window when hidden).
  QCoro::Task<void> showChatPage(MessageKey key);
  QCoro::Task<void> toggleCMChatPage(MessageKey key);
  QCoro::Task<bool> toggleCMFilePage();
  // Shows or hides the side page, resizing the window; false while another toggle runs.
  QCoro::Task<bool> toggleCMSidePage();

 signals:
  void changed();
  void chatWindowPositionChanged(QPointF pos);

 private:
  std::vector<std::pair<MessageKey, MessageBody>>::iterator find(const MessageKey& key);
  const Client* clientOf(int64_t id) const;

  WindowContext& ctx_;
  const SessionFacts& facts_;
  IncomingClients& server_;
  Links links_;
  ChatUser me_;
  std::vector<std::pair<MessageKey, MessageBody>> messages_;
  MessageKey currentKey_{QString(), -2};
  QString inputText_;
  bool inputHasFocus_ = false;
  std::function<void()> inputFocusRequest_;
  bool isShowCMSidePage_ = false;
  bool sidePageToggling_ = false;

  // The overlay, while the object that carries it lives.
  ChatOverlay* overlay() const { return overlayLife_ ? overlay_ : nullptr; }

  ChatOverlay* overlay_ = nullptr;
  QPointer<QObject> overlayLife_;
  uint64_t overlayListener_ = 0;
  QPointF chatWindowPosition_{20, 80};
  QPointer<QWidget> chatWindow_;
};

}  // namespace ui
