#pragma once
// Where a chat model shows its floating window: the overlay over the page that shows the
// session, whose middle blocker holds presses back from the remote screen while the chat
// window is active. The page's overlay state implements it; the model reaches the widgets
// only through here.

#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <functional>

class QObject;
class QWidget;

namespace ui {

struct WindowContext;
class ChatModel;

class ChatOverlay {
 public:
  // Whether the overlay widget has been built; nothing can be shown in it before.
  virtual bool built() const = 0;
  // The chat window of `model`, in the overlay at `pos`.
  virtual QWidget* makeChatWindow(WindowContext& ctx, ChatModel& model, QPointF pos, QSizeF size) = 0;
  virtual void setMiddleBlocked(bool blocked) = 0;
  // Runs `listener` with every new value; the id is for removeMiddleBlockedListener.
  virtual uint64_t addMiddleBlockedListener(std::function<void(bool)> listener) = 0;
  virtual void removeMiddleBlockedListener(uint64_t id) = 0;
  // The object whose end is the overlay's end.
  virtual QObject* lifetime() = 0;

 protected:
  ~ChatOverlay() = default;
};

}  // namespace ui
