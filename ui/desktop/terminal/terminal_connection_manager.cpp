/*
 * Shares one terminal session per peer among the callers of a window by counting them. A registry
 * kept in the window context maps each peer ID to its session and its user count, and both maps
 * gain and lose their entries together. Each getConnection needs a matching releaseConnection,
 * since only the count decides when the session closes. The session is also filed in the window's
 * shared states, where it stays until that last release.
 */
#include "desktop/terminal/terminal_connection_manager.h"

#include <QCoro/QCoroTask>

#include "base/shared_state.h"
#include "ground/window_context.h"
#include "models/model.h"

namespace ui {

namespace {

// Every terminal window is an engine of its own: each window has its own registry.
struct TerminalConnections {
  std::map<QString, std::shared_ptr<FFI>> connections;
  std::map<QString, int> refCount;
};

TerminalConnections& connections(WindowContext& ctx) { return ctx.state<TerminalConnections>(); }

}  // namespace

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(WindowContext& ctx, const TerminalConnectionArgs& args) {
  auto& registry = connections(ctx);
  // A closed session is not handed out again: the code below starts a new one and puts it in the
  // same entry.
  if (auto it = registry.connections.find(args.peerId); it != registry.connections.end() && !it->second->closed()) {
    ++registry.refCount[args.peerId];
    return it->second;
  }
  auto ffi = std::make_shared<FFI>(ctx);
  SessionStartArgs start;
  start.isTerminal = true;
  start.password = args.password;
  start.loginMethod = args.loginMethod;
  start.isSharedPassword = args.isSharedPassword;
  start.forceRelay = args.forceRelay;
  start.connToken = args.connToken;
  ffi->start(args.peerId, std::move(start));
  registry.connections[args.peerId] = ffi;
  registry.refCount[args.peerId] = 1;
  sharedStates(ctx).put(registryTag(args.peerId), ffi);
  return ffi;
}

void TerminalConnectionManager::releaseConnection(WindowContext& ctx, const QString& peerId) {
  auto& registry = connections(ctx);
  // With three users the count goes 3, 2, 1 over two releases; the third finds 1 and falls through
  // to the closing.
  if (auto count = registry.refCount.find(peerId); count != registry.refCount.end() && count->second > 1) {
    --count->second;
    return;
  }
  auto it = registry.connections.find(peerId);
  if (it == registry.connections.end()) return;
  // The closing keeps its aggregate alive until it is done.
  auto closing = [](std::shared_ptr<FFI> ffi) -> QCoro::Task<void> { co_await ffi->close(); };
  [[maybe_unused]] auto started = closing(it->second);
  // The entry goes without waiting for the close to finish, so a getConnection in the meantime
  // starts a new session.
  registry.connections.erase(it);
  registry.refCount.erase(peerId);
  sharedStates(ctx).remove(registryTag(peerId));
}

bool TerminalConnectionManager::hasConnection(WindowContext& ctx, const QString& peerId) {
  auto& registry = connections(ctx);
  auto it = registry.connections.find(peerId);
  return it != registry.connections.end() && !it->second->closed();
}

int TerminalConnectionManager::getTerminalCount(WindowContext& ctx, const QString& peerId) {
  auto& registry = connections(ctx);
  auto it = registry.refCount.find(peerId);
  return it == registry.refCount.end() ? 0 : it->second;
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(WindowContext& ctx, const QString& peerId) {
  auto& registry = connections(ctx);
  auto it = registry.connections.find(peerId);
  return it == registry.connections.end() ? nullptr : it->second;
}

}  // namespace ui
