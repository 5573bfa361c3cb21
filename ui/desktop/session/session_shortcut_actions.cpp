/*
 * Binds named session shortcuts to actions on one FFI session. registerSessionShortcutActions()
 * stores a coroutine under each id in the session's ShortcutModel, and the helpers before it
 * decide whether an action may run before it reaches the core or the models. Permissions, privacy
 * mode and display are read when the shortcut fires, not when it is registered, so a change counts
 * from the next key press. Session, tabs and toolbar flags are held weakly, since they can go
 * while a handler is stored or waits on the core; code that needs them after a co_await checks
 * again.
 */
#include "desktop/session/session_shortcut_actions.h"

#include <QPointer>

#include "base/common.h"
#include "base/shared_state.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/monitor_switch.h"
#include "desktop/session/toolbar/session_menu_builders.h"
#include "desktop/session/toolbar/toolbar_state.h"
#include "desktop/widgets/tabbar_widget.h"
#include "ground/window_context.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/shortcut_model.h"
#include "models/state_model.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

QString privacyModeOf(FFI& ffi) {
  // No stored state and an empty value both mean that no privacy mode is running; the callers test
  // for the empty string.
  auto state = PrivacyModeState::find(ffi.context(), ffi.id());
  return state ? state->value() : QString();
}

bool keyboardPermitted(FFI& ffi) {
  return ffi.inputModel().keyboardPerm();
}
bool viewOnly(FFI& ffi) {
  return ffi.ffiModel().viewOnly;
}

// The privacy rule of display switching: a running privacy mode that a
// switch would break keeps the display.
bool privacyBlocksDisplaySwitch(FFI& ffi) {
  const QString mode = privacyModeOf(ffi);
  return !mode.isEmpty() && !allowDisplaySwitchInPrivacyMode(ffi.ffiModel().peerInfo(), mode);
}

// The parameters are taken by value so that the coroutine frame owns them across the wait. An
// option without a value reads as false.
QCoro::Task<bool> readToggle(QPointer<FFI> ffi, QString option) {
  if (!ffi) co_return false;
  auto value = co_await ffi->ffiModel().readToggleOption(std::move(option));
  co_return value.value_or(false);
}

QCoro::Task<void> registerKeyboardMode(QPointer<FFI> ffi, QString mode) {
  if (!ffi || !keyboardPermitted(*ffi) || viewOnly(*ffi)) co_return;
  auto b = bind(ffi->context());
  if (!b) co_return;
  CorvalisImpl* core = *b;
  const QUuid sid = ffi->sessionId();
  auto supported = [&](const QString& m) { return ffi->ffiModel().isKeyboardModeSupported(m); };
  if (!supported(mode)) co_return;
  // A Wayland peer takes "map" and nothing else, even if it reports other modes as supported.
  if (ffi->ffiModel().peerInfo().isWayland() && mode != QLatin1String("map")) co_return;
  if (isInputSourceUi(ffi->context())) {
    // With the input source UI a single mode is left: "map" where supported, otherwise "legacy".
    // So "translate" does nothing here, and "legacy" works only on a peer without "map".
    const QString only =
        supported(QStringLiteral("map")) ? QStringLiteral("map") : QStringLiteral("legacy");
    if (mode != only) co_return;
  }
  co_await core->sessionSetKeyboardMode(sid, mode);
  // The session may have closed during the wait. The input model is refreshed only after the core
  // has taken the new mode.
  if (!ffi) co_return;
  co_await ffi->inputModel().updateKeyboardMode();
}

QCoro::Task<void> switchPrivacyMode(QPointer<FFI> ffi, QString tip, bool fallBackToOption) {
  if (!ffi) co_return;
  const PeerInfo& pi = ffi->ffiModel().peerInfo();
  auto list = pi.platformAdditions.find("supported_privacy_mode_impl");
  // Only a missing or null list counts as no list. A list that is present but lacks the tip goes
  // on to findPrivacyImpl() and ends there without the fallback.
  const bool noList = list == pi.platformAdditions.end() || list->is_null();
  auto b = bind(ffi->context());
  if (!b) co_return;
  CorvalisImpl* core = *b;
  if (fallBackToOption && noList) {
    // A peer without a list has no implementation to name, so the plain option is toggled, under
    // the same checks as the mag implementation.
    if (checkPrivacyModeAllowed(*ffi, QStringLiteral("privacy_mode_impl_mag"))) {
      co_await core->sessionToggleOption(ffi->sessionId(), QStringLiteral("privacy-mode"));
    }
    co_return;
  }
  auto impl = findPrivacyImpl(pi, tip);
  if (!impl || !checkPrivacyModeAllowed(*ffi, *impl)) co_return;
  // Pressing the shortcut of the running implementation turns it off; with none or another one
  // running, the chosen one is turned on.
  const bool on = privacyModeOf(*ffi) != *impl;
  co_await core->sessionTogglePrivacyMode(ffi->sessionId(), *impl, on);
}

