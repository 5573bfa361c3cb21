/*
 * Keeps the window's shared observable values in one registry, looked up by tag and type. Setting
 * up a peer walks a table of init and remove pairs; where a value exists already, most kinds set
 * it in place, so views holding the pointer go on following the same object. Connection records
 * and the remote count stand outside that table and have their own init calls.
 */
#include "base/shared_state.h"

#include "ground/window_context.h"

namespace ui {

namespace {
const QString kZoomCursor = QStringLiteral("zoom-cursor");
}

SharedStateRegistry& sharedStates(WindowContext& ctx) { return ctx.state<SharedStateRegistry>(); }

// The braces are part of the tag: option "zoom-cursor" and peer "42" give "peer_{zoom-cursor}_42".
QString PeerBoolOption::tag(const QString& option, const QString& peerId) {
  return QStringLiteral("peer_{") + option + QStringLiteral("}_") + peerId;
}

void PeerBoolOption::init(WindowContext& ctx, const QString& peerId, const QString& option,
                          const std::function<bool()>& initial) {
  auto& registry = sharedStates(ctx);
  // Without a callback a new state starts false.
  const bool value = initial ? initial() : false;
  if (auto existing = registry.find<Value>(tag(option, peerId))) {
    existing->set(false);
    return;
  }
  registry.put(tag(option, peerId), std::make_shared<Value>(value));
}

std::shared_ptr<PeerBoolOption::Value> PeerBoolOption::find(WindowContext& ctx, const QString& peerId,
                                                            const QString& option) {
  return sharedStates(ctx).find<Value>(tag(option, peerId));
}

void PeerBoolOption::remove(WindowContext& ctx, const QString& peerId, const QString& option) {
  sharedStates(ctx).remove(tag(option, peerId));
}

bool ConnectionType::isValid() const {
  const QString invalid = QString::fromLatin1(kInvalid);
  // One text still at the marker makes the whole record invalid, so all three must have been set.
  return secure.value() != invalid && direct.value() != invalid && streamType.value() != invalid;
}

void ConnectionTypeState::init(WindowContext& ctx, const QString& peerId) {
  auto& registry = sharedStates(ctx);
  // Asks by tag alone, so a second tab for the peer neither replaces the record nor resets its
  // texts.
  if (registry.isRegistered(tag(peerId))) return;
  registry.put(tag(peerId), std::make_shared<ConnectionType>());
}

std::shared_ptr<ConnectionType> ConnectionTypeState::find(WindowContext& ctx, const QString& peerId) {
  return sharedStates(ctx).find<ConnectionType>(tag(peerId));
}

void ConnectionTypeState::remove(WindowContext& ctx, const QString& peerId) { sharedStates(ctx).remove(tag(peerId)); }

void RemoteCountState::init(WindowContext& ctx) {
  auto& registry = sharedStates(ctx);
  // Set in place rather than replaced, so that holders of the pointer see the count return to 1.
  if (auto existing = registry.find<Observable<int>>(tag())) {
    existing->set(1);
    return;
  }
  registry.put(tag(), std::make_shared<Observable<int>>(1));
}

std::shared_ptr<Observable<int>> RemoteCountState::find(WindowContext& ctx) {
  return sharedStates(ctx).find<Observable<int>>(tag());
}

namespace {

// One state a page of the peer reads: how it is made and how it goes.
struct PeerState {
  void (*init)(WindowContext&, const QString&);
  void (*remove)(WindowContext&, const QString&);
};

// Any type with static init and remove of these signatures fits, so a new per-peer state needs one
// more line in the table.
template <class State>
constexpr PeerState peerState() {
  return {&State::init, &State::remove};
}

// Made together and removed together: one list, so that the two cannot
// disagree.
constexpr PeerState kPeerStates[] = {
    peerState<PrivacyModeState>(),
    peerState<BlockInputState>(),
    peerState<CurrentDisplayState>(),
    peerState<KeyboardEnabledState>(),
    peerState<ShowRemoteCursorState>(),
    peerState<ShowRemoteCursorLockState>(),
    peerState<RemoteCursorMovedState>(),
    peerState<FingerprintState>(),
    {[](WindowContext& ctx, const QString& peerId) { PeerBoolOption::init(ctx, peerId, kZoomCursor, [] { return false; }); },
     [](WindowContext& ctx, const QString& peerId) { PeerBoolOption::remove(ctx, peerId, kZoomCursor); }},
    peerState<UnreadChatCountState>(),
};

}  // namespace

// Must run before a page looks its states up, since find gives null for a tag not yet registered.
void initSharedStates(WindowContext& ctx, const QString& peerId) {
  for (const PeerState& state : kPeerStates) state.init(ctx, peerId);
}

// Drops only the registry's references: a view still holding a pointer keeps a live value, but a
// later init makes a new object which that view does not follow.
void removeSharedStates(WindowContext& ctx, const QString& peerId) {
  for (const PeerState& state : kPeerStates) state.remove(ctx, peerId);
}

}  // namespace ui
