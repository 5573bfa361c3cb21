/*
 * Builds the toggles and radio items of the display menu: display options, cursor, codec, image
 * quality, view style and privacy mode. Apart from privacy mode, the builders are coroutines that
 * read the session's settings, turn them into items and register the shortcuts. The session can
 * close during a wait, so they hold it through a guarded pointer and test that before using it
 * again. A handler sends its change to the core and, where something else depends on the result,
 * waits for it and then updates shared state or a model. Building the cursor items also has
 * effects of its own: it sets the lock on the remote cursor and may switch that cursor on.
 */
#include "desktop/session/toolbar/session_menu_builders.h"

#include <nlohmann/json.hpp>

#include <memory>

#include "base/common.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/monitor_switch.h"
#include "desktop/session/toolbar/session_menu_builders_internal.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "shell/window_placement.h"
#include "widgets/dialog/session_setting_dialogs.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// A text setting of the session as `read` answers it (empty when the core tells none); none without
// the core or when the session went meanwhile.
QCoro::Task<std::optional<QString>> readSessionText(
    QPointer<FFI> f, QCoro::Task<BridgeResult<std::optional<QString>>> (CorvalisImpl::*read)(const QUuid&)) {
  if (!f) co_return std::nullopt;
  CorvalisImpl* c = bind(f->context()).value_or(nullptr);
  if (!c) co_return std::nullopt;
  // `read` names a method of the core, so this one function serves each radio menu that starts
  // from a text setting: with sessionGetViewStyle it reads the view style, with
  // sessionGetImageQuality the quality.
  auto reading = (c->*read)(f->sessionId());
  auto answer = co_await std::move(reading);
  // Returning none for a session that closed during the wait lets the caller take any answer, even
  // an empty one, as a sign that the session was still there.
  if (!f) co_return std::nullopt;
  co_return answer.value_or(std::nullopt).value_or(QString());
}

// Whether a "Y"/"N" setting of the session is "Y".
bool isYes(const BridgeResult<std::optional<QString>>& answer) {
  // A failed call and a missing value both become empty text and so count as "N".
  return answer.value_or(std::nullopt).value_or(QString()) == QLatin1String("Y");
}

// An item that stores its state as "Y" or "N" through the core's `set`.
std::function<void(std::optional<bool>)> yesNoSetter(
    WindowContext* ctx, QUuid sid, QCoro::Task<BridgeResult<Unit>> (CorvalisImpl::*set)(const QUuid&, const QString&)) {
  // The handler keeps the session's id and not the session, and looks the core up on each call.
  // The window is held as a bare pointer and must outlive the item. The result is not awaited.
  return [ctx, sid, set](std::optional<bool> value) {
    if (!value) return;
    if (CorvalisImpl* c = bind(*ctx).value_or(nullptr)) {
      [[maybe_unused]] auto sent = (c->*set)(sid, *value ? QStringLiteral("Y") : QStringLiteral("N"));
    }
  };
}

// One radio item a row: the key of its label, its value and its shortcut's action.
struct RadioChoice {
  // `label` is a key for translate(), while the value and the action id are used as they stand.
  // The texts are read as Latin-1.
  const char* label;
  const char* value;
  const char* actionId;
};

// The frame the radio menus read from the session share: one item a choice, each set with
// `set`, all of the group that `read` answers; none when it gives no answer.
QCoro::Task<std::vector<TRadioMenu<QString>>> sessionRadioItems(
    QPointer<FFI> f, QCoro::Task<BridgeResult<std::optional<QString>>> (CorvalisImpl::*read)(const QUuid&),
    std::function<void(std::optional<QString>)> set, std::vector<RadioChoice> choices) {
  // The parameters are taken by value because the callers build the choices in a temporary that is
  // gone before they await this task.
  std::vector<TRadioMenu<QString>> v;
  auto reading = readSessionText(f, read);
  const std::optional<QString> answer = co_await std::move(reading);
  if (!answer) co_return v;
  const QString group = *answer;
  // An answer means that readSessionText found the session alive just before it returned, so `f`
  // is used here without another test.
  WindowContext& ctx = f->context();
  // All rows share one group value, and the row whose own value equals it is the selected one.
  // With the answer "low" that is the row with value "low"; an empty answer selects no row.
  for (const auto& row : choices) {
    v.push_back({translate(ctx, QString::fromLatin1(row.label)), QString::fromLatin1(row.value), group, set,
                 QString::fromLatin1(row.actionId)});
  }
  co_return v;
}

