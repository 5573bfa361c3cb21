/*
 * Runs the window's own keyboard shortcuts: a press that matches is swallowed together with its
 * repeats and its release, and its action runs later from the event loop, for some actions only
 * once the key is up. Fired keys and actions waiting for a release live in state shared across the
 * window, so a release may arrive through another dispatcher than the press. Each dispatcher also
 * keeps the modifiers to hand back at the next ordinary key press after a view-only shortcut.
 */
#include "models/local_ui_shortcut_dispatcher.h"

#include <QTimer>

#include <exception>

#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/shortcut_model.h"

namespace ui {

bool LocalUiShortcutDispatcher::isDeferredAction(const QString& actionId) {
  // Actions listed here wait for the key's release; the others are queued on the press.
  static const std::set<QString> deferred{QStringLiteral("close_tab"),
                                          QStringLiteral("switch_tab_next"),
                                          QStringLiteral("switch_tab_prev"),
                                          QStringLiteral("restart_remote"),
                                          QStringLiteral("switch_sides"),
                                          QStringLiteral("toggle_chat"),
                                          QStringLiteral("send_clipboard_keystrokes")};
  return deferred.contains(actionId);
}

LocalUiShortcutDispatcher::Action LocalUiShortcutDispatcher::sessionAction(ShortcutModel& shortcuts) {
  // The weak pointer turns a call after the model's destruction into a no-op.
  return [model = QPointer<ShortcutModel>(&shortcuts)](const QString& actionId) {
    if (model) model->onTriggered(actionId);
  };
}

LocalUiShortcutDispatcher::LocalUiShortcutDispatcher(WindowContext& ctx, Action onAction)
    : onAction_(std::move(onAction)), ctx_(ctx) {}

LocalUiShortcutDispatcher::~LocalUiShortcutDispatcher() {
  // The window's table outlives this dispatcher; nothing may point to it.
  dropKeyUpActions();
}

LocalUiShortcutWindowState& LocalUiShortcutDispatcher::shared() const {
  return ctx_.state<LocalUiShortcutWindowState>();
}

bool LocalUiShortcutDispatcher::tryDispatch(const QKeyEvent& event, const Matcher& match,
                                            bool viewOnly) {
  const bool repeat = event.isAutoRepeat();
  const bool down = event.type() == QEvent::KeyPress && !repeat;
  const bool up = event.type() == QEvent::KeyRelease && !repeat;
  return tryDispatch(physicalKeyOf(event), down, match, up, viewOnly);
}

bool LocalUiShortcutDispatcher::tryDispatch(PhysicalKey key, bool isKeyDown, const Matcher& match,
                                            bool isKeyUp, bool viewOnly) {
  auto& state = shared();
  if (isKeyUp) {
    // A key that fired nothing here is not a shortcut's, so its release is passed on with false.
    if (state.firedKeys_.erase(key) == 0) return false;
    auto pending = state.keyUpActions_.find(key);
    if (pending != state.keyUpActions_.end()) {
      // Copied out before the erase destroys the entry; the dispatcher may be another one than
      // this.
      auto [dispatcher, action] = pending->second;
      state.keyUpActions_.erase(pending);
      dispatcher->_trigger(action);
    }
    return true;
  }
  // Tested before isKeyDown, because a repeat arrives with both flags false and must still be
  // swallowed while the key is held.
  if (state.firedKeys_.contains(key)) return true;
  if (!isKeyDown || !match) return false;
  const std::optional<QString> action = match();
  if (!action) return false;
  state.firedKeys_.insert(key);
  if (viewOnly) resumeAfterViewOnly_ = true;
  if (isDeferredAction(*action)) {
    state.keyUpActions_.insert_or_assign(key, std::make_pair(this, *action));
  } else {
    state.keyUpActions_.erase(key);
    _trigger(*action);
  }
  return true;
}

void LocalUiShortcutDispatcher::_trigger(const QString& action) {
  // Run from the event loop, so that a clear() made before then drops it.
  const int generation = generation_;
  // With `this` as context, the call is dropped if the dispatcher is destroyed first.
  QTimer::singleShot(0, this, [this, generation, action] {
    if (generation != generation_ || !onAction_) return;
    // An exception must not escape into Qt's event loop.
    try {
      onAction_(action);
    } catch (const std::exception& e) {
      debug_print(QStringLiteral("Local shortcut failed for ") + action + QStringLiteral(": ") +
                  QString::fromUtf8(e.what()) + QStringLiteral("\n"));
    } catch (...) {
      debug_print(QStringLiteral("Local shortcut failed for ") + action +
                  QStringLiteral(": unknown error\n"));
    }
  });
}

std::vector<PhysicalKey> LocalUiShortcutDispatcher::takeModifiersToRestore(
    const QKeyEvent& event, const PhysicalKeySet& held) {
  return takeModifiersToRestore(physicalKeyOf(event), event.type() == QEvent::KeyPress, held);
}

std::vector<PhysicalKey> LocalUiShortcutDispatcher::takeModifiersToRestore(
    PhysicalKey key, bool isDown, const PhysicalKeySet& held) {
  std::erase_if(modifiersToRestore_, [&](PhysicalKey k) { return !held.contains(k); });
  // A modifier press leaves the set for the next ordinary key, which takes it whole and empties
  // it.
  if (!isDown || isModifierKey(key)) return {};
  std::vector<PhysicalKey> out(modifiersToRestore_.begin(), modifiersToRestore_.end());
  modifiersToRestore_.clear();
  return out;
}

bool LocalUiShortcutDispatcher::resumeModifiersAfterViewOnly(PhysicalKey key,
                                                             const PhysicalKeySet& held) {
  if (!resumeAfterViewOnly_) return false;
  resumeAfterViewOnly_ = false;
  for (PhysicalKey k : held) {
    // With left Ctrl and C held and `key` being C, only left Ctrl is kept.
    if (isModifierKey(k) && k != key) modifiersToRestore_.insert(k);
  }
  return true;
}

void LocalUiShortcutDispatcher::dropKeyUpActions() {
  if (auto* state = ctx_.lookup<LocalUiShortcutWindowState>()) {
    std::erase_if(state->keyUpActions_,
                  [this](const auto& entry) { return entry.second.first == this; });
  }
}

void LocalUiShortcutDispatcher::clear() {
  // firedKeys_ stays as it is, so the release of a key that already fired is still swallowed
  // although its action is gone.
  dropKeyUpActions();
  modifiersToRestore_.clear();
  resumeAfterViewOnly_ = false;
  ++generation_;
}

}  // namespace ui
