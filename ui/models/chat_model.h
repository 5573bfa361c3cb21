#pragma once
// Chat and voice calls of a session: the conversations, the floating chat
// window over the session's page and whether it is active.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/chat_overlay.h"
#include "utils/observable.h"

namespace ui {

struct WindowContext;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel : public QObject {
  Q_OBJECT
 public:
  // The conversation with the peer of the own session.
  static constexpr int clientModeID = -1;
  static constexpr double kChatWindowWidth = 250;
  static constexpr double kChatWindowHeight = 350;

  // The chat window shows in `ctx`'s window.
  explicit ChatModel(WindowContext& ctx);
  ~ChatModel() override;

  Observable<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
  // Whether the chat window takes the user's presses; a press on the remote
  // screen clears it.
  Observable<bool> isActive{true};
  const std::map<int, std::vector<QString>>& messages() const { return messages_; }

  // Empty texts are ignored.
  QCoro::Task<void> receive(int id, QString text) {
    if (!text.isEmpty()) {
      messages_[id].push_back(text);
      emit messagesChanged();
    }
    co_return;
  }
  void resetClientMode() {
    messages_[clientModeID].clear();
    emit messagesChanged();
  }
  // Hides the chat window.
  void close();
  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() {
    if (isConnManager) voiceCallStatus.set(VoiceCallStatus::incoming);
  }
  // Set by the connection-manager view for its own chat model.
  bool isConnManager = false;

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

 signals:
  void messagesChanged();
  void chatWindowPositionChanged(QPointF pos);

 private:
  WindowContext& ctx_;
  std::map<int, std::vector<QString>> messages_;
  // The overlay, while the object that carries it lives.
  ChatOverlay* overlay() const { return overlayLife_ ? overlay_ : nullptr; }

  ChatOverlay* overlay_ = nullptr;
  QPointer<QObject> overlayLife_;
  uint64_t overlayListener_ = 0;
  QPointF chatWindowPosition_{20, 80};
  QPointer<QWidget> chatWindow_;
};

}  // namespace ui
