/*
 * Turns pointer events into taps, double taps, long presses, scales and multi-finger gestures, and
 * settles which recogniser owns a pointer when several want it. On a down, dispatchPointerEvent()
 * lets the recognisers join that pointer's arena; it then routes the event to their handlers, and
 * closes the arena after a down or sweeps it after an up or cancel. Recognisers claim or give up a
 * pointer through their arena entry, and the arena answers with acceptGesture() or
 * rejectGesture(), often within the same call. Because of that re-entry, much of the code clears
 * or copies its state before it resolves anything.
 */
#include "common/widgets/gestures.h"

#include <QDebug>
#include <QLineF>

#include <algorithm>
#include <cmath>

#include "utils/ui_clock.h"

namespace ui {

using namespace gesture_constants;

// An empty kind compares unequal to all three values, so an unknown device counts as not touch
// based.
bool isTouchBased(std::optional<PointerKind> kind) {
  return kind == PointerKind::touch || kind == PointerKind::stylus || kind == PointerKind::invertedStylus;
}

namespace {
double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }
}  // namespace

// --- Arena.

void GestureArena::Entry::resolve(bool accepted) const {
  // An entry that was never given out by an arena has no arena pointer, and resolving it does
  // nothing.
  if (arena_) arena_->resolve(pointer_, member_, accepted);
}

GestureArena::Entry GestureArena::add(int pointer, GestureArenaMember* member) {
  // The first member creates the arena. Joining order matters later: sweep() favours the member
  // that came first.
  arenas_[pointer].members.push_back(member);
  return Entry(this, pointer, member);
}

// Ends the joining phase. Claims made before this were merely noted, so that a recogniser added
// later could still take part; now a lone member or the noted claimant wins at once.
void GestureArena::close(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.open = false;
  tryToResolve(pointer);
}

// Forces a decision once the pointer is gone: the earliest member still present wins and the
// others are rejected. A held arena just remembers the request, and release() carries it out.
void GestureArena::sweep(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  if (it->second.held) {
    it->second.pendingSweep = true;
    return;
  }
  // Taken out of the map before the callbacks run, because they may resolve their entries again.
  // Such calls then find no arena and return, so nobody is told twice.
  Arena state = std::move(it->second);
  arenas_.erase(it);
  if (state.members.empty()) return;
  state.members.front()->acceptGesture(pointer);
  for (std::size_t i = 1; i < state.members.size(); ++i) state.members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer) {
  if (auto it = arenas_.find(pointer); it != arenas_.end()) it->second.held = true;
}

// Replays a sweep that came in during the hold. If the arena was decided in the meantime it no
// longer exists and nothing happens.
void GestureArena::release(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.held = false;
  if (it->second.pendingSweep) sweep(pointer);
}

// Drops the member from all arenas without calling it back, which matters because the recogniser's
// destructor calls this.
void GestureArena::forget(GestureArenaMember* member) {
  for (auto& [pointer, state] : arenas_) {
    std::erase(state.members, member);
    if (state.eagerWinner == member) state.eagerWinner = nullptr;
  }
}

void GestureArena::resolve(int pointer, GestureArenaMember* member, bool accepted) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto& members = it->second.members;
  // A member that has already left is ignored, so resolving an entry twice is harmless.
  if (std::find(members.begin(), members.end(), member) == members.end()) return;
  if (!accepted) {
    std::erase(members, member);
    member->rejectGesture(pointer);
    // Looked up afresh, since the callback may have removed the arena. Giving up can leave a
    // single member, who then wins without having claimed anything; an open arena waits for
    // close() instead.
    if (auto again = arenas_.find(pointer); again != arenas_.end() && !again->second.open) tryToResolve(pointer);
    return;
  }
  if (it->second.open) {
    // The first claim made while the arena is open stands; later ones do not displace it.
    if (!it->second.eagerWinner) it->second.eagerWinner = member;
    return;
  }
  resolveInFavorOf(pointer, member);
}

// Decides if there is nothing left to contest. A hold does not prevent this, as it delays sweep()
// alone. With two or more members and no early claim the arena stays as it is.
void GestureArena::tryToResolve(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Arena& state = it->second;
  if (state.members.size() == 1) {
    GestureArenaMember* only = state.members.front();
    arenas_.erase(it);
    only->acceptGesture(pointer);
  } else if (state.members.empty()) {
    arenas_.erase(it);
  } else if (state.eagerWinner) {
    resolveInFavorOf(pointer, state.eagerWinner);
  }
}

void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember* member) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Arena state = std::move(it->second);
  arenas_.erase(it);
  // Losers hear first, so they have dropped their state before the winner's callbacks run.
  for (auto* other : state.members) {
    if (other != member) other->rejectGesture(pointer);
  }
  member->acceptGesture(pointer);
}

// --- Router.

void PointerRouter::add(int pointer, const void* owner, Handler handler) {
  // One handler for each owner and pointer; adding again replaces the earlier one.
  routes_[pointer][owner] = std::move(handler);
}

