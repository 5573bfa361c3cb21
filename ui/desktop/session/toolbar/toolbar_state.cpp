/*
 * Loads, flips and stores the flags of a session's toolbar. Pin is read in the constructor from a
 * small JSON object in the local UI options and written back by switchPin. Hide and collapse
 * mirror toggles held by the core. init must load them before the switch methods run, because
 * those flip both sides instead of sending a value.
 */
#include "desktop/session/toolbar/toolbar_state.h"

#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"

namespace ui {

namespace {
constexpr const char* kMenubarStateKey = "remoteMenubarState";
}

ToolbarState::ToolbarState(WindowContext& ctx) : ctx_(ctx) {
  auto b = bind(ctx_);
  if (!b) return;
  const QString text = (*b)->getLocalUiOption(QString::fromLatin1(kMenubarStateKey)).value_or(QString());
  if (text.isEmpty()) return;
  const auto json = json_decode(text);
  if (!json) {
    debug_print(QStringLiteral("Failed to decode toolbar state ") + json.error());
    return;
  }
  // Valid JSON of another shape, or an object with no pin, leaves the toolbar unpinned without a
  // log line.
  if (!json->is_object()) return;
  const auto pin = json->find("pin");
  if (pin == json->end()) return;
  if (!pin->is_boolean()) {
    debug_print(QStringLiteral("Failed to decode toolbar state ") + QStringLiteral("\"pin\" is not a bool"));
    return;
  }
  pin_.set(pin->get<bool>());
}

QCoro::Task<void> ToolbarState::init(QUuid sessionId) {
  // show marks a finished load and initializing_ one still waiting on the core, so a second call
  // during the awaits starts nothing.
  if (show.value() || initializing_) co_return;
  initializing_ = true;
  auto b = bind(ctx_);
  if (b) {
    CorvalisImpl* core = *b;
    auto collapsed = core->sessionGetToggleOption(sessionId, QStringLiteral("collapse_toolbar"));
    auto hidden = core->sessionGetToggleOption(sessionId, QStringLiteral("hide-toolbar"));
    const auto c = co_await std::move(collapsed);
    const auto h = co_await std::move(hidden);
    // A failed call and an unset option both count as false.
    collapse.set(c.value_or(std::nullopt).value_or(false));
    hide.set(h.value_or(std::nullopt).value_or(false));
  }
  initializing_ = false;
  // Set last, so that listeners of show find the loaded flags.
  show.set(true);
}

QCoro::Task<void> ToolbarState::switchPin() {
  pin_.set(!pin_.value());
  auto b = bind(ctx_);
  if (!b) co_return;
  const nlohmann::json state{{"pin", pin_.value()}};
  co_await (*b)->setLocalUiOption(QString::fromLatin1(kMenubarStateKey), to_qstring(state.dump()));
}

QCoro::Task<void> ToolbarState::switchHide(QUuid sessionId) {
  if (auto b = bind(ctx_)) [[maybe_unused]] auto toggled = (*b)->sessionToggleOption(sessionId, QStringLiteral("hide-toolbar"));
  hide.set(!hide.value());
  co_return;
}

QCoro::Task<void> ToolbarState::switchCollapse(QUuid sessionId) {
  if (auto b = bind(ctx_)) {
    [[maybe_unused]] auto toggled = (*b)->sessionToggleOption(sessionId, QStringLiteral("collapse_toolbar"));
  }
  collapse.set(!collapse.value());
  co_return;
}

}  // namespace ui
