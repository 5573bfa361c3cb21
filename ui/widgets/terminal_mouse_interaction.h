#pragma once
// The widget that shows one terminal: the view, with a listener over its pointer events that
// reports left-button drags to programs tracking them, puts wheel reports at the cell under
// the pointer, and scrolls the scrollback every 50 ms while a selection is dragged above or
// below the view. The listener takes nothing away from the view.

#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "models/corvalis_terminal.h"
#include "models/terminal_mouse_handler.h"

namespace ui {

struct WindowContext;
class TerminalView;
class UiTimer;

class TerminalMouseInteraction : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kAutoScrollPeriod{50};

  TerminalMouseInteraction(WindowContext& ctx, CorvalisTerminal& terminal, TerminalController& controller,
                           QMargins padding = {}, QWidget* parent = nullptr);
  ~TerminalMouseInteraction() override;

  TerminalView& view() const { return *view_; }
  // Keyboard modifiers at the moment of a report; the keyboard's by default.
  void setModifiersSource(std::function<Qt::KeyboardModifiers()> source) { modifiers_ = std::move(source); }
  // Another emulator or controller for the same widget.
  void setTerminal(CorvalisTerminal& terminal, TerminalController& controller);
  int scrollDirection() const { return scrollDirection_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TerminalViewHooks hooks();
  void handlePointerDown(const TerminalPointerEvent& event);
  void handlePointerMove(const TerminalPointerEvent& event);
  void handlePointerEnd(const TerminalPointerEvent& event);
  void setScrollDirection(int direction);
  void scrollSelection(bool scroll = true);
  void clearSelectionDrag();
  std::optional<QPoint> cellAtPointer() const;
  void installMouseHandler();
  void restoreMouseHandler();

  WindowContext& ctx_;
  QPointer<CorvalisTerminal> terminal_;
  QPointer<TerminalController> controller_;
  TerminalView* view_ = nullptr;
  TerminalMouseDragReporter dragReporter_;
  TerminalMouseHandler previousHandler_;
  std::shared_ptr<bool> handlerAlive_ = std::make_shared<bool>(true);
  std::function<Qt::KeyboardModifiers()> modifiers_;
  std::optional<QPointF> lastPointerPosition_;
  std::optional<int> selectionPointer_;
  std::optional<TerminalBufferPos> selectionAnchor_;
  bool selectionAltScreen_ = false;
  std::optional<QPointF> lastLocalPosition_;
  UiTimer* autoScrollTimer_ = nullptr;
  bool autoScrolled_ = false;
  int scrollDirection_ = 0;
};

}  // namespace ui
