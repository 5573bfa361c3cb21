/*
 * Wraps a terminal view and watches its mouse events before the view gets them. A press is first
 * offered to the drag reporter; if that declines, it starts a selection drag, which scrolls by
 * timer while the pointer is above or below the view. The anchor, pointer and last position
 * together describe that drag and are cleared together. A mouse handler installed on the terminal
 * asks this widget for the cell under the pointer, so it is exchanged whenever the terminal
 * changes.
 */
#include "widgets/terminal_mouse_interaction.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include "base/ui_clock.h"
#include "widgets/terminal_view.h"

namespace ui {

TerminalMouseInteraction::TerminalMouseInteraction(WindowContext& ctx, CorvalisTerminal& terminal,
                                                   TerminalController& controller, QMargins padding, QWidget* parent)
    : QWidget(parent), ctx_(ctx), terminal_(&terminal), controller_(&controller) {
  view_ = new TerminalView(terminal, controller, this);
  view_->setPadding(padding);
  view_->installEventFilter(this);
  // Moves without a pressed button are then delivered too, which keeps the remembered pointer
  // position current.
  view_->setMouseTracking(true);
  setFocusProxy(view_);
  autoScrollTimer_ = uiClock(ctx_).createTimer(this);
  autoScrollTimer_->setCallback([this] { scrollSelection(); });
  installMouseHandler();
}

TerminalMouseInteraction::~TerminalMouseInteraction() {
  dragReporter_.cancel();
  clearSelectionDrag();
  restoreMouseHandler();
  *handlerAlive_ = false;
}

void TerminalMouseInteraction::resizeEvent(QResizeEvent*) { view_->setGeometry(rect()); }

void TerminalMouseInteraction::installMouseHandler() {
  if (!terminal_) return;
  previousHandler_ = terminal_->mouseHandler();
  std::weak_ptr<bool> alive = handlerAlive_;
  // The terminal can outlive this widget; the guarded pointer makes the handler answer with no
  // cell instead of reaching a deleted object.
  QPointer<TerminalMouseInteraction> self(this);
  terminal_->setMouseHandler(WheelButtonFixMouseHandler([self, alive]() -> std::optional<QPoint> {
    if (alive.expired() || !self) return std::nullopt;
    return self->cellAtPointer();
  }));
}

void TerminalMouseInteraction::restoreMouseHandler() {
  if (terminal_ && previousHandler_) terminal_->setMouseHandler(previousHandler_);
  previousHandler_ = nullptr;
}

// For another terminal, the drag is ended and the old handler put back before terminal_ changes,
// since those steps act on the old terminal. If just the controller differs, the reporter is told
// of it and the selection drag is dropped.
void TerminalMouseInteraction::setTerminal(CorvalisTerminal& terminal, TerminalController& controller) {
  if (&terminal != terminal_) {
    dragReporter_.cancel();
    clearSelectionDrag();
    restoreMouseHandler();
    terminal_ = &terminal;
    controller_ = &controller;
    installMouseHandler();
    return;
  }
  if (&controller != controller_) {
    dragReporter_.updateController(&controller);
    controller_ = &controller;
    clearSelectionDrag();
  }
}

std::optional<QPoint> TerminalMouseInteraction::cellAtPointer() const {
  if (!lastPointerPosition_ || !view_) return std::nullopt;
  // The position is kept in global coordinates and mapped at the time of asking, so it stays right
  // if the view has moved since.
  return view_->cellAt(view_->mapFromGlobal(*lastPointerPosition_));
}

TerminalViewHooks TerminalMouseInteraction::hooks() {
  TerminalViewHooks h;
  QPointer<TerminalView> view(view_);
  h.cellAt = [view](QPointF pos) -> std::optional<QPoint> {
    if (!view) return std::nullopt;
    return view->cellAt(pos);
  };
  h.afterEvent = [this](std::function<void()> step) {
    // Queued, so the step runs after the current event has also been through the view.
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
  };
  h.modifiers = modifiers_ ? modifiers_ : [] { return QGuiApplication::keyboardModifiers(); };
  return h;
}

bool TerminalMouseInteraction::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      lastPointerPosition_ = mouse->globalPosition();
      const TerminalPointerEvent pointer{0, true, (mouse->buttons() & Qt::LeftButton) != 0, mouse->position()};
      if (event->type() == QEvent::MouseButtonPress) {
        if (mouse->button() == Qt::LeftButton) handlePointerDown(pointer);
      } else if (event->type() == QEvent::MouseMove) {
        handlePointerMove(pointer);
      } else if (mouse->button() == Qt::LeftButton) {
        handlePointerEnd(pointer);
      }
      break;
    }
    case QEvent::Wheel:
      lastPointerPosition_ = static_cast<QWheelEvent*>(event)->globalPosition();
      break;
    case QEvent::HoverMove:
    case QEvent::Enter:
      break;
    default: break;
  }
  return false;  // the view still has every event
}

