/*
 * Runs repeated background work and keeps the display awake per window. The timer helper starts a
 * coroutine on each tick and lets it finish on its own. Wake lock requests are tracked by key in
 * window state: the platform lock goes on with the first key and off once none is left. The video
 * refresh awaits one display's request before sending the next.
 */
#include "base/background_utils.h"

#include <memory>

#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/window_context.h"

namespace ui {

namespace {

struct WakelockState {
  // A set, so enabling the same key twice still takes just one disable to release it.
  std::set<QString> enabledKeys;
  bool enabled = false;
};

void set_platform_wake_lock(WindowContext& ctx, bool on) {
  auto& state = ctx.state<WakelockState>();
  state.enabled = on;
  if (auto* plugin = ctx.engine.plugin<engine::WakeLockPlugin>()) plugin->set_enabled(on);
}

}  // namespace

QTimer* periodic_immediate(QObject* owner, std::chrono::milliseconds period,
                           std::function<QCoro::Task<void>()> callback) {
  using Callback = std::function<QCoro::Task<void>()>;
  auto shared = std::make_shared<Callback>(std::move(callback));
  // Each run holds the callback (and what it captured) until it is done, even
  // when the timer that started it is gone by then.
  auto run = [](std::shared_ptr<Callback> held) -> QCoro::Task<void> { co_await (*held)(); };
  // With owner as context, the first run is dropped if owner is destroyed before the event loop
  // reaches it.
  QTimer::singleShot(0, owner, [shared, run] { [[maybe_unused]] auto first = run(shared); });
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, timer, [shared, run] { [[maybe_unused]] auto tick = run(shared); });
  timer->start(period);
  return timer;
}

void WakelockManager::enable(WindowContext& ctx, const QString& key) {
  if (!mainGetLocalBoolOptionSync(ctx, QStringLiteral("keep-awake-during-outgoing-sessions"))) return;
  auto& state = ctx.state<WakelockState>();
  state.enabledKeys.insert(key);
  if (!state.enabled) set_platform_wake_lock(ctx, true);
}

void WakelockManager::disable(WindowContext& ctx, const QString& key) {
  // The option is not consulted here, so a key taken while it was on can still be released after
  // it is switched off.
  auto& state = ctx.state<WakelockState>();
  state.enabledKeys.erase(key);
  if (state.enabledKeys.empty() && state.enabled) set_platform_wake_lock(ctx, false);
}

bool WakelockManager::isEnabled(WindowContext& ctx) { return ctx.state<WakelockState>().enabled; }

QCoro::Task<void> sessionRefreshVideo(WindowContext& ctx, QUuid sessionId, int currentDisplay, int displayCount) {
  auto b = bind(ctx);
  if (!b) co_return;
  CorvalisImpl* bridge = *b;
  if (currentDisplay >= 0) {
    co_await bridge->sessionRefresh(sessionId, static_cast<uint64_t>(currentDisplay));
    co_return;
  }
  // Any negative currentDisplay gets here; a displayCount of 3 requests 0, 1 and 2, and 0 requests
  // nothing.
  for (int display = 0; display < displayCount; ++display) {
    // The bridge object lives as long as the window; the window may go between two displays.
    auto again = bind(ctx);
    if (!again) co_return;
    co_await (*again)->sessionRefresh(sessionId, static_cast<uint64_t>(display));
  }
}

}  // namespace ui
