#pragma once
// The mouse reporting the emulator's stock handling lacks: wheel reports at the cell under the
// pointer, and left-button drags reported to programs that track the mouse with button-event or
// any-event tracking (xterm 1002 and 1003) while the view's own selection gestures wait.

#include <QPoint>
#include <QPointF>
#include <Qt>

#include <functional>
#include <optional>

#include "models/corvalis_terminal.h"

namespace ui {

// The emulator's mouse handler: wheel steps are reported as 64 (up) and 65 (down), without
// modifier bits, at the cell under the pointer, by the tracking modes that report the wheel;
// every other event is left to the stock handling.
class WheelButtonFixMouseHandler {
 public:
  using CellGetter = std::function<std::optional<QPoint>()>;
  explicit WheelButtonFixMouseHandler(CellGetter cellAtPointer = {}) : cellAtPointer_(std::move(cellAtPointer)) {}
  std::optional<QString> operator()(const TerminalMouseEvent& event, CorvalisTerminal& terminal) const;

 private:
  CellGetter cellAtPointer_;
};

// One pointer event as the drag reporter sees it.
struct TerminalPointerEvent {
  int pointer = 0;
  bool isMouse = true;
  bool primaryPressed = false;
  QPointF position;  // in the view's coordinates
};

// What the reporter needs of the view; absent callbacks mean the view is gone.
struct TerminalViewHooks {
  std::function<std::optional<QPoint>(QPointF)> cellAt;
  // Runs a step after the current event has reached every listener.
  std::function<void(std::function<void()>)> afterEvent;
  std::function<Qt::KeyboardModifiers()> modifiers;
};

class TerminalMouseDragReporter {
 public:
  // Each returns true when the event belonged to the reporter.
  bool handleDown(const TerminalPointerEvent& event, CorvalisTerminal& terminal, TerminalController& controller,
                  const TerminalViewHooks& view);
  bool handleMove(const TerminalPointerEvent& event, CorvalisTerminal& terminal, const TerminalViewHooks& view);
  bool handleEnd(const TerminalPointerEvent& event, CorvalisTerminal& terminal, const TerminalViewHooks& view);
  void cancel();
  void updateController(TerminalController* controller);
  bool tracking() const { return trackedPointer_.has_value(); }

 private:
  static bool dragMode(const CorvalisTerminal& terminal);
  int modifierBits(const TerminalViewHooks& view) const;
  void finishRelease(const TerminalPointerEvent& event, CorvalisTerminal& terminal, const TerminalViewHooks& view);

  std::optional<int> trackedPointer_;
  TerminalController* controller_ = nullptr;
  QPoint lastReportedPosition_;
  bool suspended_ = false;
  bool releaseOwed_ = false;
  bool motionReporting_ = false;
};

}  // namespace ui