void PointerRouter::remove(int pointer, const void* owner) {
  auto it = routes_.find(pointer);
  if (it == routes_.end()) return;
  it->second.erase(owner);
  if (it->second.empty()) routes_.erase(it);
}

void PointerRouter::route(const PointerEvent& event) {
  auto it = routes_.find(event.pointer);
  if (it == routes_.end()) return;
  // A handler may stop tracking, or start, while the event goes round.
  std::vector<const void*> owners;
  // The round goes by this list of owners, so a handler added during it does not see the current
  // event, and one removed during it is skipped by the lookup below.
  for (const auto& [owner, handler] : it->second) owners.push_back(owner);
  for (const void* owner : owners) {
    auto routes = routes_.find(event.pointer);
    if (routes == routes_.end()) return;
    auto found = routes->second.find(owner);
    if (found == routes->second.end()) continue;
    // Copied because the handler may remove its own route, which would destroy the function object
    // while it is running.
    Handler handler = found->second;
    handler(event);
  }
}

// --- Timers and base.

GestureTimer::~GestureTimer() { delete timer_; }

void GestureTimer::start(std::chrono::milliseconds span, std::function<void()> callback) {
  // The clock's timer is created on first use and then reused; a new start replaces the previous
  // callback.
  if (!timer_) timer_ = ctx_.clock.createTimer(nullptr);
  timer_->setCallback(std::move(callback));
  timer_->start(span, false);
}

void GestureTimer::stop() {
  if (timer_) timer_->stop();
}

bool GestureTimer::isActive() const { return timer_ && timer_->isActive(); }

// Arenas hold plain pointers to their members, so the recogniser has to leave them before it goes.
GestureRecognizer::~GestureRecognizer() { ctx_.arena.forget(this); }

bool GestureRecognizer::isPointerAllowed(const PointerEvent&) const { return true; }

// The order of steps is what the recognisers rely on. Joining comes before routing, so their
// handlers see the very down that added them. Closing waits until all have joined. Sweeping comes
// after the up has been routed, which gives a handler the chance to hold, claim or give up the
// arena first.
void dispatchPointerEvent(GestureContext& ctx, const std::vector<GestureRecognizer*>& recognizers,
                          const PointerEvent& event) {
  if (event.type == PointerEvent::Type::down) {
    for (GestureRecognizer* r : recognizers) r->addPointer(event);
  }
  ctx.router.route(event);
  if (event.type == PointerEvent::Type::down) {
    ctx.arena.close(event.pointer);
  } else if (event.type == PointerEvent::Type::up || event.type == PointerEvent::Type::cancel) {
    ctx.arena.sweep(event.pointer);
  }
}

// --- Tap tracker.

TapTracker::TapTracker(GestureContext& ctx, const PointerEvent& down, GestureArena::Entry entry)
    : pointer(down.pointer),
      entry(entry),
      ctx_(ctx),
      initialGlobal_(down.position),
      initialButtons_(down.buttons),
      created_(ctx.clock.now()) {}

// Tracking is a flag on the tracker, so repeated starts and stops have no effect. The same owner
// must be passed to both, as it is the key of the route.
void TapTracker::startTrackingPointer(const void* owner, PointerRouter::Handler handler) {
  if (tracking_) return;
  ctx_.router.add(pointer, owner, std::move(handler));
  tracking_ = true;
}

void TapTracker::stopTrackingPointer(const void* owner) {
  if (!tracking_) return;
  ctx_.router.remove(pointer, owner);
  tracking_ = false;
}

// Measures from the down position, not from the last event, so a slow drift adds up. A distance
// equal to the tolerance still passes.
bool TapTracker::isWithinGlobalTolerance(const PointerEvent& event, double tolerance) const {
  return distance(event.position, initialGlobal_) <= tolerance;
}

// Counts from the tracker's creation at its down. Asked when a second finger comes down, it
// therefore gives the time from down to down and filters out contact bounce.
bool TapTracker::hasElapsedMinTime() const { return ctx_.clock.now() - created_ >= kDoubleTapMinTime; }

// --- One pointer.

void OnePointerGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (down_) {
    // A second pointer: no one-pointer gesture any more, unless it has
    // already been won.
    if (endsOnSecondPointer()) giveUp();
    return;
  }
  resetGesture();
  down_ = down;
  started(down);
  entry_ = ctx_.arena.add(down.pointer, this);
  ctx_.router.add(down.pointer, this, [this](const PointerEvent& e) { handleEvent(e); });
  // The deadline runs from the down; the subclass chooses its length and what happens when it
  // passes.
  if (!deadline_) deadline_ = std::make_unique<GestureTimer>(ctx_);
  deadline_->start(deadline(), [this] { onDeadline(); });
}

// Resets before resolving: the arena calls rejectGesture() straight back, which then finds no
// tracked down and returns. The entry is copied first so that it survives whatever the reset does.
void OnePointerGestureRecognizer::giveUp() {
  const auto entry = entry_;
  reset();
  entry.resolve(false);
}

