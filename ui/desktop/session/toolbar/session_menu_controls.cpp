/*
 * Builds the control menu of a session and carries out what several of its items do.
 * toolbarControls gathers the peer's state and permissions into one ControlMenuFacts, drops the
 * old shortcut handlers, and has four add functions append their items in menu order before the
 * list is registered. The handlers outlive the build, so they hold a guarded session pointer or
 * copied ids instead of the build's references. Two pieces of per-window state steer later
 * presses: the flag that the OS password is being edited, and the Wayland typing consents
 * remembered for a session. Longer work runs in coroutines whose tasks are dropped, so these check
 * for themselves whether the session is still there.
 */
#include "desktop/session/toolbar/session_menu_builders.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPainter>

#include <memory>

#include "base/background_utils.h"
#include "base/common.h"
#include "base/options.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/session_menu_builders_internal.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "shell/multi_window_manager.h"
#include "shell/open_connection.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog/session_setting_dialogs.h"
#include "widgets/login.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// An empty `onPressed` makes a disabled item, and leaving out `actionId` makes one that no
// shortcut stands for. The label is captured by value because `child` may be called long after the
// caller's string is gone.
TTextMenu textItem(const QString& label, std::function<void()> onPressed, std::optional<QString> actionId = {}) {
  TTextMenu item;
  item.label = label;
  item.child = [label] { return itemLabel(label); };
  item.onPressed = std::move(onPressed);
  item.actionId = std::move(actionId);
  return item;
}

// The small pencil of the OS-password item.
class PencilButton : public QWidget {
 public:
  explicit PencilButton(std::function<void()> onPressed) : onPressed_(std::move(onPressed)) {
    setObjectName(QStringLiteral("osPasswordEditIcon"));
    setFixedSize(20, 20);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moving the origin to the centre first lets the scaling and the turn happen around the middle
    // of the widget. Before the turn the pencil is a shaft from y = -8 to 4 and a tip from 5 to 9,
    // with a gap of one unit between them. Turned by 45 degrees and scaled by 0.8, the point at
    // (0, 9) lands about 5 pixels left of and below the centre, well inside the 20 by 20 square.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(0.8, 0.8);
    p.rotate(45);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::WindowText));
    p.drawRect(QRectF(-2.5, -8, 5, 12));
    p.drawPolygon(QPolygonF({QPointF(-2.5, 5), QPointF(2.5, 5), QPointF(0, 9)}));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (onPressed_) onPressed_();
  }

 private:
  std::function<void()> onPressed_;
};

// ---- Control actions ----------------------------------------------------------------------------

QCoro::Task<void> sendClipboardKeystrokes(QPointer<FFI> ffi) {
  // The Wayland consent dialog may run this long after the item was pressed, so the session is
  // checked here again and not just by the item's handler.
  if (!ffi) co_return;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) co_return;
  // The text is copied out before the wait, since the mime data belongs to the clipboard and may
  // be replaced while the call is under way.
  const QString text = data->text();
  CorvalisImpl* c = bind(ffi->context()).value_or(nullptr);
  if (!c) co_return;
  const QUuid sid = ffi->sessionId();
  co_await c->sessionInputString(sid, text);
}

QCoro::Task<void> resetWaylandKeyboardChoice(WindowContext* ctx, QPointer<FFI> ffi, QString peerId, QString sid) {
  bool ok = false;
  // Withdraws both kinds of consent: the option stored for the peer, and the one remembered for
  // this session. `ok` tells only whether the stored option was written. The steps after it run in
  // either case, so a failed write still clears the session's consent and ends in a "Failed"
  // toast.
  if (CorvalisImpl* c = bind(*ctx).value_or(nullptr)) {
    const QString value = bool2option(*ctx, kWaylandKeyboardOption, false);
    const QString key = kWaylandKeyboardOption;
    auto stored = co_await c->mainSetPeerOption(peerId, key, value);
    ok = stored.has_value();
    if (!ok) debug_print(QStringLiteral("Failed to clear persisted Wayland keyboard permission: ") + stored.error().message);
  } else {
    debug_print(QStringLiteral("Failed to clear persisted Wayland keyboard permission: the core is not reachable"));
  }
  // `ctx` is a bare pointer used after the wait, so the window must outlive this coroutine. The
  // session need not: just the line that touches its input model depends on `ffi`.
  clearWaylandKeyboardPromptSuppressedForConnection(*ctx, sid);
  if (ffi) ffi->inputModel().keyboardInputAllowed = false;
  showToast(*ctx, translate(*ctx, ok ? QStringLiteral("Successful") : QStringLiteral("Failed")));
}