// Selects the tab `step` places away from this session's, wrapping.
void switchTab(FFI& ffi, DesktopTabController& tabs, int step) {
  const auto& list = tabs.state().tabs;
  const int count = static_cast<int>(list.size());
  if (count < 2) return;
  for (int i = 0; i < count; ++i) {
    if (list[i].key != ffi.id()) continue;
    // Adding count keeps the left operand of % from going negative: with 3 tabs, stepping -1 from
    // 0 gives (0 - 1 + 3) % 3 = 2, and +1 from 2 gives 6 % 3 = 0.
    tabs.jumpTo((i + step + count) % count);
    return;
  }
}

}  // namespace

// Each list entry is a pair of implementation key and tip; the tip is looked up and the key
// returned. Malformed entries are skipped, and the first match wins.
std::optional<QString> findPrivacyImpl(const PeerInfo& peerInfo, const QString& tip) {
  auto list = peerInfo.platformAdditions.find("supported_privacy_mode_impl");
  if (list == peerInfo.platformAdditions.end() || !list->is_array()) return std::nullopt;
  const std::string wanted = tip.toStdString();
  for (const auto& pair : *list) {
    if (!pair.is_array() || pair.size() < 2 || !pair[1].is_string() || !pair[0].is_string())
      continue;
    if (pair[1].get<std::string>() == wanted)
      return QString::fromStdString(pair[0].get<std::string>());
  }
  return std::nullopt;
}

bool checkPrivacyModeAllowed(FFI& ffi, const QString& impl) {
  if (ffi.connType() != ConnType::defaultConn || viewOnly(ffi)) return false;
  const QString mode = privacyModeOf(ffi);
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  // Feature support and keyboard permission are asked for only when no mode is running, so losing
  // either does not stop a running mode from being switched off.
  if (mode.isEmpty() && !(pi.features.privacyMode && keyboardPermitted(ffi))) return false;
  // Must stay ahead of the permission and display checks: the running implementation can be turned
  // off even after the privacy permission was withdrawn or while another display is shown.
  if (mode == impl) return true;
  const auto& permissions = ffi.ffiModel().permissions();
  // A peer that says nothing about this permission is taken to grant it.
  if (auto it = permissions.find(QStringLiteral("privacy_mode"));
      it != permissions.end() && !it->second)
    return false;
  if (allowDisplaySwitchInPrivacyMode(pi, impl)) return true;
  const bool multiUi = ffi.ffiModel().isMultiUiSession();
  // An implementation that does not allow display switching may start only from the first display,
  // index 0, outside a multi-UI session. This is the one refusal here that tells the user why.
  if (pi.currentDisplay == 0 && !multiUi) return true;
  msgBox(ffi.context(), ffi.sessionId(), QStringLiteral("custom-nook-nocancel-hasclose"),
         QStringLiteral("info"), QStringLiteral("Please switch to Display 1 first"), QString(),
         sessionDialogs(ffi));
  return false;
}

void openDisplay(FFI& ffi, int index, bool updateCursorPos) { showDisplay(ffi, index, updateCursorPos); }

void switchDisplayBy(FFI& ffi, int delta) {
  if (privacyBlocksDisplaySwitch(ffi)) return;
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  const int count = static_cast<int>(pi.displays.value().size());
  if (count <= 1) return;
  int target;
  // -1 stands for all displays at once, which gives no position to step from: forward starts at
  // the first display, backward at the last.
  if (pi.currentDisplay == -1) {
    target = delta < 0 ? count - 1 : 0;
  } else {
    // % keeps the sign of its left operand, hence the second round: with 3 displays, -1 from 0
    // gives -1 % 3 = -1, then (-1 + 3) % 3 = 2.
    target = ((pi.currentDisplay + delta) % count + count) % count;
  }
  openDisplay(ffi, target, false);
}