void OnePointerGestureRecognizer::rejectGesture(int pointer) {
  if (down_ && pointer == down_->pointer) reset();
}

void OnePointerGestureRecognizer::reset() {
  if (deadline_) deadline_->stop();
  // The route is keyed by the down's pointer, so it has to go before the down is cleared.
  if (down_) ctx_.router.remove(down_->pointer, this);
  down_.reset();
  resetGesture();
}

// --- Tap.

bool TapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  return down.buttons == 1 && (onTapDown || onTapUp || onTap);
}

std::chrono::milliseconds TapGestureRecognizer::deadline() const { return kPressTimeout; }

// The up and the win can come in either order. If the arena was already won, the up finishes the
// tap. Otherwise it is only stored, and the sweep that follows the same up calls acceptGesture(),
// which finishes it. A move beyond the slop gives up, even after the down has been reported.
void TapGestureRecognizer::handleEvent(const PointerEvent& event) {
  if (!down_ || event.pointer != down_->pointer) return;
  switch (event.type) {
    case PointerEvent::Type::move:
      if (distance(event.position, down_->position) > kTouchSlop) giveUp();
      break;
    case PointerEvent::Type::up:
      up_ = event;
      if (won_) finish();
      break;
    case PointerEvent::Type::cancel:
      giveUp();
      break;
    case PointerEvent::Type::down:
      break;
  }
}

void TapGestureRecognizer::sendDown() {
  // The flag limits the down callback to one call per tap, as both winning and finishing ask for
  // it.
  if (!down_ || sentDown_) return;
  sentDown_ = true;
  if (onTapDown) onTapDown({down_->position, down_->localPosition, down_->kind});
}

void TapGestureRecognizer::finish() {
  sendDown();
  // Copied out because reset() clears them. Resetting before the callbacks leaves the recogniser
  // ready for a new down when they run.
  const PointerEvent up = *up_;
  const PointerKind kind = down_->kind;
  reset();
  if (onTapUp) onTapUp({up.position, up.localPosition, kind});
  if (onTap) onTap();
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  if (!down_ || pointer != down_->pointer) return;
  won_ = true;
  sendDown();
  if (up_) finish();
}

void TapGestureRecognizer::resetGesture() {
  up_.reset();
  sentDown_ = false;
  won_ = false;
}

// --- Double tap.

bool DoubleTapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  // The button is tested here for the first tap alone; for the second, addAllowedPointer()
  // compares it with the first.
  if (!firstTap_ && down.buttons != 1) return false;
  return onDoubleTapDown || onDoubleTap;
}

void DoubleTapGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (!trackers_.empty()) {
    // More than one finger at a time is no double tap.
    reset();
    return;
  }
  if (firstTap_) {
    // A second down too far away is ignored, and the first tap keeps waiting for its timeout.
    if (!firstTap_->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    // Too soon, or with another button: the pending tap is dropped, and this down goes on below as
    // a new first tap.
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) {
      reset();
    } else if (onDoubleTapDown) {
      onDoubleTapDown({down.position, down.localPosition, down.kind});
    }
  }
  // The timeout limits the gap between the taps. Once the second finger is down, it may rest there
  // without the gesture expiring.
  if (timer_) timer_->stop();
  auto tracker = std::make_shared<TapTracker>(ctx_, down, ctx_.arena.add(down.pointer, this));
  trackers_[down.pointer] = tracker;
  tracker->startTrackingPointer(this, [this](const PointerEvent& e) { handleEvent(e); });
}

void DoubleTapGestureRecognizer::handleEvent(const PointerEvent& event) {
  auto it = trackers_.find(event.pointer);
  if (it == trackers_.end()) return;
  // This copy keeps the tracker alive after it is erased from the map below.
  auto tracker = it->second;
  switch (event.type) {
    case PointerEvent::Type::up:
      if (!firstTap_) {
        if (!timer_) timer_ = std::make_unique<GestureTimer>(ctx_);
        timer_->start(kDoubleTapTimeout, [this] { reset(); });
        // The sweep that follows this up would hand the pointer to the earliest member, such as a
        // single tap. The hold postpones it until the second tap arrives or the timer calls
        // reset().
        ctx_.arena.hold(tracker->pointer);
        tracker->stopTrackingPointer(this);
        trackers_.erase(tracker->pointer);
        firstTap_ = tracker;
      } else {
        // The second tap: both pointers go to this recogniser.
        auto first = firstTap_;
        trackers_.erase(tracker->pointer);
        tracker->stopTrackingPointer(this);
        // Claiming the first pointer rejects the rivals that were waiting on the held arena. Both
        // arenas are then gone, so the rejections inside reset() have no effect and it simply
        // clears the state.
        first->entry.resolve(true);
        tracker->entry.resolve(true);
        reset();
        if (onDoubleTap) onDoubleTap();
      }
      break;
    case PointerEvent::Type::move:
      if (!tracker->isWithinGlobalTolerance(event, kTouchSlop)) reject(tracker);
      break;
    case PointerEvent::Type::cancel:
      reject(tracker);
      break;
    case PointerEvent::Type::down:
      break;
  }
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  auto it = trackers_.find(pointer);
  if (it != trackers_.end()) {
    reject(it->second);
  } else if (firstTap_ && firstTap_->pointer == pointer) {
    reset();
  }
}

