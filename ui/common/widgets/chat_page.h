#pragma once
// The conversation of a session's chat model, as the body of the floating
// chat window.

#include <QPointer>
#include <QWidget>

class QListWidget;

namespace ui {

class ChatModel;

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  explicit ChatPage(ChatModel& model, QWidget* parent = nullptr);

 private:
  void reload();

  QPointer<ChatModel> model_;
  QListWidget* list_;
};

}  // namespace ui
