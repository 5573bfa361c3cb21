/*
 * Builds the keyboard and mouse toggles and the virtual display rows of a session's toolbar menu.
 * Session values are read once, while the lists are built, so a list shows the state of that
 * moment and has to be rebuilt to show a later one. Callbacks hold the session through a QPointer
 * and look the bridge up again when they fire, because a menu can outlive the session it was made
 * for. Privacy mode is the exception to the snapshot: the virtual display controls listen to it
 * and grey out or recover while the menu is open.
 */
#include "desktop/session/toolbar/session_menu_builders.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <algorithm>
#include <memory>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/shared_state.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/session_menu_builders_internal.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "widgets/popup_menu.h"

namespace ui {

namespace {

// Keeps a virtual-display row enabled only while the peer's privacy mode is off.
void followPrivacyMode(QWidget* row, std::shared_ptr<Observable<QString>> state, std::function<bool()> enabled) {
  // The predicate runs again on each mode change, and both conditions must hold: a row whose own
  // predicate is false stays disabled after privacy mode ends.
  auto apply = [row, enabled](const QString& mode) { row->setEnabled(mode.isEmpty() && enabled()); };
  apply(state ? state->value() : QString());
  // Without a state object there is nothing to listen to, so the row keeps what the first apply
  // gave it, which is the result of its predicate alone.
  if (!state) return;
  // apply holds a raw row pointer, so the listener tests this guard before calling it; a
  // notification after the row's destruction would otherwise touch freed memory.
  QPointer<QWidget> guard(row);
  const uint64_t listener = state->listen([guard, apply](const QString& mode) {
    if (guard) apply(mode);
  });
  // Held weakly so that the row's destroyed connection does not keep the state alive; if the state
  // has gone first, there is no listener left to remove.
  std::weak_ptr<Observable<QString>> weak = state;
  QObject::connect(row, &QObject::destroyed, [weak, listener] {
    if (auto s = weak.lock()) s->unlisten(listener);
  });
}

// Sends one plug request and then runs the callback. An index of -1 with on false is the request
// used for unplugging everything. The callback runs even when no bridge is found or the request
// fails, so it doesn't signal success; it is skipped only when the session object is gone or the
// callback is empty.
void sendVirtualDisplay(QPointer<FFI> ffi, int index, bool on, const std::function<void()>& callback) {
  if (!ffi) return;
  if (CorvalisImpl* c = bind(ffi->context()).value_or(nullptr)) {
    [[maybe_unused]] auto sent = c->sessionToggleVirtualDisplay(ffi->sessionId(), index, on);
  }
  if (callback) callback();
}

}  // namespace

// ---- Keyboard toggles ----------------------------------------------------------------------------

std::vector<TToggleMenu> toolbarKeyboardToggles(FFI& ffi) {
  WindowContext* ctx = &ffi.context();
  QPointer<FFI> f(&ffi);
  CorvalisImpl* c = bind(*ctx).value_or(nullptr);
  std::vector<TToggleMenu> v;
  // With no bridge the empty list still goes through the shortcut registration, so both exits take
  // the same path.
  if (!c) return _registerToggleMenuShortcuts(ffi, std::move(v), keyboardTogglesActionIds());
  const QUuid sid = ffi.sessionId();
  const bool remote = ffi.connType() == ConnType::defaultConn;
  const bool keyboard = permissionGranted(ffi, "keyboard");
  // In view-only mode the swap and wheel rows still appear with their current value but get an
  // empty onChanged, while the relative mouse row is left out altogether.
  const bool viewOnly = ffi.ffiModel().viewOnly;
  InputModel& input = ffi.inputModel();

  if (keyboard && ffi.ffiModel().peerInfo().platform != QLatin1String("Mac OS")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Swap control-command key")),
                 .value = toggleSync(ffi, "allow_swap_key"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "allow_swap_key"),
                 .actionId = QStringLiteral("toggle_swap_ctrl_cmd")});
  }
  if (remote && keyboard && !viewOnly && input.isRelativeMouseModeSupported()) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Relative mouse mode")),
                 .value = input.relativeMouseMode.value(),
                 .onChanged =
                     [f](std::optional<bool> value) {
                       if (!value || !f) return;
                       // The old value is read before the request, since a refused change has to
                       // put the observable back to it; otherwise the toggle could show a mode
                       // that isn't active.
                       InputModel& input = f->inputModel();
                       const bool previous = input.relativeMouseMode.value();
                       if (!input.setRelativeMouseMode(*value)) input.relativeMouseMode.set(previous);
                     },
                 .actionId = std::nullopt});
  }
  if (keyboard) {
    // The two value_or calls flatten two kinds of absence, a failed call and an unset option, into
    // an empty string. The user default then decides: with nothing set for the session and a
    // default of "Y", the row is ticked.
    QString reverse = c->sessionGetReverseMouseWheelSync(sid).value_or(std::nullopt).value_or(QString());
    if (reverse.isEmpty()) reverse = c->mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel")).value_or(QString());
    v.push_back({.child = translate(*ctx, QStringLiteral("Reverse mouse wheel")),
                 .value = reverse == QLatin1String("Y"),
                 .onChanged = viewOnly ? std::function<void(std::optional<bool>)>()
                                       : [f](std::optional<bool> value) {
                                           if (!value || !f) return;
                                           // The bridge is bound anew at click time instead of
                                           // capturing the outer c, which was looked up for
                                           // building the list.
                                           if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) {
                                             [[maybe_unused]] auto sent = c->sessionSetReverseMouseWheel(
                                                 f->sessionId(), *value ? QStringLiteral("Y") : QStringLiteral("N"));
                                           }
                                         },
                 .actionId = std::nullopt});
    v.push_back({.child = translate(*ctx, QStringLiteral("swap-left-right-mouse")),
                 .value = toggleSync(ffi, "swap-left-right-mouse"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "swap-left-right-mouse"),
                 .actionId = QStringLiteral("toggle_swap_left_right_mouse")});
  }
  return _registerToggleMenuShortcuts(ffi, std::move(v), keyboardTogglesActionIds());
}