// Takes the tracker by value, since callers pass the map's own element, which is erased next.
// Erasing before resolving also stops the arena's rejectGesture() call from finding the tracker
// again.
void DoubleTapGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  trackers_.erase(tracker->pointer);
  tracker->stopTrackingPointer(this);
  tracker->entry.resolve(false);
  if (firstTap_ && trackers_.empty()) reset();
}

// Empties both fields with std::exchange before resolving, so re-entrant rejections find nothing.
// The first tap is rejected before its hold is released; the other way round, the postponed sweep
// could make this recogniser the winner.
void DoubleTapGestureRecognizer::reset() {
  if (timer_) timer_->stop();
  if (auto first = std::exchange(firstTap_, nullptr)) {
    first->entry.resolve(false);
    ctx_.arena.release(first->pointer);
  }
  auto left = std::exchange(trackers_, {});
  for (auto& [pointer, tracker] : left) {
    tracker->stopTrackingPointer(this);
    tracker->entry.resolve(false);
  }
}

// --- Long press.

bool LongPressGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  return down.buttons == 1 && (onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp);
}

std::chrono::milliseconds LongPressGestureRecognizer::deadline() const { return kLongPressTimeout; }

void LongPressGestureRecognizer::started(const PointerEvent& down) {
  // Reported on touch, before the arena has decided; a long press need not follow.
  if (onLongPressDown) onLongPressDown({down.position, down.localPosition, down.kind});
}

// If rivals remain, the claim leads to acceptGesture(), which reports the press. If the arena had
// already fallen to this recogniser, the claim finds no arena, and the branch below reports it
// instead. The accepted_ flag keeps the two paths from both firing.
void LongPressGestureRecognizer::onDeadline() {
  entry_.resolve(true);
  // The arena may have fallen to this recogniser before the deadline.
  if (wonEarly_ && !accepted_) {
    accepted_ = true;
    if (onLongPress) onLongPress();
  }
}

void LongPressGestureRecognizer::handleEvent(const PointerEvent& event) {
  if (!down_ || event.pointer != down_->pointer) return;
  switch (event.type) {
    case PointerEvent::Type::move:
      // The slop applies while waiting. After the press is accepted, movement is reported however
      // far it goes.
      if (accepted_) {
        if (onLongPressMoveUpdate) onLongPressMoveUpdate({event.position, event.localPosition});
      } else if (distance(event.position, down_->position) > kTouchSlop) {
        giveUp();
      }
      break;
    case PointerEvent::Type::up:
      if (accepted_) {
        reset();
        if (onLongPressUp) onLongPressUp();
      } else {
        // Lifted before the press was accepted. Giving up here, ahead of the sweep, leaves the
        // pointer to the remaining members, for instance a tap.
        giveUp();
      }
      break;
    case PointerEvent::Type::cancel:
      giveUp();
      break;
    case PointerEvent::Type::down:
      break;
  }
}

void LongPressGestureRecognizer::acceptGesture(int pointer) {
  if (!down_ || pointer != down_->pointer || accepted_) return;
  // Only the deadline makes a long press; an arena that falls to this
  // recogniser earlier waits for it.
  if (deadline_ && deadline_->isActive()) {
    wonEarly_ = true;
    return;
  }
  accepted_ = true;
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::resetGesture() {
  accepted_ = false;
  wonEarly_ = false;
}

// --- Scale.

void ScaleGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  ctx_.router.add(down.pointer, this, [this](const PointerEvent& e) { handleEvent(e); });
  entries_[down.pointer] = ctx_.arena.add(down.pointer, this);
  locations_[down.pointer] = down.position;
  localLocations_[down.pointer] = down.localPosition;
  if (state_ == State::ready) state_ = State::possible;
  update();
  reconfigure();
}

void ScaleGestureRecognizer::handleEvent(const PointerEvent& event) {
  if (!locations_.contains(event.pointer)) return;
  bool changed = false;
  bool shouldStart = false;
  switch (event.type) {
    case PointerEvent::Type::move: {
      const auto now = ctx_.clock.now();
      const QPointF before = focal_;
      locations_[event.pointer] = event.position;
      localLocations_[event.pointer] = event.localPosition;
      update();
      const double dt = std::chrono::duration<double>(now - lastMoveTime_).count();
      // Speed of the focal point in units per second: 5 pixels in 0.01 s gives 500. A zero
      // interval would divide by zero, and after a gap of 0.1 s or more the last value is kept
      // rather than averaged over the pause.
      if (dt > 0 && dt < 0.1) velocity_ = (focal_ - before) / dt;
      lastMoveTime_ = now;
      shouldStart = true;
      break;
    }
    case PointerEvent::Type::up:
    case PointerEvent::Type::cancel:
      stopTracking(event.pointer);
      update();
      changed = true;
      break;
    case PointerEvent::Type::down:
      return;
  }
  // A move always advances. A lifted finger advances only if reconfigure() did not just end a
  // running gesture, so no update follows that end.
  if (!changed || reconfigure()) advance(shouldStart);
  if (locations_.empty()) {
    if (state_ == State::possible) {
      // All fingers left without a win, so the pointers are given up before the sweep. The entries
      // are moved out first, because rejectGesture() erases from the map.
      auto entries = std::exchange(entries_, {});
      for (auto& [pointer, entry] : entries) entry.resolve(false);
    }
    entries_.clear();
    state_ = State::ready;
  }
}

