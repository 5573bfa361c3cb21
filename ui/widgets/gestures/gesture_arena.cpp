/*
 * Decides which recogniser owns each pointer and delivers pointer events to those tracking it. On
 * a down, dispatchPointerEvent lets recognisers join the pointer's arena, routes the event and
 * closes the arena; on an up or cancel it routes first and then sweeps. Between those points
 * members claim or give up through their Entry. An arena is taken out of arenas_ before its winner
 * is called, so later calls for that pointer find nothing to decide.
 */
#include "widgets/gestures/gesture_arena.h"

#include <QLineF>

#include <algorithm>

#include "base/ui_clock.h"

namespace ui {

bool isTouchBased(std::optional<PointerKind> kind) {
  // An absent kind equals none of these, so it counts as not touch based.
  return kind == PointerKind::touch || kind == PointerKind::stylus || kind == PointerKind::invertedStylus;
}

double pointerDistance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

// --- Arena.

void GestureArena::Entry::resolve(bool accepted) const {
  if (arena_) arena_->resolve(pointer_, member_, accepted);
}

GestureArena::Entry GestureArena::add(int pointer, GestureArenaMember* member) {
  arenas_[pointer].members.push_back(member);
  return Entry(this, pointer, member);
}

void GestureArena::close(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.open = false;
  tryToResolve(pointer);
}

void GestureArena::sweep(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  // A held arena only notes the sweep; release carries it out later.
  if (it->second.held) {
    it->second.pendingSweep = true;
    return;
  }
  Arena state = std::move(it->second);
  arenas_.erase(it);
  if (state.members.empty()) return;
  // With nobody having claimed the pointer, the member that joined first wins, so the order of the
  // recognisers matters.
  state.members.front()->acceptGesture(pointer);
  for (std::size_t i = 1; i < state.members.size(); ++i) state.members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer) {
  if (auto it = arenas_.find(pointer); it != arenas_.end()) it->second.held = true;
}

void GestureArena::release(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.held = false;
  if (it->second.pendingSweep) sweep(pointer);
}

// Removes a member without calling it or settling the arenas it leaves, which makes it usable from
// the destructor of GestureRecognizer.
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
  if (std::find(members.begin(), members.end(), member) == members.end()) return;
  if (!accepted) {
    std::erase(members, member);
    member->rejectGesture(pointer);
    // The arena is looked up again because rejectGesture may have led to its removal. If two
    // members were left in a closed arena, this makes the remaining one the winner.
    if (auto again = arenas_.find(pointer); again != arenas_.end() && !again->second.open) tryToResolve(pointer);
    return;
  }
  if (it->second.open) {
    // Others may still join an open arena, so a claim is only noted until close. The first claim
    // stands.
    if (!it->second.eagerWinner) it->second.eagerWinner = member;
    return;
  }
  resolveInFavorOf(pointer, member);
}

void GestureArena::tryToResolve(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Arena& state = it->second;
  // A lone member wins without claiming. Several members with no early claim leave the arena
  // waiting for a claim, a rejection or the sweep.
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
  // The losers are told first, so they have backed out by the time the winner acts.
  for (auto* other : state.members) {
    if (other != member) other->rejectGesture(pointer);
  }
  member->acceptGesture(pointer);
}

// --- Router.

void PointerRouter::add(int pointer, const void* owner, Handler handler) {
  // There is one handler per owner and pointer; adding again replaces it.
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
  // Owners are listed beforehand and looked up again one by one: a route removed meanwhile is
  // skipped, and a newly added owner waits for the next event.
  for (const auto& [owner, handler] : it->second) owners.push_back(owner);
  for (const void* owner : owners) {
    auto routes = routes_.find(event.pointer);
    if (routes == routes_.end()) return;
    auto found = routes->second.find(owner);
    if (found == routes->second.end()) continue;
    // The copy keeps the handler alive if it removes its own route while running.
    Handler handler = found->second;
    handler(event);
  }
}

// --- Timers and base.

GestureTimer::~GestureTimer() { delete timer_; }

void GestureTimer::start(std::chrono::milliseconds span, std::function<void()> callback) {
  // The clock's timer is created at the first start and reused; each start replaces the callback.
  if (!timer_) timer_ = ctx_.clock.createTimer(nullptr);
  timer_->setCallback(std::move(callback));
  timer_->start(span, false);
}

void GestureTimer::stop() {
  if (timer_) timer_->stop();
}

bool GestureTimer::isActive() const { return timer_ && timer_->isActive(); }

// The arena is used here, so the context must outlive its recognisers.
GestureRecognizer::~GestureRecognizer() { ctx_.arena.forget(this); }

bool GestureRecognizer::isPointerAllowed(const PointerEvent&) const { return true; }

void dispatchPointerEvent(GestureContext& ctx, const std::vector<GestureRecognizer*>& recognizers,
                          const PointerEvent& event) {
  if (event.type == PointerEvent::Type::down) {
    // Joining comes before routing so that handlers added now also see this down.
    for (GestureRecognizer* r : recognizers) r->addPointer(event);
  }
  ctx.router.route(event);
  if (event.type == PointerEvent::Type::down) {
    ctx.arena.close(event.pointer);
  } else if (event.type == PointerEvent::Type::up || event.type == PointerEvent::Type::cancel) {
    // Sweeping after routing gives a recogniser that decides on the lift, such as a double tap,
    // the chance to claim first.
    ctx.arena.sweep(event.pointer);
  }
}

}  // namespace ui
