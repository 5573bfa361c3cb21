#pragma once
// Touch gestures of the session view as plain state machines: pointer
// events go through a per-pointer arena in which recognisers compete; the
// winner of a pointer's arena is the only one that acts on it. Timers run on
// the window's UiClock, so that a test decides when they fire.
//
// The recognisers keep their own timings rather than those of Qt's gesture
// framework: taps, double taps, long presses, the two-finger tap, the
// tap-hold-move drag and the one/two/three-finger scale recogniser.

#include <QObject>
#include <QPointF>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace ui {

class UiClock;
class UiTimer;

enum class PointerKind { touch, mouse, stylus, invertedStylus, trackpad, unknown };
// Touch, stylus and inverted stylus.
bool isTouchBased(std::optional<PointerKind> kind);

struct PointerEvent {
  enum class Type { down, move, up, cancel };
  Type type = Type::down;
  int pointer = 0;  // unique per contact
  PointerKind kind = PointerKind::touch;
  int buttons = 1;  // bit 1: primary
  QPointF position;  // window (global) logical coordinates
  QPointF localPosition;  // coordinates of the region
  QPointF delta;  // since this pointer's previous event
};

// --- The arena.

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int /*pointer*/) {}
  virtual void rejectGesture(int /*pointer*/) {}
};

class GestureArena {
 public:
  class Entry {
   public:
    Entry() = default;
    // Accepting makes this member the winner (at once when the arena is
    // closed, at its close otherwise); rejecting takes it out. Nothing once
    // the arena is decided.
    void resolve(bool accepted) const;

   private:
    friend class GestureArena;
    Entry(GestureArena* arena, int pointer, GestureArenaMember* member)
        : arena_(arena), pointer_(pointer), member_(member) {}
    GestureArena* arena_ = nullptr;
    int pointer_ = 0;
    GestureArenaMember* member_ = nullptr;
  };

  Entry add(int pointer, GestureArenaMember* member);
  // After the pointer's down went to every member: no more members.
  void close(int pointer);
  // At the pointer's up: the first member wins unless the arena is held.
  void sweep(int pointer);
  // Postpones the sweep until release.
  void hold(int pointer);
  void release(int pointer);
  // A member that goes leaves every arena without being told.
  void forget(GestureArenaMember* member);
  bool isDecided(int pointer) const { return !arenas_.contains(pointer); }

 private:
  struct Arena {
    std::vector<GestureArenaMember*> members;
    bool open = true;
    bool held = false;
    bool pendingSweep = false;
    GestureArenaMember* eagerWinner = nullptr;
  };
  void resolve(int pointer, GestureArenaMember* member, bool accepted);
  void tryToResolve(int pointer);
  void resolveInFavorOf(int pointer, GestureArenaMember* member);

  std::map<int, Arena> arenas_;
};

// Routes each pointer's events to the handlers tracking it.
class PointerRouter {
 public:
  using Handler = std::function<void(const PointerEvent&)>;
  void add(int pointer, const void* owner, Handler handler);
  void remove(int pointer, const void* owner);
  void route(const PointerEvent& event);

 private:
  std::map<int, std::map<const void*, Handler>> routes_;
};

// What every recogniser of one region shares.
struct GestureContext {
  UiClock& clock;
  QObject* owner;  // parent of the timers
  GestureArena arena;
  PointerRouter router;
};

// A restartable one-shot timer on the context's clock.
class GestureTimer {
 public:
  explicit GestureTimer(GestureContext& ctx) : ctx_(ctx) {}
  ~GestureTimer();
  void start(std::chrono::milliseconds span, std::function<void()> callback);
  void stop();
  bool isActive() const;

 private:
  GestureContext& ctx_;
  UiTimer* timer_ = nullptr;
};

class GestureRecognizer : public GestureArenaMember {
 public:
  explicit GestureRecognizer(GestureContext& ctx) : ctx_(ctx) {}
  ~GestureRecognizer() override;
  // A new pointer's down, before it is routed: the recogniser takes part
  // when isPointerAllowed.
  void addPointer(const PointerEvent& down) {
    if (isPointerAllowed(down)) addAllowedPointer(down);
  }
  virtual bool isPointerAllowed(const PointerEvent& down) const;
  virtual void addAllowedPointer(const PointerEvent& down) = 0;
  virtual void dispose() {}

 protected:
  GestureContext& ctx_;
};

// Feeds one pointer event to `recognizers` as an arena does: a down is
// offered to each of them (in order) before it is routed and the arena
// closes; an up or a cancel sweeps the arena after routing.
void dispatchPointerEvent(GestureContext& ctx, const std::vector<GestureRecognizer*>& recognizers,
                          const PointerEvent& event);

// --- Details handed to callbacks.