// The focal point is the mean of the positions, and the span is the mean distance to it. Fingers
// at x 0 and 100 give focal 50 and span 50. With no fingers the old focal point stays, so the
// delta is zero and end handling still has a position.
void ScaleGestureRecognizer::update() {
  const int count = pointerCount();
  const QPointF previous = focal_;
  QPointF sum;
  QPointF localSum;
  for (const auto& [pointer, p] : locations_) sum += p;
  for (const auto& [pointer, p] : localLocations_) localSum += p;
  if (count > 0) {
    focal_ = sum / count;
    localFocal_ = localSum / count;
  }
  double deviation = 0;
  for (const auto& [pointer, p] : locations_) deviation += distance(focal_, p);
  span_ = count > 0 ? deviation / count : 0;
  delta_ = focal_ - previous;
}

// Takes the current focal point and span as the new baseline, so a change in the number of fingers
// is not mistaken for movement. When fingers at 0 and 100 become one at 0, the focal point jumps
// by 50, yet the distance measured from the baseline is zero. Returns false if it ended a running
// gesture.
bool ScaleGestureRecognizer::reconfigure() {
  initialFocal_ = focal_;
  initialSpan_ = span_;
  if (state_ == State::started) {
    if (onEnd) onEnd({velocity_, pointerCount()});
    velocity_ = QPointF();
    state_ = State::accepted;
    return false;
  }
  return true;
}

void ScaleGestureRecognizer::advance(bool shouldStartIfAccepted) {
  if (state_ == State::ready) state_ = State::possible;
  if (state_ == State::possible) {
    const double spanDelta = std::abs(span_ - initialSpan_);
    const double focalDelta = distance(focal_, initialFocal_);
    if (spanDelta > kScaleSlop || focalDelta > kPanSlop) {
      // Iterates over a copy, because resolving calls back into methods that erase entries. The
      // first acceptance moves the state to started, so onStart is not repeated for the other
      // fingers.
      const auto entries = entries_;
      for (const auto& [pointer, entry] : entries) entry.resolve(true);
    }
  } else {
    // Fingers that join a gesture already won are this recogniser's too.
    const auto entries = entries_;
    for (const auto& [pointer, entry] : entries) entry.resolve(true);
    // After a change of fingers the gesture is won but paused; a move resumes it with a new
    // onStart.
    if (state_ == State::accepted && shouldStartIfAccepted) {
      state_ = State::started;
      if (onStart) onStart({focal_, localFocal_, pointerCount()});
    }
  }
  if (state_ == State::started && onUpdate) {
    // Relative to the last baseline: a span going from 50 to 100 gives 2. A single finger has span
    // 0, hence the fixed 1.0.
    const double scale = initialSpan_ > 0 ? span_ / initialSpan_ : 1.0;
    onUpdate({focal_, localFocal_, delta_, scale, pointerCount()});
  }
}

// A lone recogniser wins when the arena closes, so the gesture can start on the down itself,
// before any slop is crossed.
void ScaleGestureRecognizer::acceptGesture(int pointer) {
  if (!entries_.contains(pointer)) return;
  if (state_ == State::possible) {
    state_ = State::started;
    if (onStart) onStart({focal_, localFocal_, pointerCount()});
  }
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  entries_.erase(pointer);
  stopTracking(pointer);
  update();
  if (locations_.empty()) state_ = State::ready;
}

void ScaleGestureRecognizer::stopTracking(int pointer) {
  ctx_.router.remove(pointer, this);
  locations_.erase(pointer);
  localLocations_.erase(pointer);
}

// --- Hold, tap and move.

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  if (!_firstTap) {
    if (down.buttons != 1) return false;
    if (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd) return false;
  }
  return GestureRecognizer::isPointerAllowed(down);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (_firstTap) {
    if (!_firstTap->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    // As with the double tap, a down that is too quick or uses another button starts over as a
    // first tap.
    if (!_firstTap->hasElapsedMinTime() || !_firstTap->hasSameButton(down)) _reset();
  }
  _trackTap(down);
}