QCoro::Task<void> writeAuditNote(WindowContext* ctx, QPointer<FFI> ffi) {
  CorvalisImpl* c = bind(*ctx).value_or(nullptr);
  if (!c || !ffi) co_return;
  // A token that is missing or cannot be read counts as empty and leads to the login dialog. A
  // dialog closed without an answer counts as not logged in, and the note is given up.
  if (c->mainGetLocalOption(QStringLiteral("access_token")).value_or(QString()).isEmpty()) {
    auto login = loginDialog(*ctx);
    const std::optional<bool> loggedIn = co_await login;
    if (!loggedIn.value_or(false)) co_return;
    const QString method = QStringLiteral("refresh_current_user");
    const QVariant argument = QString();
    // The refresh is awaited, so the main window has answered the call for the new login before
    // the audit dialog opens.
    auto refresh = corvalisWinManager(*ctx).call(WindowType::Main, method, argument);
    co_await refresh;
  }
  // The login may have taken any length of time, and the session can have closed meanwhile.
  if (!ffi) co_return;
  auto audit = showAuditDialog(*ffi);
  co_await audit;
}

void takeScreenshot(FFI& ffi) {
  FfiModel& model = ffi.ffiModel();
  // The timer pointer doubles as the busy mark. While it is set a further press or shortcut does
  // nothing, and a menu built in that time shows the disabled "Taking screenshot" item.
  if (model.screenshotTimer) return;
  WindowContext& ctx = ffi.context();
  const int display = model.peerInfo().currentDisplay;
  // Here -1 stands for the merged view of the displays, which has no single picture to take. It
  // must be turned away before the cast below, which would make 18446744073709551615 of it.
  if (display == -1) {
    msgBox(ctx, ffi.sessionId(), QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Take screenshot"),
           QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString(), sessionDialogs(ffi));
    return;
  }
  CorvalisImpl* c = bind(ctx).value_or(nullptr);
  if (!c) return;
  [[maybe_unused]] auto sent = c->sessionTakeScreenshot(ffi.sessionId(), static_cast<uint64_t>(display));
  UiTimer* timer = uiClock(ctx).createTimer(&model);
  QPointer<FfiModel> guard(&model);
  // Clears the mark only if it still points to this timer, so a timer that fires late cannot end
  // the wait of a newer screenshot. The timer is deleted later and not at once because it is still
  // running this callback.
  timer->setCallback([guard, timer] {
    if (guard && guard->screenshotTimer == timer) guard->screenshotTimer = nullptr;
    timer->deleteLater();
  });
  model.screenshotTimer = timer;
  // If nothing else clears the mark, this ends it after 30 seconds, so a request that is never
  // answered does not block screenshots for the rest of the session.
  timer->start(std::chrono::seconds(30), false);
}

void connectWithToken(QPointer<QWidget> context, QPointer<FFI> ffi, QString id, ConnectOptions options) {
  // `context` is tested but not passed on: once the page is gone, a leftover item opens no
  // connection.
  if (!ffi || !context) return;
  CorvalisImpl* c = bind(ffi->context()).value_or(nullptr);
  if (!c) return;
  // The new connection carries over the token and the login method of this session. `options` is
  // the caller's copy with just the connection kind set, so filling it in here changes nothing
  // elsewhere.
  options.connToken = c->sessionGetConnToken(ffi->sessionId()).value_or(std::nullopt);
  // The first value_or turns a failed call into no value, the second turns no value into empty
  // text. The other optional answers of the core are unwrapped in the same two steps.
  options.loginMethod = c->sessionGetCommonSync(ffi->sessionId(), QStringLiteral("login_method"))
                            .value_or(std::nullopt)
                            .value_or(QString());
  [[maybe_unused]] auto task = connect(ffi->context(), id, options);
}