// ---- Virtual displays ----------------------------------------------------------------------------

bool showVirtualDisplayMenu(FFI& ffi) {
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  return pi.platform == QLatin1String("Windows") && pi.isInstalled() && (pi.isCorvalisIdd() || pi.isAmyuniIdd());
}

// Returns no entries for a peer that fails showVirtualDisplayMenu. The entries are raw pointers
// made with new, so the caller has to take them over. If a peer reported both drivers, the first
// branch would win and the Amyuni controls would not be built.
std::vector<PopupMenuEntry*> getVirtualDisplayMenuChildren(FFI& ffi, const QString& id, std::function<void()> callback) {
  std::vector<PopupMenuEntry*> children;
  if (!showVirtualDisplayMenu(ffi)) return children;
  WindowContext& ctx = ffi.context();
  QPointer<FFI> f(&ffi);
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  auto privacy = PrivacyModeState::find(ctx, id);
  auto always = [] { return true; };
  // Captures by reference, which holds because it is called only before this function returns; the
  // click handler inside outlives the call and therefore copies what it needs.
  auto plugOutAll = [&](std::function<bool()> enabled) {
    children.push_back(new PopupMenuDivider(1));
    auto* row = new ToolbarMenuRow(ffi, nullptr, itemLabel(translate(ctx, QStringLiteral("Plug out all"))),
                                   [f, callback] { sendVirtualDisplay(f, -1, false, callback); }, true, false);
    row->setObjectName(QStringLiteral("virtualDisplayPlugOutAll"));
    followPrivacyMode(row, privacy, enabled);
    children.push_back(row);
  };
  if (pi.isCorvalisIdd()) {
    const std::vector<int> plugged = pi.CorvalisVirtualDisplays();
    // Display numbers start at 1 and go straight into the request as its index. With plugged
    // displays {1, 3}, rows 1 and 3 start ticked and rows 2 and 4 do not.
    for (int i = 1; i <= 4; ++i) {
      const bool on = std::find(plugged.begin(), plugged.end(), i) != plugged.end();
      auto* row = new CkbMenuButton(
          ffi, on, [f, i, callback](bool value) { sendVirtualDisplay(f, i, value, callback); },
          itemLabel(translate(ctx, QStringLiteral("Virtual display")) + QStringLiteral(" ") + QString::number(i)));
      row->setObjectName(QStringLiteral("virtualDisplay%1").arg(i));
      followPrivacyMode(row, privacy, always);
      children.push_back(row);
    }
    plugOutAll(always);
    return children;
  }
  if (pi.isAmyuniIdd()) {
    // This driver is handled by count, not by display number, so both buttons send index 0 and
    // differ only in the on flag. The count is fixed for the life of the row.
    const int count = pi.amyuniVirtualDisplayCount();
    auto* row = new PopupMenuEntry;
    row->setObjectName(QStringLiteral("amyuniVirtualDisplays"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 0, 12, 0);
    auto button = [&](const QString& text, const char* name, int on, bool enabled) {
      auto* b = new QPushButton(text);
      b->setObjectName(QString::fromLatin1(name));
      b->setFixedSize(28, 24);
      QObject::connect(b, &QPushButton::clicked, [f, on, callback] { sendVirtualDisplay(f, 0, on != 0, callback); });
      followPrivacyMode(b, privacy, [enabled] { return enabled; });
      return b;
    };
    // The bounds are 0 and 4: at 0 minus is disabled, at 4 plus is, and at 2 both work unless
    // privacy mode is on.
    layout->addWidget(button(QStringLiteral("-"), "virtualDisplayMinus", 0, count != 0));
    auto* label = plainLabel(QString::number(count));
    label->setObjectName(QStringLiteral("virtualDisplayCount"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 1);
    layout->addWidget(button(QStringLiteral("+"), "virtualDisplayPlus", 1, count != 4));
    row->setFixedHeight(32);
    children.push_back(row);
    // With a count of 0 there is nothing to unplug, so the row stays disabled whatever the privacy
    // mode.
    plugOutAll([count] { return count != 0; });
    return children;
  }
  return children;
}

}  // namespace ui