void HoldTapMoveGestureRecognizer::_trackTap(const PointerEvent& down) {
  // Both waits end with a new down; the second one is started anew when this same down is routed
  // to _handleEvent().
  if (_firstTapUpTimer) _firstTapUpTimer->stop();
  if (_secondTapDownTimer) _secondTapDownTimer->stop();
  auto tracker = std::make_shared<TapTracker>(ctx_, down, ctx_.arena.add(down.pointer, this));
  _trackers[down.pointer] = tracker;
  _lastPointerDownEvent = down;
  tracker->startTrackingPointer(this, [this](const PointerEvent& e) { _handleEvent(e); });
}

void HoldTapMoveGestureRecognizer::_handleEvent(const PointerEvent& event) {
  auto it = _trackers.find(event.pointer);
  if (it == _trackers.end()) return;
  auto tracker = it->second;
  switch (event.type) {
    case PointerEvent::Type::up:
      if (!_firstTap && !_secondTap) {
        _registerFirstTap(tracker);
      } else if (_firstTap && !_secondTap) {
        _reject(tracker);
      } else if (_secondTap && _secondTap->pointer == event.pointer) {
        if (onHoldDragEnd) onHoldDragEnd({});
        _secondTap.reset();
        _dragStarted = false;
      }
      break;
    case PointerEvent::Type::down:
      // dispatchPointerEvent() routes a down after the recognisers have joined, so the down that
      // _trackTap() has just registered arrives here and becomes the second tap.
      if (_firstTap && !_secondTap) _registerSecondTap(tracker);
      break;
    case PointerEvent::Type::move:
      // Moves within the slop of the down are dropped before anything else, so they neither start
      // a drag nor produce updates.
      if (tracker->isWithinGlobalTolerance(event, kTouchSlop)) break;
      if (_firstTap && _firstTap->pointer == event.pointer) {
        _reject(tracker);
      } else if (_secondTap && _secondTap->pointer == event.pointer) {
        // Moving far enough starts the drag without waiting for the timer, and the start callback
        // comes before the first update.
        if (!_dragStarted) _resolve();
        if (onHoldDragUpdate) onHoldDragUpdate({event.position, event.localPosition, event.delta});
      }
      break;
    case PointerEvent::Type::cancel:
      _reject(tracker);
      break;
  }
}

void HoldTapMoveGestureRecognizer::_registerFirstTap(std::shared_ptr<TapTracker> tracker) {
  if (!_firstTapUpTimer) _firstTapUpTimer = std::make_unique<GestureTimer>(ctx_);
  if (!_firstTapUpTimer->isActive()) _firstTapUpTimer->start(kDoubleTapTimeout, [this] { _reset(); });
  // Keeps the sweep after this up from deciding the pointer while the second tap is awaited.
  ctx_.arena.hold(tracker->pointer);
  _freeze(tracker);
  _trackers.erase(tracker->pointer);
  _firstTap = tracker;
}

void HoldTapMoveGestureRecognizer::_registerSecondTap(std::shared_ptr<TapTracker> tracker) {
  if (_firstTap) {
    if (_firstTapUpTimer) _firstTapUpTimer->stop();
    _freeze(_firstTap);
    _firstTap.reset();
  }
  if (!_secondTapDownTimer) _secondTapDownTimer = std::make_unique<GestureTimer>(ctx_);
  // Resting the second finger for this long starts the drag even without movement.
  if (!_secondTapDownTimer->isActive()) _secondTapDownTimer->start(kDoubleTapTimeout, [this] { _resolve(); });
  ctx_.arena.hold(tracker->pointer);
  _secondTap = tracker;
}

void HoldTapMoveGestureRecognizer::_resolve() {
  if (_secondTapDownTimer) _secondTapDownTimer->stop();
  if (_firstTap) _firstTap->entry.resolve(true);
  if (_secondTap) _secondTap->entry.resolve(true);
  _dragStarted = true;
  if (onHoldDragStart) {
    // The start carries no position, just the device kind of the latest down.
    onHoldDragStart({QPointF(), QPointF(), _lastPointerDownEvent ? std::optional(_lastPointerDownEvent->kind)
                                                                  : std::nullopt});
  }
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  auto it = _trackers.find(pointer);
  std::shared_ptr<TapTracker> tracker = it != _trackers.end() ? it->second : nullptr;
  // The first tap has left _trackers by then, so it is looked up separately.
  if (!tracker && _firstTap && _firstTap->pointer == pointer) tracker = _firstTap;
  if (tracker) _reject(tracker);
}

void HoldTapMoveGestureRecognizer::_reject(std::shared_ptr<TapTracker> tracker) {
  _dragStarted = false;
  _trackers.erase(tracker->pointer);
  if (_secondTap == tracker) _secondTap.reset();
  // May lead back here through rejectGesture(). The arena removes the member before calling it, so
  // the nested call resolves nothing further and the recursion ends.
  tracker->entry.resolve(false);
  _freeze(tracker);
  _reset();
}

