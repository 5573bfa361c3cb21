/*
 * Turns wheel and drag input into the mouse reports that the program in the terminal has asked
 * for. A wheel event is answered on its own by the call operator, while a drag has state:
 * handleDown claims one pointer, handleMove follows it and handleEnd settles the release. During a
 * drag the controller's own pointer input is suspended, and cancel gives it back. releaseOwed_
 * means a press was reported without its release yet.
 */
#include "models/terminal_mouse_handler.h"

#include <QGuiApplication>
#include <QPointer>

#include "models/terminal_mouse_report.h"

namespace ui {

std::optional<QString> WheelButtonFixMouseHandler::operator()(const TerminalMouseEvent& event,
                                                             CorvalisTerminal& terminal) const {
  const bool wheel =
      event.button == TerminalMouseButton::wheelUp || event.button == TerminalMouseButton::wheelDown;
  if (!wheel) return CorvalisTerminal::stockMouseReport(event, terminal);
  const TerminalMouseTracking tracking = terminal.mouseTracking();
  const bool reportsWheel = tracking == TerminalMouseTracking::upDown ||
                            tracking == TerminalMouseTracking::buttonEvent ||
                            tracking == TerminalMouseTracking::anyEvent;
  // A wheel turn is reported as a press alone, so its release yields nothing, as does a tracking
  // mode outside the three above.
  if (!reportsWheel || !event.pressed) return std::nullopt;
  QPoint cell(event.col, event.row);
  // The cell under the pointer wins over the one in the event, which stays in use when the lookup
  // is unset or finds no cell.
  if (cellAtPointer_) {
    if (auto under = cellAtPointer_()) cell = *under;
  }
  const int code = event.button == TerminalMouseButton::wheelUp ? mouse_code::kWheelUp : mouse_code::kWheelDown;
  return encodeTerminalMouseReport(terminal.mouseReportMode(), code, cell.x(), cell.y());
}

// Only these two modes report motion with a button held. Under upDown, which reports presses and
// releases alone, handleDown leaves the drag to others.
bool TerminalMouseDragReporter::dragMode(const CorvalisTerminal& terminal) {
  const TerminalMouseTracking tracking = terminal.mouseTracking();
  return tracking == TerminalMouseTracking::buttonEvent || tracking == TerminalMouseTracking::anyEvent;
}

int TerminalMouseDragReporter::modifierBits(const TerminalViewHooks& view) const {
  const Qt::KeyboardModifiers mods = view.modifiers ? view.modifiers() : QGuiApplication::keyboardModifiers();
  int bits = 0;
  if (mods & Qt::ShiftModifier) bits |= mouse_code::kShift;
  if (mods & Qt::AltModifier) bits |= mouse_code::kAlt;
  if (mods & Qt::ControlModifier) bits |= mouse_code::kControl;
  return bits;
}

bool TerminalMouseDragReporter::handleDown(const TerminalPointerEvent& event, CorvalisTerminal& terminal,
                                           TerminalController& controller, const TerminalViewHooks& view) {
  // A controller that is already suspended belongs to someone else, so the press is refused.
  // Nothing has been changed at this point or at the missing cell below.
  if (!event.isMouse || !event.primaryPressed || !dragMode(terminal) || !view.cellAt ||
      controller.pointerInputSuspended()) {
    return false;
  }
  const std::optional<QPoint> cell = view.cellAt(event.position);
  if (!cell) return false;
  // Ends a drag still being tracked and resumes its controller. It must come before the new state
  // is set, because it resets the same fields.
  cancel();
  trackedPointer_ = event.pointer;
  controller_ = &controller;
  suspended_ = releaseOwed_ = motionReporting_ = true;
  controller.setSuspendPointerInput(true);
  controller.clearSelection();
  lastReportedPosition_ = *cell;
  terminal.textInput(
      encodeTerminalMouseReport(terminal.mouseReportMode(), modifierBits(view), cell->x(), cell->y()));
  return true;
}

bool TerminalMouseDragReporter::handleMove(const TerminalPointerEvent& event, CorvalisTerminal& terminal,
                                           const TerminalViewHooks& view) {
  if (!trackedPointer_ || *trackedPointer_ != event.pointer) return false;
  if (!view.cellAt) {
    cancel();
    return true;
  }
  if (!event.primaryPressed) {
    // The button came up without handleEnd being called, so the owed release is reported from this
    // move.
    if (releaseOwed_ && dragMode(terminal)) finishRelease(event, terminal, view);
    cancel();
    return true;
  }
  TerminalController* controller = controller_;
  auto clearAfter = [&] {
    if (view.afterEvent && controller) {
      QPointer<TerminalController> guard(controller);
      view.afterEvent([guard] {
        if (guard) guard->clearSelection();
      });
    }
  };
  if (motionReporting_ && dragMode(terminal)) {
    if (auto cell = view.cellAt(event.position)) {
      lastReportedPosition_ = *cell;
      terminal.textInput(encodeTerminalMouseReport(terminal.mouseReportMode(),
                                                   modifierBits(view) + mouse_code::kMotion, cell->x(), cell->y()));
    }
    clearAfter();
    return true;
  }
  // Reached when the mode was switched off or reports were stopped by updateController. In the
  // first case the release is no longer owed; in the second it still is. Motion reports do not
  // resume within this drag, but its moves still count as handled.
  if (!dragMode(terminal)) releaseOwed_ = false;
  motionReporting_ = false;
  clearAfter();
  return true;
}

bool TerminalMouseDragReporter::handleEnd(const TerminalPointerEvent& event, CorvalisTerminal& terminal,
                                          const TerminalViewHooks& view) {
  if (!trackedPointer_ || *trackedPointer_ != event.pointer) return false;
  if (releaseOwed_ && view.cellAt && dragMode(terminal)) finishRelease(event, terminal, view);
  TerminalController* controller = controller_;
  if (controller) controller->clearSelection();
  // The pointer is let go now, while the controller stays suspended until the event is over.
  trackedPointer_.reset();
  if (view.afterEvent) {
    QPointer<TerminalController> guard(controller);
    view.afterEvent([this, guard, controller] {
      // A new drag or another controller has taken over in the meantime, and its state must not be
      // reset from here.
      if (trackedPointer_ || controller_ != controller) return;
      if (guard) guard->clearSelection();
      cancel();
    });
  } else {
    cancel();
  }
  return true;
}

// Callers check view.cellAt first, as it is called here without a test. Outside the cells, or once
// motion reports have stopped, the release goes to the last reported cell, where the program last
// saw the pointer.
void TerminalMouseDragReporter::finishRelease(const TerminalPointerEvent& event, CorvalisTerminal& terminal,
                                              const TerminalViewHooks& view) {
  QPoint cell = lastReportedPosition_;
  if (motionReporting_) {
    if (auto under = view.cellAt(event.position)) cell = *under;
  }
  releaseOwed_ = false;
  terminal.textInput(
      encodeTerminalMouseReport(terminal.mouseReportMode(), modifierBits(view), cell.x(), cell.y(), true));
}

// Can be called in any state: without a suspension of its own it only resets the fields.
void TerminalMouseDragReporter::cancel() {
  if (suspended_ && controller_) controller_->setSuspendPointerInput(false);
  trackedPointer_.reset();
  controller_ = nullptr;
  lastReportedPosition_ = {};
  suspended_ = releaseOwed_ = motionReporting_ = false;
}

void TerminalMouseDragReporter::updateController(TerminalController* controller) {
  if (!trackedPointer_ || controller_ == nullptr) {
    cancel();
    return;
  }
  if (controller == controller_) return;
  // The old controller gets its pointer input back before the new one is suspended, so that the
  // drag holds one controller at a time.
  if (suspended_) controller_->setSuspendPointerInput(false);
  const bool wasSuspended = controller != nullptr && controller->pointerInputSuspended();
  if (controller != nullptr && !wasSuspended) controller->setSuspendPointerInput(true);
  // Only a controller someone else had already suspended keeps the motion reports going.
  motionReporting_ = motionReporting_ && wasSuspended;
  controller_ = controller;
  suspended_ = controller != nullptr;
  if (controller) controller->clearSelection();
}

}  // namespace ui