// The label of the input-blocking item, following the peer's state while it lives.
QWidget* blockInputLabel(WindowContext& ctx, std::shared_ptr<Observable<bool>> state) {
  // Puts the translation key together from two parts: "Unb" or "B" before "lock user input" gives
  // "Unblock user input" or "Block user input". The window is captured by reference and so must
  // outlive the label.
  auto text = [&ctx](bool blocked) {
    return translate(ctx, (blocked ? QStringLiteral("Unb") : QStringLiteral("B")) + QStringLiteral("lock user input"));
  };
  auto* label = itemLabel(text(state && state->value()));
  // Without a shared state there is nothing to follow, and the label keeps the text for an
  // unblocked peer.
  if (!state) return label;
  QPointer<QLabel> guard(label);
  const uint64_t listener = state->listen([guard, text](const bool& blocked) {
    if (guard) guard->setText(text(blocked));
  });
  // Held weakly, so that a label does not keep the peer's state alive. If the state goes first,
  // its listeners went with it and there is nothing to remove.
  std::weak_ptr<Observable<bool>> weak = state;
  QObject::connect(label, &QObject::destroyed, [weak, listener] {
    if (auto s = weak.lock()) s->unlisten(listener);
  });
  return label;
}

}  // namespace

// ---- OS password ---------------------------------------------------------------------------------

void handleOsPasswordAction(FFI& ffi) {
  WindowContext& ctx = ffi.context();
  auto& state = sessionMenuState(ctx);
  // A click on the pencil can reach the item below it too. The flag set by
  // handleOsPasswordEditIcon is used up here: this press merely clears it, and the next one types
  // the password.
  if (state.osPasswordEditing) {
    state.osPasswordEditing = false;
    return;
  }
  QPointer<FFI> guard(&ffi);
  // The lambda captures nothing and takes the session as a parameter on purpose: parameters are
  // copied into the coroutine's frame, while captures would stay in the lambda object, which is
  // gone when this function returns.
  auto run = [](QPointer<FFI> ffi) -> QCoro::Task<void> {
    if (!ffi) co_return;
    WindowContext* ctx = &ffi->context();
    CorvalisImpl* c = bind(*ctx).value_or(nullptr);
    if (!c) co_return;
    const QUuid sid = ffi->sessionId();
    const QString key = QStringLiteral("os-password");
    auto stored = co_await c->sessionGetOption(sid, key);
    // The password is only typed on the peer, never logged or shown.
    const QString password = stored.value_or(std::nullopt).value_or(QString());
    // With a stored password there is no dialog at all. A failed read, a missing option and an
    // empty password all come out as empty text and go on to the dialog.
    if (!password.isEmpty()) {
      co_await c->sessionInputOsPassword(sid, password);
      co_return;
    }
    // The read above was awaited, so the session may have closed before the dialog can be opened.
    if (!ffi) co_return;
    auto dialog = showSetOSPassword(sid, true, sessionDialogs(*ffi), QString(),
                                    [ctx] { sessionMenuState(*ctx).osPasswordEditing = false; });
    co_await dialog;
  };
  [[maybe_unused]] auto task = run(guard);
}

void handleOsPasswordEditIcon(FFI& ffi) {
  WindowContext* ctx = &ffi.context();
  // Must be set before the click gets through to the item, whose handler would otherwise type the
  // password. Whichever comes first clears it: that handler or the callback given to the dialog.
  sessionMenuState(*ctx).osPasswordEditing = true;
  [[maybe_unused]] auto dialog = showSetOSPassword(ffi.sessionId(), false, sessionDialogs(ffi), std::nullopt,
                                                   [ctx] { sessionMenuState(*ctx).osPasswordEditing = false; });
}

// ---- The control menu ----------------------------------------------------------------------------

