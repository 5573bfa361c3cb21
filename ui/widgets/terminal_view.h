#pragma once
// Paints one terminal (cells, cursor, selection), sizes the emulator to itself, and turns keys,
// pastes, clicks and the wheel into input for the peer. Selection by dragging is its own
// gesture unless the controller has it suspended.

#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "models/corvalis_terminal.h"
#include "models/terminal_scroll_controller.h"

namespace ui {

class TerminalView : public QWidget {
  Q_OBJECT
 public:
  TerminalView(CorvalisTerminal& terminal, TerminalController& controller, QWidget* parent = nullptr);

  CorvalisTerminal& terminal() const { return *terminal_; }
  TerminalController& controller() const { return *controller_; }
  void setPadding(QMargins padding);
  QMargins padding() const { return padding_; }
  double cellWidth() const { return cellWidth_; }
  double cellHeight() const { return cellHeight_; }

  // Lines scrolled back from the live screen; 0 shows the screen.
  int scrollOffset() const { return scrollOffset_; }
  int maxScrollOffset() const;
  // A user's scroll is refused while the alternate screen shows; false when refused or clamped
  // to where it already was.
  bool setScrollOffset(int offset, bool byUser);

  // The visible cell under `pos` (view coordinates), clamped to the grid; none without a grid.
  std::optional<QPoint> cellAt(QPointF pos) const;
  // The buffer cell under `pos`, clamped to the grid.
  TerminalBufferPos bufferPosAt(QPointF pos) const;

  void copySelection();
  void pasteClipboard();
  void selectAll();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void fitGrid();
  std::optional<TerminalMouseButton> buttonOf(Qt::MouseButton button) const;
  bool reportsMouse() const;

  QPointer<CorvalisTerminal> terminal_;
  QPointer<TerminalController> controller_;
  TerminalScrollController scroll_;
  QFont font_;
  double cellWidth_ = 8;
  double cellHeight_ = 16;
  double ascent_ = 12;
  QMargins padding_;
  int scrollOffset_ = 0;
  std::optional<TerminalBufferPos> selectionAnchor_;
  double wheelRemainder_ = 0;
};

}  // namespace ui