// Both the tab controller and the toolbar may be null; their shortcuts are then not registered at
// all.
void registerSessionShortcutActions(FFI& ffi, DesktopTabController* tabController,
                                    std::shared_ptr<ToolbarState> toolbar) {
  ShortcutModel& model = ffi.shortcutModel();
  QPointer<FFI> self(&ffi);
  QPointer<DesktopTabController> tabs(tabController);
  // Wraps a body so that it runs only while the session is alive. The guard covers the start; a
  // body that waits has to guard its own later use of the FFI reference.
  auto on = [&](const char* id, std::function<QCoro::Task<void>(FFI&)> body) {
    model.register_(QString::fromLatin1(id), [self, body]() -> QCoro::Task<void> {
      if (self) co_await body(*self);
    });
  };
  // For bodies that do their work at once: the wrapper makes them a coroutine that ends without
  // waiting.
  auto now = [&](const char* id, std::function<void(FFI&)> body) {
    on(id, [body](FFI& f) -> QCoro::Task<void> {
      body(f);
      co_return;
    });
  };

  now("toggle_fullscreen", [](FFI& f) {
    StateGlobal& state = stateGlobal(f.context());
    state.setFullscreen(!state.fullscreen());
  });
  on("toggle_recording", [](FFI& f) { return f.recordingModel().toggle(); });
  now("switch_display_next", [](FFI& f) { switchDisplayBy(f, 1); });
  now("switch_display_prev", [](FFI& f) { switchDisplayBy(f, -1); });
  now("switch_display_all", [](FFI& f) {
    if (privacyBlocksDisplaySwitch(f)) return;
    const PeerInfo& pi = f.ffiModel().peerInfo();
    // Showing all displays needs a peer with multi-UI support, at least two displays, and a view
    // that is not already showing all.
    if (!pi.isSupportMultiUiSession || pi.displays.value().size() <= 1 || pi.currentDisplay == -1)
      return;
    openDisplay(f, -1, true);
  });
  if (tabController) {
    now("switch_tab_next", [tabs](FFI& f) {
      if (tabs) switchTab(f, *tabs, 1);
    });
    now("switch_tab_prev", [tabs](FFI& f) {
      if (tabs) switchTab(f, *tabs, -1);
    });
    on("close_tab", [tabs](FFI& f) -> QCoro::Task<void> {
      // The id and the controller are copied into the coroutine frame, because the session and its
      // reference may be gone once the audit has answered.
      const QString peerId = f.id();
      const QPointer<DesktopTabController> controller = tabs;
      if (!controller) co_return;
      // The window's own audit, as its other ways of closing a tab ask it.
      if (const auto* audit = controller->context().lookup<TabCloseAudit>(); audit && audit->closeCancelled) {
        // The callback is copied before it is awaited, so it does not depend on the audit object
        // staying in place. An answer of true means the user kept the tab.
        const auto ask = audit->closeCancelled;
        if (co_await ask(peerId, *controller)) co_return;
      }
      if (controller) controller->closeBy(peerId);
    });
  }
  if (toolbar) {
    // The tab keeps the flags; a shortcut after the tab went does nothing.
    std::weak_ptr<ToolbarState> flags = toolbar;
    on("toggle_toolbar", [flags](FFI& f) -> QCoro::Task<void> {
      if (auto state = flags.lock()) co_await state->switchHide(f.sessionId());
    });
    on("pin_toolbar", [flags](FFI&) -> QCoro::Task<void> {
      if (auto state = flags.lock()) co_await state->switchPin();
    });
  }
  now("toggle_chat", [](FFI& f) { f.chatModel().toggleChatOverlay(); });
  on("toggle_voice_call", [](FFI& f) -> QCoro::Task<void> {
    auto b = bind(f.context());
    if (!b) co_return;
    const VoiceCallStatus status = f.chatModel().voiceCallStatus.value();
    // A call that is up or still ringing can be ended even where the build option hides the voice
    // call button; the option only holds back new requests.
    if (status == VoiceCallStatus::connected || status == VoiceCallStatus::waitingForResponse) {
      co_await (*b)->sessionCloseVoiceCall(f.sessionId());
    } else if ((*b)->mainGetBuildinOption(QStringLiteral("hide-toolbar-voice-call"))
                   .value_or(QString()) != QLatin1String("Y")) {
      co_await (*b)->sessionRequestVoiceCall(f.sessionId());
    }
  });
  on("toggle_show_my_cursor", [](FFI& f) -> QCoro::Task<void> {
    QPointer<FFI> ffi(&f);
    const bool shown = co_await toggleAndRead(ffi, QStringLiteral("show-my-cursor"), false);
    if (!ffi) co_return;
    ffi->ffiModel().setShowMyCursor(shown);
    // Showing the own cursor brings view-only with it. The core call is a toggle, so it is made
    // only when view-only is off; otherwise it would switch it off. Hiding the cursor leaves
    // view-only as it is.
    if (shown && !viewOnly(*ffi)) {
      const bool nowViewOnly = co_await toggleAndRead(ffi, QStringLiteral("view-only"), false);
      if (ffi) ffi->ffiModel().setViewOnly(ffi->id(), nowViewOnly);
    }
  });
  on("keyboard_mode_map", [](FFI& f) { return registerKeyboardMode(&f, QStringLiteral("map")); });
  on("keyboard_mode_translate",
     [](FFI& f) { return registerKeyboardMode(&f, QStringLiteral("translate")); });
  on("keyboard_mode_legacy",
     [](FFI& f) { return registerKeyboardMode(&f, QStringLiteral("legacy")); });
  on("plug_out_all_virtual_displays", [](FFI& f) -> QCoro::Task<void> {
    // Virtual displays stay plugged in while a privacy mode is running.
    if (f.connType() != ConnType::defaultConn || !showVirtualDisplayMenu(f) ||
        !privacyModeOf(f).isEmpty())
      co_return;
    const PeerInfo& pi = f.ffiModel().peerInfo();
    if (pi.isAmyuniIdd() && pi.amyuniVirtualDisplayCount() == 0) co_return;
    // Index -1 with false unplugs all virtual displays in one call.
    if (auto b = bind(f.context()))
      co_await (*b)->sessionToggleVirtualDisplay(f.sessionId(), -1, false);
  });
  on("privacy_mode_1", [](FFI& f) {
    return switchPrivacyMode(&f, QStringLiteral("privacy_mode_impl_mag_tip"), true);
  });
  // Without the fallback, a peer that sends no list of implementations leaves this shortcut
  // without effect.
  on("privacy_mode_2", [](FFI& f) {
    return switchPrivacyMode(&f, QStringLiteral("privacy_mode_impl_virtual_display_tip"), false);
  });
  on("toggle_view_only", [](FFI& f) -> QCoro::Task<void> {
    QPointer<FFI> ffi(&f);
    const bool value = co_await toggleAndRead(ffi, QStringLiteral("view-only"), false);
    if (!ffi) co_return;
    ffi->ffiModel().setViewOnly(ffi->id(), value);
    // The cursor option is read back after view-only has changed, so the model shows the core's
    // value and not the one from before the toggle.
    const bool cursor = co_await readToggle(ffi, QStringLiteral("show-my-cursor"));
    if (ffi) ffi->ffiModel().setShowMyCursor(cursor);
  });
  on("toggle_reverse_mouse_wheel", [](FFI& f) -> QCoro::Task<void> {
    if (!keyboardPermitted(f) || viewOnly(f)) co_return;
    auto b = bind(f.context());
    if (!b) co_return;
    QString current = (*b)->sessionGetReverseMouseWheelSync(f.sessionId())
                          .value_or(std::nullopt)
                          .value_or(QString());
    // A session without a value of its own starts from the user default. With that default at "Y"
    // the first press stores "N"; with both empty it stores "Y", since anything but "Y" counts as
    // off.
    if (current.isEmpty())
      current =
          (*b)->mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel")).value_or(QString());
    co_await (*b)->sessionSetReverseMouseWheel(
        f.sessionId(), current == QLatin1String("Y") ? QStringLiteral("N") : QStringLiteral("Y"));
  });
  now("toggle_relative_mouse_mode", [](FFI& f) { f.inputModel().toggleRelativeMouseMode(); });
}

}  // namespace ui