namespace {

// What the control menu's items are decided on, read once a build.
struct ControlMenuFacts {
  // The add functions unpack this struct by position, so the fields must stand in the same order
  // as the names in their bindings, and a new field has to be added to all four. The references
  // serve the build itself; handlers that outlive it capture `f`, `page`, `ctxp` and copies of the
  // ids.
  FFI& ffi;
  WindowContext& ctx;
  // The same window as `ctx`. Handlers capture by value, which copies a pointer but would try to
  // copy the whole window if given the reference.
  WindowContext* ctxp;
  // Null when the core cannot be reached, so it must be tested before a method is called on it.
  CorvalisImpl* c;
  const PeerInfo& pi;
  QUuid sid;
  QString sidText;
  QString id;
  bool remote;
  bool keyboard;
  bool viewOnly;
  bool wayland;
  QString platform;
  QPointer<FFI> f;
  QPointer<QWidget> page;
};

// Elevation, the OS password, and typing the clipboard (with the Wayland consent it may need).
void addInputControls(std::vector<TTextMenu>& v, const ControlMenuFacts& m) {
  const auto& [ffi, ctx, ctxp, c, pi, sid, sidText, id, remote, keyboard, viewOnly, wayland, platform, f, page] = m;
  if (remote && keyboard && ffi.elevationModel().showRequestMenu()) {
    v.push_back(textItem(translate(ctx, QStringLiteral("Request Elevation")), [f, sid] {
      if (f) showRequestElevationDialog(sid, sessionDialogs(*f));
    }));
  }
  if (remote && keyboard && !hiddenByBuild(c, "hide-toolbar-os-password")) {
    TTextMenu item = textItem(translate(ctx, QStringLiteral("OS Password")), [f] {
      if (f) handleOsPasswordAction(*f);
    });
    // Each call makes a new button without a parent, so the menu that asks for the icon has to
    // take ownership of it.
    item.trailingIcon = [f] {
      return new PencilButton([f] {
        if (f) handleOsPasswordEditIcon(*f);
      });
    };
    v.push_back(std::move(item));
  }
  if (remote && platform != QLatin1String("Android") && keyboard &&
      !hiddenByBuild(c, "hide-toolbar-send-clipboard-keystrokes")) {
    v.push_back(textItem(
        translate(ctx, QStringLiteral("Send clipboard keystrokes")),
        [f, ctxp, id, sidText, wayland] {
          if (!f) return;
          // The stored permission is read on the press and not at build time, since it may have
          // been granted or reset while the menu was open.
          const bool allowed = mainGetPeerBoolOptionSync(*ctxp, id, kWaylandKeyboardOption);
          if (!shouldShowWaylandKeyboardPrompt(*ctxp, allowed, sidText, wayland)) {
            [[maybe_unused]] auto task = sendClipboardKeystrokes(f);
            return;
          }
          // Typing is held off while the question is open. The clipboard is not sent from here but
          // from the callback, which the dialog runs on consent.
          f->inputModel().keyboardInputAllowed = false;
          [[maybe_unused]] auto dialog =
              showWaylandKeyboardInputWarningDialog(sidText, *f, id, [f] { return sendClipboardKeystrokes(f); });
        },
        QStringLiteral("send_clipboard_keystrokes")));
  }
  // Offered when there is a choice to take back: either the option stored for the peer or the
  // consent remembered for this session is enough. resetWaylandKeyboardChoice clears both.
  if (remote && wayland &&
      (mainGetPeerBoolOptionSync(ctx, id, kWaylandKeyboardOption) ||
       isWaylandKeyboardPromptSuppressedForConnection(ctx, sidText))) {
    v.push_back(textItem(translate(ctx, QStringLiteral("wayland-keyboard-input-reset-choice-tip")),
                         [ctxp, f, id, sidText] {
                           [[maybe_unused]] auto task = resetWaylandKeyboardChoice(ctxp, f, id, sidText);
                         }));
  }
}

// The further connections to the peer, and the note.
void addConnectionControls(std::vector<TTextMenu>& v, const ControlMenuFacts& m) {
  const auto& [ffi, ctx, ctxp, c, pi, sid, sidText, id, remote, keyboard, viewOnly, wayland, platform, f, page] = m;
  if (remote) {
    v.push_back(textItem(translate(ctx, QStringLiteral("Transfer file")), [page, f, id] {
      connectWithToken(page, f, id, {.isFileTransfer = true});
    }));
  }
  if (remote && !hiddenByBuild(c, "hide-toolbar-view-camera")) {
    v.push_back(textItem(translate(ctx, QStringLiteral("View camera")), [page, f, id] {
      connectWithToken(page, f, id, {.isViewCamera = true});
    }));
  }
  if (remote && !hiddenByBuild(c, "hide-toolbar-terminal")) {
    v.push_back(textItem(translate(ctx, QStringLiteral("Terminal")) + QStringLiteral(" (beta)"), [page, f, id] {
      connectWithToken(page, f, id, {.isTerminal = true});
    }));
  }
  if (remote && !hiddenByBuild(c, "hide-toolbar-tcp-tunneling")) {
    v.push_back(textItem(translate(ctx, QStringLiteral("TCP tunneling")), [page, f, id] {
      connectWithToken(page, f, id, {.isTcpTunneling = true});
    }));
  }
  // If the core fails to answer, accounts count as enabled and the item is shown. Whether the user
  // is logged in is not asked until the press, in writeAuditNote.
  if (remote && c && !c->isDisableAccount().value_or(false)) {
    v.push_back(textItem(translate(ctx, QStringLiteral("Note")), [ctxp, f] {
      [[maybe_unused]] auto task = writeAuditNote(ctxp, f);
    }));
  }
  if (remote) {
    // Separates the connection items from the actions on the peer's machine. Both functions are
    // set, so code that calls them without looking at `divider` meets no empty function.
    TTextMenu divider;
    divider.child = [] { return new QWidget; };
    divider.onPressed = [] {};
    divider.divider = true;
    v.push_back(std::move(divider));
  }
}

// What is sent to the peer's machine: keys, restart, lock, input blocking, switching sides.
void addPeerActionControls(std::vector<TTextMenu>& v, const ControlMenuFacts& m) {
  const auto& [ffi, ctx, ctxp, c, pi, sid, sidText, id, remote, keyboard, viewOnly, wayland, platform, f, page] = m;
  // A Linux peer gets the item whatever it reports, any other peer when it reports `sasEnabled`. A
  // Windows peer without it therefore has no such item, and its shortcut stays unbound.
  if (remote && !viewOnly && keyboard && (platform == QLatin1String("Linux") || pi.sasEnabled)) {
    v.push_back(textItem(
        translate(ctx, QStringLiteral("Insert Ctrl + Alt + Del")),
        [ctxp, sid] { RemoteMenuEntry::sendCtrlAltDel(*ctxp, sid); },
        QStringLiteral("send_ctrl_alt_del")));
  }
  if (remote && permissionGranted(ffi, "restart") &&
      (platform == QLatin1String("Linux") || platform == QLatin1String("Windows") ||
       platform == QLatin1String("Mac OS"))) {
    // Copied out of the peer info, because the handler may run after the session and its model are
    // gone.
    const RestartPeerFacts facts{pi.username, pi.hostname};
    v.push_back(textItem(
        translate(ctx, QStringLiteral("Restart remote device")),
        [f, facts, id, sid] {
          if (f) [[maybe_unused]] auto dialog = showRestartRemoteDevice(facts, id, sid, sessionDialogs(*f));
        },
        QStringLiteral("restart_remote")));
  }
  if (remote && !viewOnly && keyboard) {
    v.push_back(textItem(
        translate(ctx, QStringLiteral("Insert Lock")),
        [ctxp, sid] { RemoteMenuEntry::sendLockScreen(*ctxp, sid); },
        QStringLiteral("insert_lock")));
  }
  if (remote && keyboard && permissionGranted(ffi, "block_input") && platform == QLatin1String("Windows")) {
    auto state = BlockInputState::find(ctx, id);
    const bool blocked = state && state->value();
    TTextMenu item = textItem(
        translate(ctx, (blocked ? QStringLiteral("Unb") : QStringLiteral("B")) + QStringLiteral("lock user input")),
        [ctxp, f, id] {
          if (!f) return;
          // Looked up anew on the press, since the peer's input may have been blocked or unblocked
          // after the menu was built. A missing state counts as not blocked.
          auto state = BlockInputState::find(*ctxp, id);
          const bool blocked = state && state->value();
          const QString option = blocked ? QStringLiteral("unblock-input") : QStringLiteral("block-input");
          // The request is not awaited and the shared state flips at once. For a blocked peer,
          // "unblock-input" is sent and the state becomes false, which changes the text of any
          // label that listens to it.
          [[maybe_unused]] auto task = toggleOption(f, option);
          if (state) state->set(!blocked);
        },
        QStringLiteral("toggle_block_input"));
    // Replaces the fixed label from textItem by one that follows the state. `item.label`, which
    // the search uses, keeps the text from build time.
    item.child = [ctxp, id] { return blockInputLabel(*ctxp, BlockInputState::find(*ctxp, id)); };
    v.push_back(std::move(item));
  }
  // Switching sides needs exactly one session with this peer on this connection type. A count that
  // cannot be read becomes 0 and hides the item.
  if (remote && keyboard && platform != QLatin1String("Android") && atLeast(ctx, pi.version, "1.2.0") &&
      !hiddenByBuild(c, "hide-toolbar-switch-sides") && c &&
      c->peerGetSessionsCount(id, static_cast<int32_t>(ffi.connType())).value_or(0) == 1) {
    v.push_back(textItem(
        translate(ctx, QStringLiteral("Switch Sides")),
        [f, sid, id] {
          if (f) [[maybe_unused]] auto dialog = showConfirmSwitchSidesDialog(sid, id, sessionDialogs(*f));
        },
        QStringLiteral("switch_sides")));
  }
}

// The picture: refresh and screenshot.
void addPictureControls(std::vector<TTextMenu>& v, const ControlMenuFacts& m) {
  const auto& [ffi, ctx, ctxp, c, pi, sid, sidText, id, remote, keyboard, viewOnly, wayland, platform, f, page] = m;
  if (!pi.version.isEmpty()) {
    v.push_back(textItem(
        translate(ctx, QStringLiteral("Refresh")),
        [f, ctxp, sid] {
          if (!f) return;
          // The peer info is read on the press, so the refresh goes to the display shown then and
          // not to the one shown when the menu was built.
          const PeerInfo& pi = f->ffiModel().peerInfo();
          [[maybe_unused]] auto task = sessionRefreshVideo(*ctxp, sid, pi.currentDisplay, pi.displaysCount.value());
        },
        QStringLiteral("refresh")));
  }
  if ((remote || ffi.connType() == ConnType::viewCamera) && !hiddenByBuild(c, "hide-toolbar-screenshot") && c &&
      c->sessionGetCommonSync(sid, QStringLiteral("is_screenshot_supported"))
              .value_or(std::nullopt)
              .value_or(QString()) == QLatin1String("true")) {
    // The empty handler disables the item while a screenshot is pending. Both forms carry the same
    // action id, so they are one action in two states.
    if (ffi.ffiModel().screenshotTimer) {
      v.push_back(textItem(translate(ctx, QStringLiteral("Taking screenshot")) + QStringLiteral(" ..."), {},
                           QStringLiteral("screenshot")));
    } else {
      v.push_back(textItem(
          translate(ctx, QStringLiteral("Take screenshot")),
          [f] {
            if (f) takeScreenshot(*f);
          },
          QStringLiteral("screenshot")));
    }
  }
}

}  // namespace

