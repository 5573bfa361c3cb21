/*
 * Holds the platform's wake lock while any key claims it, runs coroutine callbacks periodically,
 * and asks the core to refresh a session's video. The claiming keys live in the window context's
 * state, so a disable releases only what was enabled with the same context and key.
 */
#include "common/background_utils.h"

#include <memory>

#include "common.h"
#include "common/window_context.h"
#include "engine/plugins/desktop_plugins.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"

namespace ui {

namespace {

struct WakelockState {
  // A set, not a counter: enabling one key twice still takes a single disable to release it.
  std::set<QString> enabledKeys;
  // The last requested state, recorded even when no wake lock plugin is present.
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
  auto shared = std::make_shared<std::function<QCoro::Task<void>()>>(std::move(callback));
  // The first run comes from the event loop, after this function has returned.
  QTimer::singleShot(0, owner, [shared] { [[maybe_unused]] auto run = (*shared)(); });
  auto* timer = new QTimer(owner);
  // A tick does not wait for the previous run, so a slow callback can overlap itself.
  QObject::connect(timer, &QTimer::timeout, timer, [shared] { [[maybe_unused]] auto run = (*shared)(); });
  timer->start(period);
  return timer;
}

void WakelockManager::enable(WindowContext& ctx, const QString& key) {
  // With the option off the key is not recorded; disable skips this check, so a lock taken earlier
  // can still be released.
  if (!mainGetLocalBoolOptionSync(ctx, QStringLiteral("keep-awake-during-outgoing-sessions"))) return;
  auto& state = ctx.state<WakelockState>();
  state.enabledKeys.insert(key);
  if (!state.enabled) set_platform_wake_lock(ctx, true);
}

void WakelockManager::disable(WindowContext& ctx, const QString& key) {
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
  // A negative currentDisplay means every display, refreshed one after another.
  for (int display = 0; display < displayCount; ++display) {
    // The bridge object lives as long as the window; the window may go between two displays.
    auto again = bind(ctx);
    if (!again) co_return;
    co_await (*again)->sessionRefresh(sessionId, static_cast<uint64_t>(display));
  }
}

}  // namespace ui