struct TapDownDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerKind> kind;
};
struct TapUpDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerKind> kind;
};
struct LongPressDownDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerKind> kind;
};
struct LongPressMoveUpdateDetails {
  QPointF globalPosition;
  QPointF localPosition;
};
struct DragStartDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerKind> kind;
};
struct DragUpdateDetails {
  QPointF globalPosition;
  QPointF localPosition;
  QPointF delta;
};
struct DragEndDetails {
  QPointF velocity;
};
struct ScaleStartDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  int pointerCount = 0;
};
struct ScaleUpdateDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  QPointF focalPointDelta;
  double scale = 1.0;
  int pointerCount = 0;
};
struct ScaleEndDetails {
  QPointF velocity;
  int pointerCount = 0;
};

// One tracked pointer of the tap recognisers.
class TapTracker {
 public:
  TapTracker(GestureContext& ctx, const PointerEvent& down, GestureArena::Entry entry);
  const int pointer;
  const GestureArena::Entry entry;
  void startTrackingPointer(const void* owner, PointerRouter::Handler handler);
  void stopTrackingPointer(const void* owner);
  bool isWithinGlobalTolerance(const PointerEvent& event, double tolerance) const;
  // 40 ms have passed since the down.
  bool hasElapsedMinTime() const;
  bool hasSameButton(const PointerEvent& event) const { return event.buttons == initialButtons_; }
  QPointF initialGlobalPosition() const { return initialGlobal_; }

 private:
  GestureContext& ctx_;
  QPointF initialGlobal_;
  int initialButtons_;
  std::chrono::steady_clock::time_point created_;
  bool tracking_ = false;
};

namespace gesture_constants {
using namespace std::chrono_literals;
constexpr double kTouchSlop = 18;
constexpr double kDoubleTapSlop = 100;
constexpr double kPanSlop = 36;
constexpr double kScaleSlop = 18;
constexpr auto kDoubleTapMinTime = 40ms;
constexpr auto kDoubleTapTimeout = 300ms;
constexpr auto kPressTimeout = 100ms;
constexpr auto kLongPressTimeout = 500ms;
constexpr auto kStateDebounce = 200ms;
}  // namespace gesture_constants

// --- The toolkit's own recognisers, as far as the touch region needs them.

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

// A single tap of one pointer: down after 100 ms or at the win, up and tap
// when the pointer lifts and wins its arena.
class TapGestureRecognizer : public OnePointerGestureRecognizer {
 public:
  using OnePointerGestureRecognizer::OnePointerGestureRecognizer;
  std::function<void(const TapDownDetails&)> onTapDown;
  std::function<void(const TapUpDetails&)> onTapUp;
  std::function<void()> onTap;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void acceptGesture(int pointer) override;

 private:
  void handleEvent(const PointerEvent& event) override;
  bool endsOnSecondPointer() const override { return !won_; }
  std::chrono::milliseconds deadline() const override;
  void onDeadline() override { sendDown(); }
  void resetGesture() override;
  void sendDown();
  void finish();
  std::optional<PointerEvent> up_;
  bool sentDown_ = false;
  bool won_ = false;
};

// Two taps of one finger within 300 ms and 100 of each other.
class DoubleTapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDownDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

 private:
  void handleEvent(const PointerEvent& event);
  void reject(std::shared_ptr<TapTracker> tracker);
  void reset();
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
  std::shared_ptr<TapTracker> firstTap_;
  std::unique_ptr<GestureTimer> timer_;
};

// One finger held still for 500 ms; its moves and lift afterwards.
class LongPressGestureRecognizer : public OnePointerGestureRecognizer {
 public:
  using OnePointerGestureRecognizer::OnePointerGestureRecognizer;
  std::function<void(const LongPressDownDetails&)> onLongPressDown;
  std::function<void()> onLongPress;
  std::function<void(const LongPressMoveUpdateDetails&)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void acceptGesture(int pointer) override;

 private:
  void handleEvent(const PointerEvent& event) override;
  bool endsOnSecondPointer() const override { return !accepted_; }
  std::chrono::milliseconds deadline() const override;
  void onDeadline() override;
  void started(const PointerEvent& down) override;
  void resetGesture() override;
  bool accepted_ = false;
  bool wonEarly_ = false;
};