std::vector<TTextMenu> toolbarControls(QWidget* context, const QString& id, FFI& ffi) {
  WindowContext& ctx = ffi.context();
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  const QUuid sid = ffi.sessionId();
  // On a connection other than defaultConn, `remote` is false and at most Refresh and the
  // screenshot item remain. The initialisers must keep the order of the struct's fields.
  const ControlMenuFacts facts{.ffi = ffi,
                               .ctx = ctx,
                               .ctxp = &ctx,
                               .c = bind(ctx).value_or(nullptr),
                               .pi = pi,
                               .sid = sid,
                               .sidText = sid.toString(QUuid::WithoutBraces),
                               .id = id,
                               .remote = ffi.connType() == ConnType::defaultConn,
                               .keyboard = permissionGranted(ffi, "keyboard"),
                               .viewOnly = ffi.ffiModel().viewOnly,
                               .wayland = pi.platform == QLatin1String("Linux") && pi.isWayland(),
                               .platform = pi.platform,
                               .f = QPointer<FFI>(&ffi),
                               .page = QPointer<QWidget>(context)};
  // Dropped before the items are collected, so that an action whose item does not appear this time
  // keeps no handler from an earlier build. That is why the registration at the end is given an
  // empty list of owned ids.
  dropOwned(ffi, controlsActionIds());

  std::vector<TTextMenu> v;
  addInputControls(v, facts);
  addConnectionControls(v, facts);
  addPeerActionControls(v, facts);
  addPictureControls(v, facts);
  return registerTextMenuShortcuts(ffi, std::move(v), {});
}

}  // namespace ui