void HoldTapMoveGestureRecognizer::_reset() {
  _dragStarted = false;
  if (_firstTapUpTimer) _firstTapUpTimer->stop();
  if (_secondTapDownTimer) _secondTapDownTimer->stop();
  // Same order as in the double tap: cleared, rejected, then released, so the postponed sweep
  // cannot pick this recogniser.
  if (auto first = std::exchange(_firstTap, nullptr)) {
    first->entry.resolve(false);
    ctx_.arena.release(first->pointer);
  }
  _secondTap.reset();
  auto left = std::exchange(_trackers, {});
  for (auto& [pointer, tracker] : left) {
    tracker->entry.resolve(false);
    _freeze(tracker);
  }
}

// --- Two-finger tap.

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  if (down.buttons != 1) return false;
  if (!onDoubleFinerTapDown && !onDoubleFinerTap) return false;
  return GestureRecognizer::isPointerAllowed(down);
}

// The first down opens a time window, and further downs within it are reported as they come.
// Nothing is decided until the window closes in _timeoutCheck().
void DoubleFinerTapGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  qDebug().noquote() << QStringLiteral("addAllowedPointer");
  if (!_tapWindowOpen) {
    _tapWindowOpen = true;
    _lastPointerDownEvent = down;
    if (!_firstTapDownTimer) _firstTapDownTimer = std::make_unique<GestureTimer>(ctx_);
    if (!_firstTapDownTimer->isActive()) _firstTapDownTimer->start(kDoubleTapTimeout, [this] { _timeoutCheck(); });
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown({down.position, down.localPosition, down.kind});
  }
  auto tracker = std::make_shared<TapTracker>(ctx_, down, ctx_.arena.add(down.pointer, this));
  _trackers[down.pointer] = tracker;
  tracker->startTrackingPointer(this, [this](const PointerEvent& e) { _handleEvent(e); });
  // Must follow the add above, since holding a pointer without an arena does nothing. It keeps a
  // finger lifted early from being swept before the window ends.
  ctx_.arena.hold(down.pointer);
}

void DoubleFinerTapGestureRecognizer::_handleEvent(const PointerEvent& event) {
  auto it = _trackers.find(event.pointer);
  if (it == _trackers.end()) return;
  auto tracker = it->second;
  switch (event.type) {
    case PointerEvent::Type::up:
      qDebug().noquote() << QStringLiteral("PointerUpEvent");
      _upPointers.insert(event.pointer);
      break;
    case PointerEvent::Type::move:
      // A finger that moved too far loses its tracker, so its later up is not counted.
      if (!tracker->isWithinGlobalTolerance(event, kTouchSlop)) _reject(tracker);
      break;
    case PointerEvent::Type::cancel:
      _reject(tracker);
      break;
    case PointerEvent::Type::down:
      break;
  }
}

void DoubleFinerTapGestureRecognizer::_timeoutCheck() {
  _tapWindowOpen = false;
  // Exactly two different pointers must have been lifted in time: one or three, or two fingers of
  // which one is still down, lead to a reset.
  if (_upPointers.size() == 2) {
    _resolve();
  } else {
    _reset();
  }
  _upPointers.clear();
}

void DoubleFinerTapGestureRecognizer::_resolve() {
  if (onDoubleFinerTap) {
    onDoubleFinerTap({QPointF(), QPointF(),
                      _lastPointerDownEvent ? std::optional(_lastPointerDownEvent->kind) : std::nullopt});
  }
  // A copy, as resolving can call back and change the map.
  const auto trackers = _trackers;
  for (const auto& [pointer, tracker] : trackers) tracker->entry.resolve(true);
  _reset();
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
  if (auto it = _trackers.find(pointer); it != _trackers.end()) _reject(it->second);
}

void DoubleFinerTapGestureRecognizer::_reject(std::shared_ptr<TapTracker> tracker) {
  _trackers.erase(tracker->pointer);
  tracker->entry.resolve(false);
  tracker->stopTrackingPointer(this);
}

void DoubleFinerTapGestureRecognizer::_reset() {
  if (_firstTapDownTimer) _firstTapDownTimer->stop();
  // Fingers still down lose their trackers too, so lifting them later does not count towards the
  // next window.
  auto left = std::exchange(_trackers, {});
  for (auto& [pointer, tracker] : left) {
    tracker->entry.resolve(false);
    tracker->stopTrackingPointer(this);
  }
}

// --- Custom touch recogniser.

QString toString(GestureState state) {
  switch (state) {
    case GestureState::none:
      return QStringLiteral("GestureState.none");
    case GestureState::oneFingerPan:
      return QStringLiteral("GestureState.oneFingerPan");
    case GestureState::twoFingerScale:
      return QStringLiteral("GestureState.twoFingerScale");
    case GestureState::threeFingerVerticalDrag:
      return QStringLiteral("GestureState.threeFingerVerticalDrag");
  }
  return {};
}

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureContext& ctx)
    : ScaleGestureRecognizer(ctx), _debounceTimer(ctx) {
  _init();
}