// Focal point, span and scale of every pointer down; accepts once the focal
// point moves more than 36 or the span changes more than 18. A change in the
// number of pointers ends a started gesture; the next move starts it again
// with the scale counted from 1.
class ScaleGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const ScaleStartDetails&)> onStart;
  std::function<void(const ScaleUpdateDetails&)> onUpdate;
  std::function<void(const ScaleEndDetails&)> onEnd;
  void addAllowedPointer(const PointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  int pointerCount() const { return static_cast<int>(locations_.size()); }

 private:
  enum class State { ready, possible, accepted, started };
  void handleEvent(const PointerEvent& event);
  void update();
  // True when the gesture goes on without an end.
  bool reconfigure();
  void advance(bool shouldStartIfAccepted);
  void stopTracking(int pointer);

  State state_ = State::ready;
  std::map<int, QPointF> locations_;
  std::map<int, QPointF> localLocations_;
  std::map<int, GestureArena::Entry> entries_;
  QPointF focal_;
  QPointF localFocal_;
  QPointF delta_;
  double span_ = 0;
  QPointF initialFocal_;
  double initialSpan_ = 0;
  QPointF velocity_;
  std::chrono::steady_clock::time_point lastMoveTime_{};
};

// --- The session view's own recognisers.

// Tap, then touch again and hold or drag: a drag with the button held.
class HoldTapMoveGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const DragStartDetails&)> onHoldDragStart;
  std::function<void(const DragUpdateDetails&)> onHoldDragUpdate;
  std::function<void(const DragEndDetails&)> onHoldDragEnd;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { _reset(); }
  bool dragStarted() const { return _dragStarted; }

 private:
  void _trackTap(const PointerEvent& down);
  void _handleEvent(const PointerEvent& event);
  void _registerFirstTap(std::shared_ptr<TapTracker> tracker);
  void _registerSecondTap(std::shared_ptr<TapTracker> tracker);
  void _resolve();
  void _reject(std::shared_ptr<TapTracker> tracker);
  void _reset();
  void _freeze(std::shared_ptr<TapTracker> tracker) { tracker->stopTrackingPointer(this); }

  std::map<int, std::shared_ptr<TapTracker>> _trackers;
  std::shared_ptr<TapTracker> _firstTap;
  std::shared_ptr<TapTracker> _secondTap;
  std::unique_ptr<GestureTimer> _firstTapUpTimer;
  std::unique_ptr<GestureTimer> _secondTapDownTimer;
  bool _dragStarted = false;
  std::optional<PointerEvent> _lastPointerDownEvent;
};

// Two fingers tapping together: both lifted within 300 ms of the first down.
class DoubleFinerTapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::function<void(const TapDownDetails&)> onDoubleFinerTapDown;
  std::function<void(const TapDownDetails&)> onDoubleFinerTap;
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { _reset(); }

 private:
  void _handleEvent(const PointerEvent& event);
  void _timeoutCheck();
  void _resolve();
  void _reject(std::shared_ptr<TapTracker> tracker);
  void _reset();

  std::map<int, std::shared_ptr<TapTracker>> _trackers;
  bool _tapWindowOpen = false;
  std::unique_ptr<GestureTimer> _firstTapDownTimer;
  std::set<int> _upPointers;
  std::optional<PointerEvent> _lastPointerDownEvent;
};

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
QString toString(GestureState state);

// Sorts a touch gesture by its number of fingers into a one-finger pan, a
// two-finger scale or a three-finger vertical drag. A change between them is
// debounced: the new kind starts after 200 ms without updates (at once from
// none, and from a pan to a scale).
class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
 public:
  explicit CustomTouchGestureRecognizer(GestureContext& ctx);
  std::function<void(const DragStartDetails&)> onOneFingerPanStart;
  std::function<void(const DragUpdateDetails&)> onOneFingerPanUpdate;
  std::function<void(const DragEndDetails&)> onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const ScaleStartDetails&)> onTwoFingerScaleStart;
  std::function<void(const ScaleUpdateDetails&)> onTwoFingerScaleUpdate;
  std::function<void(const ScaleEndDetails&)> onTwoFingerScaleEnd;
  std::function<void(const DragUpdateDetails&)> onThreeFingerVerticalDragUpdate;
  // The region's special hold-drag flag.
  std::function<bool()> specialHoldDragActive;

  void rejectGesture(int pointer) override;
  void dispose() override { _debounceTimer.stop(); }
  GestureState state() const { return _currentState; }

  void onOneFingerStartDebounce(const ScaleUpdateDetails& details);
  void onTwoFingerStartDebounce(const ScaleUpdateDetails& details);

 private:
  void _init();
  void _onUpdate(const ScaleUpdateDetails& details);
  void _onEnd(const ScaleEndDetails& details);
  void _startOneFingerPan(const ScaleUpdateDetails& details);
  void _startTwoFingerScale(const ScaleUpdateDetails& details);
  static DragUpdateDetails _getDragUpdateDetails(const ScaleUpdateDetails& d) {
    return {d.focalPoint, d.localFocalPoint, d.focalPointDelta};
  }
  static DragEndDetails _getDragEndDetails(const ScaleEndDetails& d) { return {d.velocity}; }

  GestureState _currentState = GestureState::none;
  GestureTimer _debounceTimer;
};

}  // namespace ui
