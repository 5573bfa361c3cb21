#pragma once
// The base of the recognisers of one pointer's gesture (tap, long press).

#include <chrono>
#include <memory>
#include <optional>

#include "widgets/gestures/gesture_arena.h"

namespace ui {

// A recogniser of one pointer's gesture: it follows the first pointer down
// with a deadline, and a second pointer, a cancel or a lost arena ends it.
class OnePointerGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  void addAllowedPointer(const PointerEvent& down) final;
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

 protected:
  // The gesture is no longer possible: forget it and leave the arena.
  void giveUp();
  // Called by reset() so that a subclass drops its own state.
  virtual void resetGesture() {}
  virtual void handleEvent(const PointerEvent& event) = 0;
  // Whether a second pointer still ends the gesture.
  virtual bool endsOnSecondPointer() const = 0;
  // The deadline and what it does, for the pointer just gone down.
  virtual std::chrono::milliseconds deadline() const = 0;
  virtual void onDeadline() = 0;
  virtual void started(const PointerEvent& down) { (void)down; }
  void reset();

  std::optional<PointerEvent> down_;
  GestureArena::Entry entry_;
  std::unique_ptr<GestureTimer> deadline_;
};

}  // namespace ui