void CustomTouchGestureRecognizer::_init() {
  qDebug().noquote() << QStringLiteral("CustomTouchGestureRecognizer init");
  // Takes over the base class's update and end callbacks, so users of this class should set the
  // finger-specific ones instead. Starts are worked out from the pointer count in the updates, not
  // from onStart.
  onUpdate = [this](const ScaleUpdateDetails& d) { _onUpdate(d); };
  onEnd = [this](const ScaleEndDetails& d) { _onEnd(d); };
}

// Picks the state from the number of fingers, then passes the update to the callback of the
// current state. Each update cancels a pending change, and the branches below may schedule it
// again, so a debounced change happens only after a pause in the updates. Until then the old state
// keeps receiving them. Four or more fingers leave the state alone.
void CustomTouchGestureRecognizer::_onUpdate(const ScaleUpdateDetails& d) {
  _debounceTimer.stop();
  const int n = d.pointerCount;
  if (n == 1 && _currentState != GestureState::oneFingerPan) {
    onOneFingerStartDebounce(d);
  } else if (n == 2 && _currentState != GestureState::twoFingerScale) {
    onTwoFingerStartDebounce(d);
  } else if (n == 3 && _currentState != GestureState::threeFingerVerticalDrag) {
    _currentState = GestureState::threeFingerVerticalDrag;
    qDebug().noquote() << QStringLiteral("start threeFingerScale");
  }
  switch (_currentState) {
    case GestureState::none:
      break;
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(_getDragUpdateDetails(d));
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(d);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(_getDragUpdateDetails(d));
      break;
  }
}

void CustomTouchGestureRecognizer::_startOneFingerPan(const ScaleUpdateDetails& d) {
  _currentState = GestureState::oneFingerPan;
  if (onOneFingerPanStart) onOneFingerPanStart({d.focalPoint, d.localFocalPoint, std::nullopt});
}

void CustomTouchGestureRecognizer::_startTwoFingerScale(const ScaleUpdateDetails& d) {
  _currentState = GestureState::twoFingerScale;
  if (onTwoFingerScaleStart) onTwoFingerScaleStart({d.focalPoint, d.localFocalPoint, d.pointerCount});
}

void CustomTouchGestureRecognizer::onOneFingerStartDebounce(const ScaleUpdateDetails& details) {
  // With nothing going on, the pan starts at once. Coming from two or three fingers it is delayed,
  // so that the last finger of a pinch does not begin a pan while the hand lifts. The details are
  // copied into the callback because the reference would be stale by then.
  if (_currentState == GestureState::none) {
    _startOneFingerPan(details);
    qDebug().noquote() << QStringLiteral("start oneFingerPan");
    return;
  }
  _debounceTimer.start(kStateDebounce, [this, details] {
    _startOneFingerPan(details);
    qDebug().noquote() << QStringLiteral("debounce start oneFingerPan");
  });
}

void CustomTouchGestureRecognizer::onTwoFingerStartDebounce(const ScaleUpdateDetails& details) {
  // Dropping from three fingers to two is debounced, as it is usually part of lifting the hand;
  // going from one to two switches immediately.
  if (_currentState == GestureState::threeFingerVerticalDrag) {
    _debounceTimer.start(kStateDebounce, [this, details] {
      _startTwoFingerScale(details);
      qDebug().noquote() << QStringLiteral("debounce start twoFingerScale");
    });
    return;
  }
  _startTwoFingerScale(details);
  qDebug().noquote() << QStringLiteral("start twoFingerScale");
}

void CustomTouchGestureRecognizer::_onEnd(const ScaleEndDetails& d) {
  qDebug().noquote() << QStringLiteral("ScaleGestureRecognizer onEnd");
  // A change of state still waiting must not fire after the gesture has ended.
  _debounceTimer.stop();
  switch (_currentState) {
    case GestureState::oneFingerPan:
      qDebug().noquote() << QStringLiteral("OneFingerState.pan onEnd");
      if (onOneFingerPanEnd) onOneFingerPanEnd(_getDragEndDetails(d));
      break;
    case GestureState::twoFingerScale:
      qDebug().noquote() << QStringLiteral("TwoFingerState.scale onEnd");
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(d);
      // Clears the state at once, skipping the delay below, so a one-finger update that follows
      // starts a pan immediately.
      if (specialHoldDragActive && specialHoldDragActive()) {
        _currentState = GestureState::none;
        return;
      }
      break;
    case GestureState::threeFingerVerticalDrag:
      qDebug().noquote() << QStringLiteral("ThreeFingerState.vertical onEnd");
      break;
    case GestureState::none:
      break;
  }
  // The state lingers for the debounce time, because the base class also ends a gesture when one
  // finger of several is lifted. A remaining finger then meets the old state and takes the delayed
  // path.
  _debounceTimer.start(kStateDebounce, [this] { _currentState = GestureState::none; });
}

// The base class drops the pointer first. A running pan is told through its cancel callback; the
// other states are left without one.
void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  ScaleGestureRecognizer::rejectGesture(pointer);
  if (_currentState == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  _currentState = GestureState::none;
}

}  // namespace ui
