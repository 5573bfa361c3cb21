#pragma once
// The chat panel: the current conversation of a chat model as bubbles with their times, and
// the input row. The body of a session's floating chat window and the connection manager's
// side page.

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <optional>

#include "models/chat_model.h"

class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ui {


enum class ChatPageType { mobileMain, desktopCM };

// "9:05", "14:07": the hour without a leading zero, the minutes with one.
QString chatTimeText(const QTime& time);

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  explicit ChatPage(ChatModel& model, std::optional<ChatPageType> type = std::nullopt, QWidget* parent = nullptr);

  // A connection-manager page whose client has disconnected: the messages alone.
  bool isReadOnly() const;
  // Null while read-only.
  QPlainTextEdit* input() const { return input_; }
  QPushButton* sendButton() const { return send_; }
  // The shown bubbles, oldest first.
  std::vector<QWidget*> bubbles() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // A shown message: its bubble, and the date line above it when it begins a day.
  struct ShownMessage {
    QWidget* separator = nullptr;
    QWidget* bubble = nullptr;
    QDate date;
  };

  void reload();
  // Adds the bubbles of the messages that came since the page last looked and takes away
  // those the conversation no longer keeps; false when the page shows another conversation
  // or cannot tell, and must be built anew.
  bool showNewMessages(const MessageKey& key, const MessageBody* body);
  void rebuildMessages(const MessageKey& key, const MessageBody* body);
  void appendBubble(const ChatMessage& message);
  void dropOldestBubble();
  void scrollToEnd();
  void rebuildInput();
  void syncInput();
  void sendNow();

  QPointer<ChatModel> model_;
  std::optional<ChatPageType> type_;
  QScrollArea* scroll_ = nullptr;
  QWidget* listContent_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  // The conversation shown, and how many messages it had taken in when it was last shown.
  std::optional<MessageKey> shownKey_;
  std::size_t shownInserted_ = 0;
  // Oldest first.
  std::deque<ShownMessage> shown_;
  QVBoxLayout* column_ = nullptr;
  QWidget* inputRow_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QPushButton* send_ = nullptr;
  bool leftShiftDown_ = false;
  bool readOnlyShown_ = false;
};

}  // namespace ui