bool checkDisplayAllowedForPrivacyMode(FFI& ffi, const QString& implKey, bool on) {
  // Switching off is never held back. Switching on passes if allowDisplaySwitchInPrivacyMode
  // agrees for this implementation, or if a session without multiple windows shows display 0,
  // which the message calls Display 1. With display 1 current and an implementation that does not
  // agree, the message appears and the caller must not toggle.
  if (!on) return true;
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  if (allowDisplaySwitchInPrivacyMode(pi, implKey)) return true;
  const bool multiUi = ffi.ffiModel().isMultiUiSession();
  if (pi.currentDisplay == 0 && !multiUi) return true;
  msgBox(ffi.context(), ffi.sessionId(), QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
         QStringLiteral("Please switch to Display 1 first"), QString(), sessionDialogs(ffi));
  return false;
}

// The handlers call this before they send the request, so a page rebuilt because of the switch
// already finds the new time.
void markPrivacyModeToggled(WindowContext& ctx) { ctx.state<TogglePrivacyModeTime>().time = uiClock(ctx).now(); }

// Creates the state if the peer has none yet, then looks it up again. toolbarCursor uses the
// result without a null test, so it relies on this.
std::shared_ptr<Observable<bool>> peerBool(WindowContext& ctx, const QString& id, bool lock) {
  auto found = lock ? ShowRemoteCursorLockState::find(ctx, id) : ShowRemoteCursorState::find(ctx, id);
  if (found) return found;
  if (lock) {
    ShowRemoteCursorLockState::init(ctx, id);
    return ShowRemoteCursorLockState::find(ctx, id);
  }
  ShowRemoteCursorState::init(ctx, id);
  return ShowRemoteCursorState::find(ctx, id);
}

}  // namespace

// ---- Display toggles -----------------------------------------------------------------------------

QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString id, FFI& ffiRef) {
  WindowContext* ctx = &ffiRef.context();
  QPointer<FFI> f(&ffiRef);
  CorvalisImpl* c = bind(*ctx).value_or(nullptr);
  std::vector<TToggleMenu> v;
  if (!c) co_return v;
  // Nothing in this body awaits, so the references taken into the session from here on stay good
  // until the items are returned. The handlers capture `f` instead.
  const FFI& ffi = ffiRef;
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  const QUuid sid = ffi.sessionId();
  const bool remote = ffi.connType() == ConnType::defaultConn;
  const bool keyboard = permissionGranted(ffi, "keyboard");
  const bool viewOnly = ffi.ffiModel().viewOnly;

  // The check runs after the flip has finished, so the monitor model does not look at the option
  // while it still has its old value.
  v.push_back({.child = translate(*ctx, QStringLiteral("Show quality monitor")),
               .value = toggleSync(ffi, "show-quality-monitor"),
               .onChanged = togglerThen(f, "show-quality-monitor",
                                        [](FFI& f) -> QCoro::Task<void> {
                                          const QUuid sid = f.sessionId();
                                          auto step = f.qualityMonitorModel().checkShowQualityMonitor(sid);
                                          co_await step;
                                        }),
               .actionId = QStringLiteral("toggle_quality_monitor")});
  if (remote && permissionGranted(ffi, "audio")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Mute")),
                 .value = toggleSync(ffi, "disable-audio"),
                 .onChanged = toggler(f, "disable-audio"),
                 .actionId = QStringLiteral("toggle_mute")});
  }
  // Copying files needs both ends: this side's core must have a file clipboard, and the peer must
  // be at least 1.2.4 and list `has_file_clipboard` among its additions. A core that does not
  // answer counts as having none.
  if (remote && keyboard && permissionGranted(ffi, "file") && atLeast(*ctx, pi.version, "1.2.4") &&
      c->mainHasFileClipboard().value_or(false) && pi.platformAdditions.contains("has_file_clipboard")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Enable file copy and paste")),
                 .value = toggleSync(ffi, "enable-file-copy-paste"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "enable-file-copy-paste"),
                 .actionId = QStringLiteral("toggle_enable_file_copy_paste")});
  }
  if (remote && keyboard && permissionGranted(ffi, "clipboard")) {
    // In a view-only session the item shows as switched on whatever the option says, and the null
    // handler keeps it from being changed.
    v.push_back({.child = translate(*ctx, QStringLiteral("Disable clipboard")),
                 .value = viewOnly || toggleSync(ffi, "disable-clipboard"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "disable-clipboard"),
                 .actionId = QStringLiteral("toggle_disable_clipboard")});
  }
  if (remote && keyboard && pi.platform != QLatin1String("Android")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Lock after session end")),
                 .value = toggleSync(ffi, "lock-after-session-end"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "lock-after-session-end"),
                 .actionId = QStringLiteral("toggle_lock_after_session_end")});
  }
  // Holds the key of the active privacy implementation, or empty text when privacy mode is off or
  // no state exists for the peer yet.
  const QString privacy = PrivacyModeState::find(*ctx, id) ? PrivacyModeState::find(*ctx, id)->value() : QString();
  // Separate windows show several displays at once, so while privacy mode is on, its
  // implementation must allow display switching. The peer must also have more than one display,
  // and the user's default for the monitors toolbar must be "Y".
  if (pi.isSupportMultiUiSession && (privacy.isEmpty() || allowDisplaySwitchInPrivacyMode(pi, privacy)) &&
      pi.displays.value().size() > 1 &&
      c->mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")).value_or(QString()) == QLatin1String("Y")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Show displays as individual windows")),
                 .value = isYes(c->sessionGetDisplaysAsIndividualWindows(sid)),
                 .onChanged = yesNoSetter(ctx, sid, &CorvalisImpl::sessionSetDisplaysAsIndividualWindows),
                 .actionId = std::nullopt});
  }
  // This one counts the screens on this side, whereas the item above counts the peer's displays.
  // Neither has an action id, so no shortcut stands for them.
  if (pi.isSupportMultiUiSession && getScreenRectList(*ctx).size() > 1) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Use all my displays for the remote session")),
                 .value = isYes(c->sessionGetUseAllMyDisplaysForTheRemoteSession(sid)),
                 .onChanged = yesNoSetter(ctx, sid, &CorvalisImpl::sessionSetUseAllMyDisplaysForTheRemoteSession),
                 .actionId = std::nullopt});
  }
  // The codec is empty until the quality data names one, and then the item is left out, as it is
  // for any codec but AV1 and VP9. With H264 in use, for example, there is no true-color item.
  const auto& format = ffi.qualityMonitorModel().data().codecFormat;
  if (atLeast(*ctx, pi.version, "1.2.4") && format &&
      (*format == QLatin1String("AV1") || *format == QLatin1String("VP9"))) {
    v.push_back({.child = translate(*ctx, QStringLiteral("True color (4:4:4)")),
                 .value = toggleSync(ffi, "i444"),
                 .onChanged = togglerThen(f, "i444",
                                          [](FFI& f) -> QCoro::Task<void> {
                                            CorvalisImpl* c = bind(f.context()).value_or(nullptr);
                                            if (!c) co_return;
                                            const QUuid sid = f.sessionId();
                                            // Runs once "i444" has flipped, so the core takes up
                                            // the codec question again with the new value. The
                                            // codec menu makes the same call after it stores a
                                            // preference.
                                            co_await c->sessionChangePreferCodec(sid);
                                          }),
                 .actionId = QStringLiteral("toggle_true_color")});
  }
  co_return _registerToggleMenuShortcuts(ffiRef, std::move(v), displayToggleActionIds());
}

// ---- Cursor --------------------------------------------------------------------------------------

QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString id, FFI& ffiRef) {
  WindowContext* ctx = &ffiRef.context();
  QPointer<FFI> f(&ffiRef);
  CorvalisImpl* c = bind(*ctx).value_or(nullptr);
  std::vector<TToggleMenu> v;
  if (!c) co_return v;
  const QUuid sid = ffiRef.sessionId();
  const bool viewOnly = ffiRef.ffiModel().viewOnly;
  // These values are copied, not referenced, because the builder awaits further down and the
  // session that owns them may be gone by then.
  const QString platform = ffiRef.ffiModel().peerInfo().platform;
  const QString version = ffiRef.ffiModel().peerInfo().version;
  const int currentDisplay = ffiRef.ffiModel().peerInfo().currentDisplay;
  const size_t displays = ffiRef.ffiModel().peerInfo().displays.value().size();
  // The "Show remote cursor" and follow items are left out for Android and Wayland peers, and when
  // the cursor is already part of the picture.
  const bool common = platform != QLatin1String("Android") && !ffiRef.canvasModel().cursorEmbedded() &&
                      !ffiRef.ffiModel().peerInfo().isWayland();
  const bool multiUi = ffiRef.ffiModel().isMultiUiSession();
  auto show = peerBool(*ctx, id, false);
  auto lock = peerBool(*ctx, id, true);

  // Re-reads "show-remote-cursor" after a flip into the peer's shared state.
  auto flipShow = [](QPointer<FFI> f, std::shared_ptr<Observable<bool>> show) -> QCoro::Task<void> {
    {
      auto step = toggleOption(f, QStringLiteral("show-remote-cursor"));
      co_await step;
    }
    if (!f) co_return;
    // The new value is read back instead of inverting the old one, so the shared state holds what
    // the session reports after the flip.
    if (show) show->set(toggleSync(*f, "show-remote-cursor"));
  };

  if (common) {
    // Neither the merged view (-1) nor a session in several windows offers to follow the cursor. A
    // lock left over from a single display is lifted here, before it can disable the item below.
    if (currentDisplay == -1 || multiUi) lock->set(false);
    v.push_back({.child = translate(*ctx, QStringLiteral("Show remote cursor")),
                 .value = show->value(),
                 .onChanged = (viewOnly || lock->value())
                                  ? std::function<void(std::optional<bool>)>()
                                  : [f, show, flipShow](std::optional<bool> value) {
                                      if (value) [[maybe_unused]] auto task = flipShow(f, show);
                                    },
                 .actionId = QStringLiteral("toggle_show_remote_cursor")});
  }
  // Following makes sense where there is another display to move to: the peer must have at least
  // two, with one of them shown in a single window.
  const bool following = common && atLeast(*ctx, version, "1.2.4") && displays > 1 && currentDisplay != -1 && !multiUi;
  if (following) {
    const bool follow = toggleSync(ffiRef, "follow-remote-cursor");
    const bool showWas = toggleSync(ffiRef, "show-remote-cursor");
    lock->set(follow);
    // Following needs a visible remote cursor. If it is on while the cursor is hidden, the cursor
    // is switched on now, during the build, and `showWas` keeps the earlier value for the handler
    // below.
    if (follow && !showWas) {
      auto shown = flipShow(f, show);
      co_await shown;
      // The session closed during the flip. The items made so far go back without being
      // registered, since that needs a live session.
      if (!f) co_return v;
    }
    v.push_back({.child = translate(*ctx, QStringLiteral("Follow remote cursor")),
                 .value = follow,
                 .onChanged =
                     [f, lock, show, showWas, flipShow](std::optional<bool> value) {
                       if (!value) return;
                       // Everything the coroutine needs is passed as a parameter, so it lives in
                       // the coroutine's own frame and does not depend on the menu item, which may
                       // be gone before the waits end.
                       auto run = [](QPointer<FFI> f, std::shared_ptr<Observable<bool>> lock,
                                     std::shared_ptr<Observable<bool>> show, bool showWas,
                                     decltype(flipShow) flipShow) -> QCoro::Task<void> {
                         {
                           auto step = toggleOption(f, QStringLiteral("follow-remote-cursor"));
                           co_await step;
                         }
                         if (!f) co_return;
                         // Read back after the flip, so the lock on "Show remote cursor" matches
                         // what the session reports.
                         lock->set(toggleSync(*f, "follow-remote-cursor"));
                         // A cursor hidden at build time is switched along with following. With
                         // both off, pressing the item turns following on and the cursor with it.
                         // With following on and the cursor shown just by the build, pressing it
                         // turns both off again. A cursor that was visible at build time is left
                         // alone.
                         if (!showWas) {
                           auto step = flipShow(f, show);
                           co_await step;
                         }
                       };
                       [[maybe_unused]] auto task = run(f, lock, show, showWas, flipShow);
                     },
                 .actionId = QStringLiteral("toggle_follow_remote_cursor")});
    v.push_back({.child = translate(*ctx, QStringLiteral("Follow remote window focus")),
                 .value = toggleSync(*f, "follow-remote-window"),
                 .onChanged = toggler(f, "follow-remote-window"),
                 .actionId = QStringLiteral("toggle_follow_remote_window")});
  }
  auto styleRead = c->sessionGetViewStyle(sid);
  auto style = co_await styleRead;
  // The view style was awaited, so the session is tested again before `*f` is used to register the
  // shortcuts.
  if (!f) co_return v;
  const QString viewStyle = style.value_or(std::nullopt).value_or(QString());
  // The item is left out for the "original" style and for Android peers. A style that cannot be
  // read becomes empty text, which is not "original", so the item is then still offered.
  if (platform != QLatin1String("Android") && viewStyle != QLatin1String("original")) {
    const QString option = QStringLiteral("zoom-cursor");
    auto zoom = PeerBoolOption::find(*ctx, id, option);
    v.push_back({.child = translate(*ctx, QStringLiteral("Zoom cursor")),
                 .value = zoom && zoom->value(),
                 .onChanged = togglerThen(f, "zoom-cursor",
                                          [ctx, id](FFI& f) -> QCoro::Task<void> {
                                            // Looked up again after the flip and not captured,
                                            // since the state may have been created or dropped
                                            // after the menu was built. If there is none, nothing
                                            // is stored.
                                            auto zoom = PeerBoolOption::find(*ctx, id, QStringLiteral("zoom-cursor"));
                                            if (zoom) zoom->set(toggleSync(f, "zoom-cursor"));
                                            co_return;
                                          }),
                 .actionId = QStringLiteral("toggle_zoom_cursor")});
  }
  co_return _registerToggleMenuShortcuts(*f, std::move(v), cursorActionIds());
}

