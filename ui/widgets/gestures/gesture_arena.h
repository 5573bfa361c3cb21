#pragma once
// Touch gestures of the session view as plain state machines: pointer
// events go through a per-pointer arena in which recognisers compete; the
// winner of a pointer's arena is the only one that acts on it. Timers run on
// the window's UiClock, so that a test decides when they fire.
//
// The recognisers keep their own timings rather than those of Qt's gesture
// framework: taps, double taps, long presses, the two-finger tap, the
// tap-hold-move drag and the one/two/three-finger scale recogniser, each in a
// file of its own beside this one.

#include <QObject>
#include <QPointF>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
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

// The distance between two positions.
double pointerDistance(QPointF a, QPointF b);

}  // namespace ui