// A press taken by the reporter must not select text as well, so a selection drag in progress is
// dropped. Otherwise the press position is stored as a buffer position, which still names the same
// text after scrolling.
void TerminalMouseInteraction::handlePointerDown(const TerminalPointerEvent& event) {
  if (!terminal_ || !controller_) return;
  if (dragReporter_.handleDown(event, *terminal_, *controller_, hooks())) {
    clearSelectionDrag();
    return;
  }
  if (!event.isMouse || !event.primaryPressed) return;
  clearSelectionDrag();
  selectionPointer_ = event.pointer;
  selectionAnchor_ = view_->bufferPosAt(event.position);
  selectionAltScreen_ = terminal_->isUsingAltBuffer();
  lastLocalPosition_ = event.position;
}

void TerminalMouseInteraction::handlePointerMove(const TerminalPointerEvent& event) {
  if (!terminal_) return;
  if (dragReporter_.handleMove(event, *terminal_, hooks())) return;
  if (!selectionPointer_ || *selectionPointer_ != event.pointer) return;
  // A move without the button means that the release never arrived here, so the drag ends now.
  if (!event.primaryPressed) {
    clearSelectionDrag();
    return;
  }
  if (!selectionAnchor_) return;
  lastLocalPosition_ = event.position;
  // With a height of 400, y -3 gives -1, y 399 gives 0 and y 400 gives 1.
  const int direction = event.position.y() < 0 ? -1 : event.position.y() >= view_->height() ? 1 : 0;
  setScrollDirection(direction);
  if (autoScrolled_) {
    QPointer<TerminalMouseInteraction> self(this);
    // The view gets this same move after the filter returns. Setting the selection from a queued
    // call makes the kept anchor count last.
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->scrollSelection(false); }, Qt::QueuedConnection);
  }
}

void TerminalMouseInteraction::handlePointerEnd(const TerminalPointerEvent& event) {
  if (!terminal_) return;
  const bool reported = dragReporter_.handleEnd(event, *terminal_, hooks());
  if (!reported && (!selectionPointer_ || *selectionPointer_ != event.pointer)) return;
  if (autoScrolled_) scrollSelection(false);
  clearSelectionDrag();
}

// An unchanged direction returns early, so moving about outside the view does not restart the
// timer. The first step is taken at once and the rest by timer.
void TerminalMouseInteraction::setScrollDirection(int direction) {
  if (direction == scrollDirection_) return;
  autoScrollTimer_->stop();
  scrollDirection_ = direction;
  if (direction == 0) return;
  scrollSelection();
  // scrollSelection() may have ended the drag and reset the direction; the timer must not start
  // then.
  if (scrollDirection_ != 0) autoScrollTimer_->start(kAutoScrollPeriod, true);
}

// Moves the view one line if asked, then selects from the anchor to the cell now under the last
// pointer position. With scroll false it just renews the selection.
void TerminalMouseInteraction::scrollSelection(bool scroll) {
  if (!view_ || !terminal_ || !controller_ || !selectionAnchor_ || !lastLocalPosition_) return;
  // The program switched screens, or the anchor's line left the scrollback: the drag is over.
  if (terminal_->isUsingAltBuffer() != selectionAltScreen_ || selectionAnchor_->line < terminal_->firstLineNumber()) {
    clearSelectionDrag();
    return;
  }
  if (scroll) {
    // Upwards (-1) shows older lines: a larger offset back from the screen.
    if (view_->setScrollOffset(view_->scrollOffset() - scrollDirection_, false)) {
      autoScrolled_ = true;
    } else {
      // The offset did not change, so further ticks would do nothing.
      autoScrollTimer_->stop();
    }
  }
  controller_->setSelection(*selectionAnchor_, view_->bufferPosAt(*lastLocalPosition_));
}

void TerminalMouseInteraction::clearSelectionDrag() {
  selectionPointer_.reset();
  selectionAnchor_.reset();
  lastLocalPosition_.reset();
  autoScrolled_ = false;
  if (autoScrollTimer_) autoScrollTimer_->stop();
  // Without this reset, the next drag leaving on the same side would look unchanged to
  // setScrollDirection() and not scroll.
  scrollDirection_ = 0;
}

}  // namespace ui