// ---- Codec, quality, view style ------------------------------------------------------------------

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarCodec(FFI& ffiRef) {
  WindowContext* ctx = &ffiRef.context();
  QPointer<FFI> f(&ffiRef);
  CorvalisImpl* c = bind(*ctx).value_or(nullptr);
  std::vector<TRadioMenu<QString>> v;
  if (!c) co_return v;
  const QUuid sid = ffiRef.sessionId();
  auto codecsRead = c->sessionAlternativeCodecs(sid);
  auto codecs = co_await codecsRead;
  const QString key = QStringLiteral("codec-preference");
  auto preferenceRead = c->sessionGetOption(sid, key);
  auto preferenceAnswer = co_await preferenceRead;
  // One test after both reads is enough, because only the core and the copied session id are used
  // between them.
  if (!f) co_return v;
  const QString preference = preferenceAnswer.value_or(std::nullopt).value_or(QString());

  bool vp8 = false, av1 = false, h264 = false, h265 = false;
  // The core answers with a JSON object of booleans. For {"vp8": false, "av1": true, "h264": true}
  // the menu becomes Auto, VP9, AV1 and H264; a missing name counts as false. A failed call,
  // broken JSON, something other than an object or a value that is not a boolean all end in the
  // catch block, which logs the error and gives no codec items.
  try {
    if (!codecs) throw std::runtime_error(codecs.error().message.toStdString());
    const auto decoded = nlohmann::json::parse(codecs->toStdString());
    auto read = [&decoded](const char* name) {
      auto it = decoded.find(name);
      return it != decoded.end() && it->get<bool>();
    };
    if (!decoded.is_object()) throw std::runtime_error("not an object");
    vp8 = read("vp8");
    av1 = read("av1");
    h264 = read("h264");
    h265 = read("h265");
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Show Codec Preference err=") + QString::fromUtf8(e.what()));
    co_return v;
  }
  // VP9 is not among the flags because it is offered whenever there is a menu. With none of the
  // four there would be nothing to choose but Auto and VP9, so no items are made.
  if (!vp8 && !av1 && !h264 && !h265) co_return v;

  auto onChanged = [f](std::optional<QString> value) {
    if (!value) return;
    auto run = [](QPointer<FFI> f, QString value) -> QCoro::Task<void> {
      if (!f) co_return;
      CorvalisImpl* c = bind(f->context()).value_or(nullptr);
      if (!c) co_return;
      const QUuid sid = f->sessionId();
      const QString key = QStringLiteral("codec-preference");
      // The two calls must run in this order: the preference is stored first, and only then is the
      // core told to change the codec, so that it does not act on the old choice.
      co_await c->sessionPeerOption(sid, key, value);
      co_await c->sessionChangePreferCodec(sid);
    };
    [[maybe_unused]] auto task = run(f, *value);
  };
  QString autoLabel = translate(*ctx, QStringLiteral("Auto"));
  const auto& format = ffiRef.qualityMonitorModel().data().codecFormat;
  // Shows which codec the automatic choice came to, as in "Auto (VP9)". With a fixed codec chosen,
  // or before the codec is known, the label stays plain "Auto".
  if (preference == QLatin1String("auto") && format) autoLabel += QStringLiteral(" (") + *format + QStringLiteral(")");
  auto item = [&](QString label, const char* value, const char* actionId) {
    v.push_back({.child = std::move(label),
                 .value = QString::fromLatin1(value),
                 .groupValue = preference,
                 .onChanged = onChanged,
                 .actionId = QString::fromLatin1(actionId)});
  };
  item(autoLabel, "auto", "codec_auto");
  if (vp8) item(QStringLiteral("VP8"), "vp8", "codec_vp8");
  item(QStringLiteral("VP9"), "vp9", "codec_vp9");
  if (av1) item(QStringLiteral("AV1"), "av1", "codec_av1");
  if (h264) item(QStringLiteral("H264"), "h264", "codec_h264");
  if (h265) item(QStringLiteral("H265"), "h265", "codec_h265");
  co_return _registerRadioMenuShortcuts(*f, std::move(v), codecActionIds());
}

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarImageQuality(QString id, FFI& ffiRef) {
  WindowContext* ctx = &ffiRef.context();
  QPointer<FFI> f(&ffiRef);
  // Used for the three fixed qualities and for the custom one. The result of the call is not
  // awaited.
  auto set = [f](std::optional<QString> value) {
    if (!value || !f) return;
    if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) [[maybe_unused]] auto sent = c->sessionSetImageQuality(f->sessionId(), *value);
  };
  auto reading = sessionRadioItems(f, &CorvalisImpl::sessionGetImageQuality, set,
                                   {{"Good image quality", "best", "image_quality_best"},
                                    {"Balanced", "balanced", "image_quality_balanced"},
                                    {"Optimize reaction time", "low", "image_quality_low"}});
  std::vector<TRadioMenu<QString>> v = co_await std::move(reading);
  // The list is empty only if the session or the core was gone; otherwise it holds the three rows
  // above. Past this line front() is therefore valid and `f` still points to the session.
  if (v.empty()) co_return v;
  const QString group = v.front().groupValue;
  // Added by hand because its handler does more than set a value: it sends "custom" first and then
  // opens the dialog for the details. It shares the group value of the other rows, so it is the
  // selected one when the session answers "custom", and it has no shortcut.
  v.push_back({translate(*ctx, QStringLiteral("Custom")), QStringLiteral("custom"), group,
               [f, id, set](std::optional<QString> value) {
                 if (!value || !f) return;
                 set(QStringLiteral("custom"));
                 [[maybe_unused]] auto dialog = customImageQualityDialog(f->sessionId(), id, *f);
               },
               std::nullopt});
  co_return _registerRadioMenuShortcuts(*f, std::move(v), imageQualityActionIds());
}

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarViewStyle(FFI& ffiRef) {
  QPointer<FFI> f(&ffiRef);
  auto set = [f](std::optional<QString> value) {
    if (!value) return;
    auto run = [](QPointer<FFI> f, QString value) -> QCoro::Task<void> {
      if (!f) co_return;
      CorvalisImpl* c = bind(f->context()).value_or(nullptr);
      if (!c) co_return;
      const QUuid sid = f->sessionId();
      co_await c->sessionSetViewStyle(sid, value);
      if (!f) co_return;
      {
        // Comes after the awaited call, so the canvas is not updated while the core still holds
        // the old style. The session is tested in between, since the canvas model belongs to it.
        auto step = f->canvasModel().updateViewStyle();
        co_await step;
      }
    };
    [[maybe_unused]] auto task = run(f, *value);
  };
  auto reading = sessionRadioItems(f, &CorvalisImpl::sessionGetViewStyle, set,
                                   {{"Scale original", "original", "view_mode_original"},
                                    {"Scale adaptive", "adaptive", "view_mode_adaptive"},
                                    {"Scale custom", "custom", "view_mode_custom"}});
  std::vector<TRadioMenu<QString>> v = co_await std::move(reading);
  // As with the image quality, an empty list means that there was no session or no core, and then
  // `*f` must not be used.
  if (v.empty()) co_return v;
  co_return _registerRadioMenuShortcuts(*f, std::move(v), viewStyleActionIds());
}

// ---- Privacy mode ---------------------------------------------------------------------------------

bool _isWindowsMode1PrivacyImpl(const QString& implKey) {
  return implKey == QLatin1String("privacy_mode_impl_mag") ||
         implKey == QLatin1String("privacy_mode_impl_exclude_from_capture");
}

// `state` is the key of the implementation now active, or empty when privacy mode is off. The
// result takes one of three forms: a single item that flips the "privacy-mode" option if the peer
// sends no list, a single item for a list of one, and one item per implementation for a longer
// list.
std::vector<TToggleMenu> toolbarPrivacyMode(const QString& state, FFI& ffi) {
  WindowContext* ctx = &ffi.context();
  QPointer<FFI> f(&ffi);
  const bool permitted = permissionGranted(ffi, "privacy_mode");
  const bool on = !state.isEmpty();
  // Without the permission there is nothing to offer while the mode is off. While it is on the
  // items are still built, so that the user can switch it off.
  if (!permitted && !on) return {};
  const bool viewOnly = ffi.ffiModel().viewOnly;

  // Shared by the two forms with a single item. `implKey` serves just the display check; the
  // switching itself is left to `toggle`, which runs if that check passes.
  auto defaultMenu = [&](std::function<void()> toggle, QString implKey) {
    TToggleMenu item{.child = translate(*ctx, QStringLiteral("Privacy mode")), .value = on, .onChanged = {}, .actionId = {}};
    if (!viewOnly && (permitted || on)) {
      item.onChanged = [f, toggle, implKey](std::optional<bool> value) {
        if (!value || !f) return;
        if (!checkDisplayAllowedForPrivacyMode(*f, implKey, *value)) return;
        toggle();
      };
    }
    return std::vector<TToggleMenu>{item};
  };

  const auto& additions = ffi.ffiModel().peerInfo().platformAdditions;
  auto list = additions.find("supported_privacy_mode_impl");
  // A missing entry, or one that is not an array, means the peer names no implementations. It is
  // then switched through the plain session option, and the display check assumes the key given
  // below.
  if (list == additions.end() || !list->is_array()) {
    return defaultMenu(
        [f, ctx] {
          if (!f) return;
          markPrivacyModeToggled(*ctx);
          [[maybe_unused]] auto task = toggleOption(f, QStringLiteral("privacy-mode"));
        },
        QStringLiteral("privacy_mode_impl_mag"));
  }
  std::vector<std::pair<QString, QString>> pairs;
  for (const auto& pair : *list) {
    // Each entry should be an array that starts with two strings, the key and the label. Others
    // are skipped, so one malformed entry does not cost the rest of the list.
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
    pairs.emplace_back(QString::fromStdString(pair[0].get<std::string>()),
                       QString::fromStdString(pair[1].get<std::string>()));
  }
  // A list without a usable entry gives no items at all, unlike a missing list, which still gets
  // the plain toggle.
  if (pairs.empty()) return {};
  if (pairs.size() == 1) {
    const QString key = pairs.front().first;
    return defaultMenu(
        [f, ctx, key, on] {
          if (!f) return;
          markPrivacyModeToggled(*ctx);
          // `on` is the state at build time, so this asks for the opposite of what the item shows:
          // with an empty `state` it sends true, with an active one false.
          if (CorvalisImpl* c = bind(*ctx).value_or(nullptr)) [[maybe_unused]] auto sent = c->sessionTogglePrivacyMode(f->sessionId(), key, !on);
        },
        key);
  }
  // Without the permission only the active implementation stays in the list, so it can be switched
  // off but no other can be chosen. With two supported and the first one active, a single row
  // remains.
  if (!permitted) std::erase_if(pairs, [&state](const auto& p) { return p.first != state; });
  std::vector<TToggleMenu> v;
  for (const auto& [key, label] : pairs) {
    TToggleMenu item{.child = translate(*ctx, label), .value = state == key, .onChanged = {}, .actionId = {}};
    if (!viewOnly && (permitted || state == key)) {
      item.onChanged = [f, ctx, key, permitted](std::optional<bool> value) {
        if (!value || !f) return;
        // Without the permission the row is there for switching off, so a request to switch on is
        // dropped here.
        if (*value && !permitted) return;
        if (!checkDisplayAllowedForPrivacyMode(*f, key, *value)) return;
        // Set after the checks and before the request: a refused switch leaves the time alone, and
        // an accepted one has it in place when the page is rebuilt.
        markPrivacyModeToggled(*ctx);
        if (CorvalisImpl* c = bind(*ctx).value_or(nullptr)) [[maybe_unused]] auto sent = c->sessionTogglePrivacyMode(f->sessionId(), key, *value);
      };
    }
    v.push_back(std::move(item));
  }
  return v;
}

}  // namespace ui
