#include "desktop/session/toolbar/session_menu_builders.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>

#include "base/background_utils.h"
#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/shared_state.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "desktop/session/toolbar/monitor_switch.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/canvas_model.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/shortcut_model.h"
#include "shell/multi_window_manager.h"
#include "shell/open_connection.h"
#include "shell/window_placement.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/dialog/session_setting_dialogs.h"
#include "widgets/login.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/popup_menu.h"

namespace ui {

namespace {

const QString kWaylandKeyboardOption = QStringLiteral("allow-wayland-keyboard");
// Where "Why this happens" leads.
const QString kWaylandKeyboardIssueUrl = QStringLiteral("https://amberlyn.example/docs/wayland-keyboard");



bool hiddenByBuild(CorvalisImpl* c, const char* option) {
  return c && c->mainGetBuildinOption(QString::fromLatin1(option)).value_or(QString()) == QLatin1String("Y");
}

bool toggleSync(CorvalisImpl* c, const QUuid& sid, const char* option) {
  return c && c->sessionGetToggleOptionSync(sid, QString::fromLatin1(option)).value_or(false);
}

bool atLeast(WindowContext& ctx, const QString& version, const char* min) {
  return versionCmp(ctx, version, QString::fromLatin1(min)) >= 0;
}

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Flips a session toggle; the caller awaits it when what follows reads it.
QCoro::Task<void> toggleOption(QPointer<FFI> ffi, QString option) {
  if (!ffi) co_return;
  CorvalisImpl* c = bind(ffi->context()).value_or(nullptr);
  if (!c) co_return;
  const QUuid sid = ffi->sessionId();
  co_await c->sessionToggleOption(sid, option);
}

// An item's toggle: a null value is ignored.
std::function<void(std::optional<bool>)> toggler(QPointer<FFI> ffi, const char* option) {
  const QString name = QString::fromLatin1(option);
  return [ffi, name](std::optional<bool> value) {
    if (!value) return;
    [[maybe_unused]] auto task = toggleOption(ffi, name);
  };
}

// Flips the toggle, then runs `then` on the session while it lasts. `then` is held here until
// it is done.
QCoro::Task<void> toggleThenRun(QPointer<FFI> ffi, QString option, std::function<QCoro::Task<void>(FFI&)> then) {
  {
    auto step = toggleOption(ffi, option);
    co_await step;
  }
  if (!ffi) co_return;
  auto next = then(*ffi);
  co_await next;
}

// As toggler(), with `then` once the toggle flipped.
std::function<void(std::optional<bool>)> togglerThen(QPointer<FFI> ffi, const char* option,
                                                     std::function<QCoro::Task<void>(FFI&)> then) {
  const QString name = QString::fromLatin1(option);
  return [ffi, name, then](std::optional<bool> value) {
    if (!value) return;
    [[maybe_unused]] auto task = toggleThenRun(ffi, name, then);
  };
}

QCoro::Task<void> runVoid(std::function<void()> f) {
  f();
  co_return;
}

void dropOwned(FFI& ffi, const std::vector<QString>& owned) {
  for (const auto& id : owned) ffi.shortcutModel().remove(id);
}

// Drops the shortcuts of `owned`, then binds each item's action to what `actionOf` makes of the
// item; an item that does nothing (an empty action) loses its shortcut.
template <class Item, class ActionOf>
std::vector<Item> registerItemShortcuts(FFI& ffi, std::vector<Item> items, const std::vector<QString>& owned,
                                        ActionOf actionOf) {
  dropOwned(ffi, owned);
  for (const auto& item : items) {
    if (!item.actionId) continue;
    std::function<void()> action = actionOf(item);
    if (!action) {
      ffi.shortcutModel().remove(*item.actionId);
      continue;
    }
    ffi.shortcutModel().register_(*item.actionId, [action]() { return runVoid(action); });
  }
  return items;
}

std::vector<TTextMenu> registerTextMenuShortcuts(FFI& ffi, std::vector<TTextMenu> items,
                                                 const std::vector<QString>& owned) {
  return registerItemShortcuts(ffi, std::move(items), owned, [](const TTextMenu& item) { return item.onPressed; });
}

// A text setting of the session as `read` answers it (empty when the core tells none); none without
// the core or when the session went meanwhile.
QCoro::Task<std::optional<QString>> readSessionText(
    QPointer<FFI> f, QCoro::Task<BridgeResult<std::optional<QString>>> (CorvalisImpl::*read)(const QUuid&)) {
  if (!f) co_return std::nullopt;
  CorvalisImpl* c = bind(f->context()).value_or(nullptr);
  if (!c) co_return std::nullopt;
  auto reading = (c->*read)(f->sessionId());
  auto answer = co_await std::move(reading);
  if (!f) co_return std::nullopt;
  co_return answer.value_or(std::nullopt).value_or(QString());
}

// Whether a "Y"/"N" setting of the session is "Y".
bool isYes(const BridgeResult<std::optional<QString>>& answer) {
  return answer.value_or(std::nullopt).value_or(QString()) == QLatin1String("Y");
}

// An item that stores its state as "Y" or "N" through the core's `set`.
std::function<void(std::optional<bool>)> yesNoSetter(
    WindowContext* ctx, QUuid sid, QCoro::Task<BridgeResult<Unit>> (CorvalisImpl::*set)(const QUuid&, const QString&)) {
  return [ctx, sid, set](std::optional<bool> value) {
    if (!value) return;
    if (CorvalisImpl* c = bind(*ctx).value_or(nullptr)) {
      [[maybe_unused]] auto sent = (c->*set)(sid, *value ? QStringLiteral("Y") : QStringLiteral("N"));
    }
  };
}

// One radio item a row: the key of its label, its value and its shortcut's action.
struct RadioChoice {
  const char* label;
  const char* value;
  const char* actionId;
};

void addRadioRows(std::vector<TRadioMenu<QString>>& v, WindowContext& ctx, const QString& group,
                  const std::function<void(std::optional<QString>)>& set, std::initializer_list<RadioChoice> rows) {
  for (const auto& row : rows) {
    v.push_back({translate(ctx, QString::fromLatin1(row.label)), QString::fromLatin1(row.value), group, set,
                 QString::fromLatin1(row.actionId)});
  }
}

QLabel* itemLabel(const QString& text) {
  auto* label = plainLabel(text);
  label->setObjectName(QStringLiteral("menuItemText"));
  return label;
}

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
  if (!ffi) co_return;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) co_return;
  const QString text = data->text();
  CorvalisImpl* c = bind(ffi->context()).value_or(nullptr);
  if (!c) co_return;
  const QUuid sid = ffi->sessionId();
  co_await c->sessionInputString(sid, text);
}

QCoro::Task<void> resetWaylandKeyboardChoice(WindowContext* ctx, QPointer<FFI> ffi, QString peerId, QString sid) {
  bool ok = false;
  if (CorvalisImpl* c = bind(*ctx).value_or(nullptr)) {
    const QString value = bool2option(*ctx, kWaylandKeyboardOption, false);
    const QString key = kWaylandKeyboardOption;
    auto stored = co_await c->mainSetPeerOption(peerId, key, value);
    ok = stored.has_value();
    if (!ok) debug_print(QStringLiteral("Failed to clear persisted Wayland keyboard permission: ") + stored.error().message);
  } else {
    debug_print(QStringLiteral("Failed to clear persisted Wayland keyboard permission: the core is not reachable"));
  }
  clearWaylandKeyboardPromptSuppressedForConnection(*ctx, sid);
  if (ffi) ffi->inputModel().keyboardInputAllowed = false;
  showToast(*ctx, translate(*ctx, ok ? QStringLiteral("Successful") : QStringLiteral("Failed")));
}

QCoro::Task<void> writeAuditNote(WindowContext* ctx, QPointer<FFI> ffi) {
  CorvalisImpl* c = bind(*ctx).value_or(nullptr);
  if (!c || !ffi) co_return;
  if (c->mainGetLocalOption(QStringLiteral("access_token")).value_or(QString()).isEmpty()) {
    auto login = loginDialog(*ctx);
    const std::optional<bool> loggedIn = co_await login;
    if (!loggedIn.value_or(false)) co_return;
    const QString method = QStringLiteral("refresh_current_user");
    const QVariant argument = QString();
    auto refresh = corvalisWinManager(*ctx).call(WindowType::Main, method, argument);
    co_await refresh;
  }
  if (!ffi) co_return;
  auto audit = showAuditDialog(*ffi);
  co_await audit;
}

void takeScreenshot(FFI& ffi) {
  FfiModel& model = ffi.ffiModel();
  if (model.screenshotTimer) return;
  WindowContext& ctx = ffi.context();
  const int display = model.peerInfo().currentDisplay;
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
  timer->setCallback([guard, timer] {
    if (guard && guard->screenshotTimer == timer) guard->screenshotTimer = nullptr;
    timer->deleteLater();
  });
  model.screenshotTimer = timer;
  timer->start(std::chrono::seconds(30), false);
}

void connectWithToken(QPointer<QWidget> context, QPointer<FFI> ffi, QString id, ConnectOptions options) {
  if (!ffi || !context) return;
  CorvalisImpl* c = bind(ffi->context()).value_or(nullptr);
  if (!c) return;
  options.connToken = c->sessionGetConnToken(ffi->sessionId()).value_or(std::nullopt);
  options.loginMethod = c->sessionGetCommonSync(ffi->sessionId(), QStringLiteral("login_method"))
                            .value_or(std::nullopt)
                            .value_or(QString());
  [[maybe_unused]] auto task = connect(ffi->context(), id, options);
}

// The label of the input-blocking item, following the peer's state while it lives.
QWidget* blockInputLabel(WindowContext& ctx, std::shared_ptr<Observable<bool>> state) {
  auto text = [&ctx](bool blocked) {
    return translate(ctx, (blocked ? QStringLiteral("Unb") : QStringLiteral("B")) + QStringLiteral("lock user input"));
  };
  auto* label = itemLabel(text(state && state->value()));
  if (!state) return label;
  QPointer<QLabel> guard(label);
  const uint64_t listener = state->listen([guard, text](const bool& blocked) {
    if (guard) guard->setText(text(blocked));
  });
  std::weak_ptr<Observable<bool>> weak = state;
  QObject::connect(label, &QObject::destroyed, [weak, listener] {
    if (auto s = weak.lock()) s->unlisten(listener);
  });
  return label;
}

// ---- Privacy mode ---------------------------------------------------------------------------------

bool checkDisplayAllowedForPrivacyMode(FFI& ffi, const QString& implKey, bool on) {
  if (!on) return true;
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  if (allowDisplaySwitchInPrivacyMode(pi, implKey)) return true;
  CorvalisImpl* c = bind(ffi.context()).value_or(nullptr);
  const bool multiUi = c && c->sessionIsMultiUiSession(ffi.sessionId()).value_or(false);
  if (pi.currentDisplay == 0 && !multiUi) return true;
  msgBox(ffi.context(), ffi.sessionId(), QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
         QStringLiteral("Please switch to Display 1 first"), QString(), sessionDialogs(ffi));
  return false;
}

void markPrivacyModeToggled(WindowContext& ctx) { ctx.state<TogglePrivacyModeTime>().time = uiClock(ctx).now(); }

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

// Keeps a virtual-display row enabled only while the peer's privacy mode is off.
void followPrivacyMode(QWidget* row, std::shared_ptr<Observable<QString>> state, std::function<bool()> enabled) {
  auto apply = [row, enabled](const QString& mode) { row->setEnabled(mode.isEmpty() && enabled()); };
  apply(state ? state->value() : QString());
  if (!state) return;
  QPointer<QWidget> guard(row);
  const uint64_t listener = state->listen([guard, apply](const QString& mode) {
    if (guard) apply(mode);
  });
  std::weak_ptr<Observable<QString>> weak = state;
  QObject::connect(row, &QObject::destroyed, [weak, listener] {
    if (auto s = weak.lock()) s->unlisten(listener);
  });
}

void sendVirtualDisplay(QPointer<FFI> ffi, int index, bool on, const std::function<void()>& callback) {
  if (!ffi) return;
  if (CorvalisImpl* c = bind(ffi->context()).value_or(nullptr)) {
    [[maybe_unused]] auto sent = c->sessionToggleVirtualDisplay(ffi->sessionId(), index, on);
  }
  if (callback) callback();
}

}  // namespace

bool permissionGranted(const FFI& ffi, const char* name) {
  const auto& permissions = ffi.ffiModel().permissions();
  auto it = permissions.find(QString::fromLatin1(name));
  return it == permissions.end() || it->second;
}

// ---- Window state ---------------------------------------------------------------------------------

SessionMenuState& sessionMenuState(WindowContext& ctx) { return ctx.state<SessionMenuState>(); }

const std::vector<QString>& controlsActionIds() {
  static const std::vector<QString> ids = {
      QStringLiteral("send_ctrl_alt_del"), QStringLiteral("restart_remote"), QStringLiteral("insert_lock"),
      QStringLiteral("toggle_block_input"), QStringLiteral("switch_sides"), QStringLiteral("refresh"),
      QStringLiteral("screenshot"), QStringLiteral("reset_canvas"), QStringLiteral("send_clipboard_keystrokes")};
  return ids;
}
const std::vector<QString>& keyboardTogglesActionIds() {
  static const std::vector<QString> ids = {QStringLiteral("toggle_swap_ctrl_cmd"),
                                           QStringLiteral("toggle_swap_left_right_mouse")};
  return ids;
}
const std::vector<QString>& cursorActionIds() {
  static const std::vector<QString> ids = {
      QStringLiteral("toggle_show_remote_cursor"), QStringLiteral("toggle_follow_remote_cursor"),
      QStringLiteral("toggle_follow_remote_window"), QStringLiteral("toggle_zoom_cursor")};
  return ids;
}
const std::vector<QString>& displayToggleActionIds() {
  static const std::vector<QString> ids = {
      QStringLiteral("toggle_quality_monitor"),        QStringLiteral("toggle_mute"),
      QStringLiteral("toggle_enable_file_copy_paste"), QStringLiteral("toggle_disable_clipboard"),
      QStringLiteral("toggle_lock_after_session_end"), QStringLiteral("toggle_true_color")};
  return ids;
}
const std::vector<QString>& viewStyleActionIds() {
  static const std::vector<QString> ids = {QStringLiteral("view_mode_original"), QStringLiteral("view_mode_adaptive"),
                                           QStringLiteral("view_mode_custom")};
  return ids;
}
const std::vector<QString>& imageQualityActionIds() {
  static const std::vector<QString> ids = {QStringLiteral("image_quality_best"),
                                           QStringLiteral("image_quality_balanced"),
                                           QStringLiteral("image_quality_low")};
  return ids;
}
const std::vector<QString>& codecActionIds() {
  static const std::vector<QString> ids = {QStringLiteral("codec_auto"), QStringLiteral("codec_vp8"),
                                           QStringLiteral("codec_vp9"),  QStringLiteral("codec_av1"),
                                           QStringLiteral("codec_h264"), QStringLiteral("codec_h265")};
  return ids;
}

// ---- Binding -------------------------------------------------------------------------------------

std::vector<TToggleMenu> _registerToggleMenuShortcuts(FFI& ffi, std::vector<TToggleMenu> items,
                                                      const std::vector<QString>& owned) {
  return registerItemShortcuts(ffi, std::move(items), owned, [](const TToggleMenu& item) -> std::function<void()> {
    if (!item.onChanged) return {};
    // The state the item showed when the list was built decides the direction.
    auto changed = item.onChanged;
    const bool next = !item.value;
    return [changed, next] { changed(next); };
  });
}

std::vector<TRadioMenu<QString>> _registerRadioMenuShortcuts(FFI& ffi, std::vector<TRadioMenu<QString>> items,
                                                             const std::vector<QString>& owned) {
  return registerItemShortcuts(ffi, std::move(items), owned,
                               [](const TRadioMenu<QString>& item) -> std::function<void()> {
                                 if (!item.onChanged) return {};
                                 auto changed = item.onChanged;
                                 const QString value = item.value;
                                 return [changed, value] { changed(value); };
                               });
}

// ---- Wayland typing consent ---------------------------------------------------------------------

bool isWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  return sessionMenuState(ctx).waylandKeyboardPromptSuppressed.contains(sessionId);
}
void setWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  sessionMenuState(ctx).waylandKeyboardPromptSuppressed.insert(sessionId);
}
void clearWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  sessionMenuState(ctx).waylandKeyboardPromptSuppressed.erase(sessionId);
}
bool shouldShowWaylandKeyboardPrompt(WindowContext& ctx, bool allowOption, const QString& sessionId, bool wayland) {
  if (!wayland || allowOption) return false;
  return !isWaylandKeyboardPromptSuppressedForConnection(ctx, sessionId);
}

namespace {

struct WaylandConsentState {
  bool remember = false;
  bool busy = false;
  bool closed = false;
  OverlayDialogManager::SetState setState;
  OverlayDialogManager::Close<bool> close;
  // What busy disables.
  std::vector<QPointer<QWidget>> controls;

  void apply() {
    for (const auto& control : controls) {
      if (control) control->setEnabled(!busy);
    }
  }

  void closeDialog() {
    if (closed) return;
    closed = true;
    if (close) close(std::nullopt);
  }
  void safeSetState() {
    if (closed || !setState) return;
    try {
      auto self = this;
      setState([self] { self->apply(); });
    } catch (const std::exception& e) {
      debug_print(QStringLiteral("Ignore setState after dialog disposal: ") + QString::fromUtf8(e.what()));
    }
  }
};

QCoro::Task<void> enableAndContinue(std::shared_ptr<WaylandConsentState> st, WindowContext* ctx, QPointer<FFI> ffi,
                                    QString sessionId, QString peerId, std::function<QCoro::Task<void>()> onConsent) {
  if (st->busy || st->closed) co_return;
  st->busy = true;
  st->safeSetState();
  std::exception_ptr failure;
  try {
    auto typed = onConsent();
    co_await typed;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    debug_print(QStringLiteral("Failed to enable Wayland keyboard input consent: ") + errorText(failure));
    st->busy = false;
    st->safeSetState();
    co_return;
  }
  if (ffi) ffi->inputModel().keyboardInputAllowed = true;
  bool storeFailed = false;
  if (st->remember) {
    CorvalisImpl* c = bind(*ctx).value_or(nullptr);
    if (!c) {
      storeFailed = true;
      debug_print(QStringLiteral("Failed to persist Wayland keyboard input consent: the core is not reachable"));
    } else {
      const QString key = kWaylandKeyboardOption;
      const QString value = bool2option(*ctx, kWaylandKeyboardOption, true);
      auto stored = co_await c->mainSetPeerOption(peerId, key, value);
      if (!stored) {
        storeFailed = true;
        debug_print(QStringLiteral("Failed to persist Wayland keyboard input consent: ") + stored.error().message);
      }
    }
  }
  setWaylandKeyboardPromptSuppressedForConnection(*ctx, sessionId);
  st->closeDialog();
  if (st->remember && storeFailed) showToast(*ctx, translate(*ctx, QStringLiteral("Failed")));
}

void openWaylandKeyboardIssueUrl(WindowContext& ctx) {
  try {
    if (!launchHttpUrl(ctx, kWaylandKeyboardIssueUrl)) debug_print(QStringLiteral("Failed to open Wayland keyboard issue URL"));
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Failed to open Wayland keyboard issue URL: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace

QCoro::Task<void> showWaylandKeyboardInputWarningDialog(QString sessionId, FFI& ffiRef, QString peerId,
                                                        std::function<QCoro::Task<void>()> onConsent) {
  WindowContext* ctx = &ffiRef.context();
  QPointer<FFI> ffi(&ffiRef);
  OverlayDialogManager& dialogs = sessionDialogs(ffiRef);
  auto st = std::make_shared<WaylandConsentState>();
  OverlayDialogManager::Builder<bool> builder = [st, ctx, ffi, sessionId, peerId, onConsent](
                                                    OverlayDialogManager::SetState setState,
                                                    OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
    st->setState = setState;
    st->close = close;
    auto ok = [st, ctx, ffi, sessionId, peerId, onConsent] {
      [[maybe_unused]] auto task = enableAndContinue(st, ctx, ffi, sessionId, peerId, onConsent);
    };
    auto cancel = [st] {
      if (!st->busy) st->closeDialog();
    };
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("waylandKeyboardConsent"));
    content->setMaximumWidth(500);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(msgboxContent(*ctx, QString(), QStringLiteral("wayland-keyboard-input-disabled-tip"),
                                    QStringLiteral("wayland-keyboard-input-consent-tip")));
    auto* why = new QPushButton(translate(*ctx, QStringLiteral("Why this happens")));
    why->setObjectName(QStringLiteral("waylandWhyLink"));
    why->setFlat(true);
    why->setCursor(Qt::PointingHandCursor);
    why->setStyleSheet(QStringLiteral("QPushButton { color: #0071FF; text-decoration: underline; border: none; "
                                      "text-align: left; padding: 0; }"));
    QObject::connect(why, &QPushButton::clicked, [ctx] { openWaylandKeyboardIssueUrl(*ctx); });
    column->addWidget(why, 0, Qt::AlignLeft);
    auto* remember = new QCheckBox(translate(*ctx, QStringLiteral("remember-wayland-keyboard-choice-tip")));
    remember->setObjectName(QStringLiteral("waylandRememberChoice"));
    remember->setChecked(st->remember);
    QObject::connect(remember, &QCheckBox::toggled, [st](bool on) { st->remember = on; });
    column->addWidget(remember);
    auto* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined());
    cancelButton->setObjectName(QStringLiteral("waylandCancel"));
    auto* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok);
    okButton->setObjectName(QStringLiteral("waylandOk"));
    st->controls = {why, remember, cancelButton, okButton};
    st->apply();
    std::vector<QWidget*> actions{cancelButton, okButton};
    // The keys act as the buttons, and like them do nothing while busy.
    return CustomAlertDialog::make({.content = content,
                                    .actions = actions,
                                    .contentMaxWidth = 500,
                                    .onSubmit = ok,
                                    .onCancel = cancel});
  };
  try {
    auto shown = dialogs.show<bool>(std::move(builder));
    co_await shown;
  } catch (const DialogError& e) {
    debug_print(QString::fromUtf8(e.what()));
  }
  st->closed = true;
}

// ---- OS password ---------------------------------------------------------------------------------

void handleOsPasswordAction(FFI& ffi) {
  WindowContext& ctx = ffi.context();
  auto& state = sessionMenuState(ctx);
  if (state.osPasswordEditing) {
    state.osPasswordEditing = false;
    return;
  }
  QPointer<FFI> guard(&ffi);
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
    if (!password.isEmpty()) {
      co_await c->sessionInputOsPassword(sid, password);
      co_return;
    }
    if (!ffi) co_return;
    auto dialog = showSetOSPassword(sid, true, sessionDialogs(*ffi), QString(),
                                    [ctx] { sessionMenuState(*ctx).osPasswordEditing = false; });
    co_await dialog;
  };
  [[maybe_unused]] auto task = run(guard);
}

void handleOsPasswordEditIcon(FFI& ffi) {
  WindowContext* ctx = &ffi.context();
  sessionMenuState(*ctx).osPasswordEditing = true;
  [[maybe_unused]] auto dialog = showSetOSPassword(ffi.sessionId(), false, sessionDialogs(ffi), std::nullopt,
                                                   [ctx] { sessionMenuState(*ctx).osPasswordEditing = false; });
}

// ---- The control menu ----------------------------------------------------------------------------

std::vector<TTextMenu> toolbarControls(QWidget* context, const QString& id, FFI& ffi) {
  WindowContext& ctx = ffi.context();
  WindowContext* ctxp = &ctx;
  CorvalisImpl* c = bind(ctx).value_or(nullptr);
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  const QUuid sid = ffi.sessionId();
  const QString sidText = sid.toString(QUuid::WithoutBraces);
  const bool remote = ffi.connType() == ConnType::defaultConn;
  const bool keyboard = permissionGranted(ffi, "keyboard");
  const bool viewOnly = ffi.ffiModel().viewOnly;
  const bool wayland = pi.platform == QLatin1String("Linux") && pi.isWayland();
  const QString platform = pi.platform;
  QPointer<FFI> f(&ffi);
  QPointer<QWidget> page(context);
  dropOwned(ffi, controlsActionIds());

  std::vector<TTextMenu> v;
  if (remote && keyboard && ffi.elevationModel().showRequestMenu()) {
    v.push_back(textItem(translate(ctx, QStringLiteral("Request Elevation")), [f, sid] {
      if (f) showRequestElevationDialog(sid, sessionDialogs(*f));
    }));
  }
  if (remote && keyboard && !hiddenByBuild(c, "hide-toolbar-os-password")) {
    TTextMenu item = textItem(translate(ctx, QStringLiteral("OS Password")), [f] {
      if (f) handleOsPasswordAction(*f);
    });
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
          const bool allowed = mainGetPeerBoolOptionSync(*ctxp, id, kWaylandKeyboardOption);
          if (!shouldShowWaylandKeyboardPrompt(*ctxp, allowed, sidText, wayland)) {
            [[maybe_unused]] auto task = sendClipboardKeystrokes(f);
            return;
          }
          f->inputModel().keyboardInputAllowed = false;
          [[maybe_unused]] auto dialog =
              showWaylandKeyboardInputWarningDialog(sidText, *f, id, [f] { return sendClipboardKeystrokes(f); });
        },
        QStringLiteral("send_clipboard_keystrokes")));
  }
  if (remote && wayland &&
      (mainGetPeerBoolOptionSync(ctx, id, kWaylandKeyboardOption) ||
       isWaylandKeyboardPromptSuppressedForConnection(ctx, sidText))) {
    v.push_back(textItem(translate(ctx, QStringLiteral("wayland-keyboard-input-reset-choice-tip")),
                         [ctxp, f, id, sidText] {
                           [[maybe_unused]] auto task = resetWaylandKeyboardChoice(ctxp, f, id, sidText);
                         }));
  }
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
  if (remote && c && !c->isDisableAccount().value_or(false)) {
    v.push_back(textItem(translate(ctx, QStringLiteral("Note")), [ctxp, f] {
      [[maybe_unused]] auto task = writeAuditNote(ctxp, f);
    }));
  }
  if (remote) {
    TTextMenu divider;
    divider.child = [] { return new QWidget; };
    divider.onPressed = [] {};
    divider.divider = true;
    v.push_back(std::move(divider));
  }
  if (remote && !viewOnly && keyboard && (platform == QLatin1String("Linux") || pi.sasEnabled)) {
    v.push_back(textItem(
        translate(ctx, QStringLiteral("Insert Ctrl + Alt + Del")),
        [ctxp, sid] { RemoteMenuEntry::sendCtrlAltDel(*ctxp, sid); },
        QStringLiteral("send_ctrl_alt_del")));
  }
  if (remote && permissionGranted(ffi, "restart") &&
      (platform == QLatin1String("Linux") || platform == QLatin1String("Windows") ||
       platform == QLatin1String("Mac OS"))) {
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
          auto state = BlockInputState::find(*ctxp, id);
          const bool blocked = state && state->value();
          const QString option = blocked ? QStringLiteral("unblock-input") : QStringLiteral("block-input");
          [[maybe_unused]] auto task = toggleOption(f, option);
          if (state) state->set(!blocked);
        },
        QStringLiteral("toggle_block_input"));
    item.child = [ctxp, id] { return blockInputLabel(*ctxp, BlockInputState::find(*ctxp, id)); };
    v.push_back(std::move(item));
  }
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
  if (!pi.version.isEmpty()) {
    v.push_back(textItem(
        translate(ctx, QStringLiteral("Refresh")),
        [f, ctxp, sid] {
          if (!f) return;
          const PeerInfo& pi = f->ffiModel().peerInfo();
          [[maybe_unused]] auto task = sessionRefreshVideo(*ctxp, sid, pi.currentDisplay, pi.displaysCount.value());
        },
        QStringLiteral("refresh")));
  }
  if ((remote || ffi.connType() == ConnType::viewCamera) && !hiddenByBuild(c, "hide-toolbar-screenshot") && c &&
      c->sessionGetCommonSync(sid, QStringLiteral("is_screenshot_supported"))
              .value_or(std::nullopt)
              .value_or(QString()) == QLatin1String("true")) {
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
  return registerTextMenuShortcuts(ffi, std::move(v), {});
}

// ---- Display toggles -----------------------------------------------------------------------------

QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString id, FFI& ffiRef) {
  WindowContext* ctx = &ffiRef.context();
  QPointer<FFI> f(&ffiRef);
  CorvalisImpl* c = bind(*ctx).value_or(nullptr);
  std::vector<TToggleMenu> v;
  if (!c) co_return v;
  const FFI& ffi = ffiRef;
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  const QUuid sid = ffi.sessionId();
  const bool remote = ffi.connType() == ConnType::defaultConn;
  const bool keyboard = permissionGranted(ffi, "keyboard");
  const bool viewOnly = ffi.ffiModel().viewOnly;

  v.push_back({.child = translate(*ctx, QStringLiteral("Show quality monitor")),
               .value = toggleSync(c, sid, "show-quality-monitor"),
               .onChanged = togglerThen(f, "show-quality-monitor",
                                        [](FFI& f) -> QCoro::Task<void> {
                                          const QUuid sid = f.sessionId();
                                          auto step = f.qualityMonitorModel().checkShowQualityMonitor(sid);
                                          co_await step;
                                        }),
               .actionId = QStringLiteral("toggle_quality_monitor")});
  if (remote && permissionGranted(ffi, "audio")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Mute")),
                 .value = toggleSync(c, sid, "disable-audio"),
                 .onChanged = toggler(f, "disable-audio"),
                 .actionId = QStringLiteral("toggle_mute")});
  }
  if (remote && keyboard && permissionGranted(ffi, "file") && atLeast(*ctx, pi.version, "1.2.4") &&
      c->mainHasFileClipboard().value_or(false) && pi.platformAdditions.contains("has_file_clipboard")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Enable file copy and paste")),
                 .value = toggleSync(c, sid, "enable-file-copy-paste"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "enable-file-copy-paste"),
                 .actionId = QStringLiteral("toggle_enable_file_copy_paste")});
  }
  if (remote && keyboard && permissionGranted(ffi, "clipboard")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Disable clipboard")),
                 .value = viewOnly || toggleSync(c, sid, "disable-clipboard"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "disable-clipboard"),
                 .actionId = QStringLiteral("toggle_disable_clipboard")});
  }
  if (remote && keyboard && pi.platform != QLatin1String("Android")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Lock after session end")),
                 .value = toggleSync(c, sid, "lock-after-session-end"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "lock-after-session-end"),
                 .actionId = QStringLiteral("toggle_lock_after_session_end")});
  }
  const QString privacy = PrivacyModeState::find(*ctx, id) ? PrivacyModeState::find(*ctx, id)->value() : QString();
  if (pi.isSupportMultiUiSession && (privacy.isEmpty() || allowDisplaySwitchInPrivacyMode(pi, privacy)) &&
      pi.displays.value().size() > 1 &&
      c->mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")).value_or(QString()) == QLatin1String("Y")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Show displays as individual windows")),
                 .value = isYes(c->sessionGetDisplaysAsIndividualWindows(sid)),
                 .onChanged = yesNoSetter(ctx, sid, &CorvalisImpl::sessionSetDisplaysAsIndividualWindows),
                 .actionId = std::nullopt});
  }
  if (pi.isSupportMultiUiSession && getScreenRectList(*ctx).size() > 1) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Use all my displays for the remote session")),
                 .value = isYes(c->sessionGetUseAllMyDisplaysForTheRemoteSession(sid)),
                 .onChanged = yesNoSetter(ctx, sid, &CorvalisImpl::sessionSetUseAllMyDisplaysForTheRemoteSession),
                 .actionId = std::nullopt});
  }
  const auto& format = ffi.qualityMonitorModel().data().codecFormat;
  if (atLeast(*ctx, pi.version, "1.2.4") && format &&
      (*format == QLatin1String("AV1") || *format == QLatin1String("VP9"))) {
    v.push_back({.child = translate(*ctx, QStringLiteral("True color (4:4:4)")),
                 .value = toggleSync(c, sid, "i444"),
                 .onChanged = togglerThen(f, "i444",
                                          [](FFI& f) -> QCoro::Task<void> {
                                            CorvalisImpl* c = bind(f.context()).value_or(nullptr);
                                            if (!c) co_return;
                                            const QUuid sid = f.sessionId();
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
  const QString platform = ffiRef.ffiModel().peerInfo().platform;
  const QString version = ffiRef.ffiModel().peerInfo().version;
  const int currentDisplay = ffiRef.ffiModel().peerInfo().currentDisplay;
  const size_t displays = ffiRef.ffiModel().peerInfo().displays.value().size();
  const bool common = platform != QLatin1String("Android") && !ffiRef.canvasModel().cursorEmbedded() &&
                      !ffiRef.ffiModel().peerInfo().isWayland();
  const bool multiUi = c->sessionIsMultiUiSession(sid).value_or(false);
  auto show = peerBool(*ctx, id, false);
  auto lock = peerBool(*ctx, id, true);

  // Re-reads "show-remote-cursor" after a flip into the peer's shared state.
  auto flipShow = [](QPointer<FFI> f, std::shared_ptr<Observable<bool>> show) -> QCoro::Task<void> {
    {
      auto step = toggleOption(f, QStringLiteral("show-remote-cursor"));
      co_await step;
    }
    if (!f) co_return;
    CorvalisImpl* c = bind(f->context()).value_or(nullptr);
    if (c && show) show->set(toggleSync(c, f->sessionId(), "show-remote-cursor"));
  };

  if (common) {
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
  const bool following = common && atLeast(*ctx, version, "1.2.4") && displays > 1 && currentDisplay != -1 && !multiUi;
  if (following) {
    const bool follow = toggleSync(c, sid, "follow-remote-cursor");
    const bool showWas = toggleSync(c, sid, "show-remote-cursor");
    lock->set(follow);
    if (follow && !showWas) {
      auto shown = flipShow(f, show);
      co_await shown;
      if (!f) co_return v;
    }
    v.push_back({.child = translate(*ctx, QStringLiteral("Follow remote cursor")),
                 .value = follow,
                 .onChanged =
                     [f, lock, show, showWas, flipShow](std::optional<bool> value) {
                       if (!value) return;
                       auto run = [](QPointer<FFI> f, std::shared_ptr<Observable<bool>> lock,
                                     std::shared_ptr<Observable<bool>> show, bool showWas,
                                     decltype(flipShow) flipShow) -> QCoro::Task<void> {
                         {
                           auto step = toggleOption(f, QStringLiteral("follow-remote-cursor"));
                           co_await step;
                         }
                         if (!f) co_return;
                         CorvalisImpl* c = bind(f->context()).value_or(nullptr);
                         if (!c) co_return;
                         lock->set(toggleSync(c, f->sessionId(), "follow-remote-cursor"));
                         if (!showWas) {
                           auto step = flipShow(f, show);
                           co_await step;
                         }
                       };
                       [[maybe_unused]] auto task = run(f, lock, show, showWas, flipShow);
                     },
                 .actionId = QStringLiteral("toggle_follow_remote_cursor")});
    v.push_back({.child = translate(*ctx, QStringLiteral("Follow remote window focus")),
                 .value = toggleSync(c, sid, "follow-remote-window"),
                 .onChanged = toggler(f, "follow-remote-window"),
                 .actionId = QStringLiteral("toggle_follow_remote_window")});
  }
  auto styleRead = c->sessionGetViewStyle(sid);
  auto style = co_await styleRead;
  if (!f) co_return v;
  const QString viewStyle = style.value_or(std::nullopt).value_or(QString());
  if (platform != QLatin1String("Android") && viewStyle != QLatin1String("original")) {
    const QString option = QStringLiteral("zoom-cursor");
    auto zoom = PeerBoolOption::find(*ctx, id, option);
    v.push_back({.child = translate(*ctx, QStringLiteral("Zoom cursor")),
                 .value = zoom && zoom->value(),
                 .onChanged = togglerThen(f, "zoom-cursor",
                                          [ctx, id](FFI& f) -> QCoro::Task<void> {
                                            CorvalisImpl* c = bind(*ctx).value_or(nullptr);
                                            auto zoom = PeerBoolOption::find(*ctx, id, QStringLiteral("zoom-cursor"));
                                            if (c && zoom) zoom->set(toggleSync(c, f.sessionId(), "zoom-cursor"));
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
  if (!f) co_return v;
  const QString preference = preferenceAnswer.value_or(std::nullopt).value_or(QString());

  bool vp8 = false, av1 = false, h264 = false, h265 = false;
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
  if (!vp8 && !av1 && !h264 && !h265) co_return v;

  auto onChanged = [f](std::optional<QString> value) {
    if (!value) return;
    auto run = [](QPointer<FFI> f, QString value) -> QCoro::Task<void> {
      if (!f) co_return;
      CorvalisImpl* c = bind(f->context()).value_or(nullptr);
      if (!c) co_return;
      const QUuid sid = f->sessionId();
      const QString key = QStringLiteral("codec-preference");
      co_await c->sessionPeerOption(sid, key, value);
      co_await c->sessionChangePreferCodec(sid);
    };
    [[maybe_unused]] auto task = run(f, *value);
  };
  QString autoLabel = translate(*ctx, QStringLiteral("Auto"));
  const auto& format = ffiRef.qualityMonitorModel().data().codecFormat;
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
  std::vector<TRadioMenu<QString>> v;
  auto read = readSessionText(f, &CorvalisImpl::sessionGetImageQuality);
  const std::optional<QString> answer = co_await std::move(read);
  if (!answer) co_return v;
  const QString group = *answer;
  auto set = [f](std::optional<QString> value) {
    if (!value || !f) return;
    if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) [[maybe_unused]] auto sent = c->sessionSetImageQuality(f->sessionId(), *value);
  };
  addRadioRows(v, *ctx, group, set,
               {{"Good image quality", "best", "image_quality_best"},
                {"Balanced", "balanced", "image_quality_balanced"},
                {"Optimize reaction time", "low", "image_quality_low"}});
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
  WindowContext* ctx = &ffiRef.context();
  QPointer<FFI> f(&ffiRef);
  std::vector<TRadioMenu<QString>> v;
  auto read = readSessionText(f, &CorvalisImpl::sessionGetViewStyle);
  const std::optional<QString> answer = co_await std::move(read);
  if (!answer) co_return v;
  const QString group = *answer;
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
        auto step = f->canvasModel().updateViewStyle();
        co_await step;
      }
    };
    [[maybe_unused]] auto task = run(f, *value);
  };
  addRadioRows(v, *ctx, group, set,
               {{"Scale original", "original", "view_mode_original"},
                {"Scale adaptive", "adaptive", "view_mode_adaptive"},
                {"Scale custom", "custom", "view_mode_custom"}});
  co_return _registerRadioMenuShortcuts(*f, std::move(v), viewStyleActionIds());
}

// ---- Privacy mode ---------------------------------------------------------------------------------

bool _isWindowsMode1PrivacyImpl(const QString& implKey) {
  return implKey == QLatin1String("privacy_mode_impl_mag") ||
         implKey == QLatin1String("privacy_mode_impl_exclude_from_capture");
}

std::vector<TToggleMenu> toolbarPrivacyMode(const QString& state, FFI& ffi) {
  WindowContext* ctx = &ffi.context();
  QPointer<FFI> f(&ffi);
  const bool permitted = permissionGranted(ffi, "privacy_mode");
  const bool on = !state.isEmpty();
  if (!permitted && !on) return {};
  const bool viewOnly = ffi.ffiModel().viewOnly;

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
    if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
    pairs.emplace_back(QString::fromStdString(pair[0].get<std::string>()),
                       QString::fromStdString(pair[1].get<std::string>()));
  }
  if (pairs.empty()) return {};
  if (pairs.size() == 1) {
    const QString key = pairs.front().first;
    return defaultMenu(
        [f, ctx, key, on] {
          if (!f) return;
          markPrivacyModeToggled(*ctx);
          if (CorvalisImpl* c = bind(*ctx).value_or(nullptr)) [[maybe_unused]] auto sent = c->sessionTogglePrivacyMode(f->sessionId(), key, !on);
        },
        key);
  }
  if (!permitted) std::erase_if(pairs, [&state](const auto& p) { return p.first != state; });
  std::vector<TToggleMenu> v;
  for (const auto& [key, label] : pairs) {
    TToggleMenu item{.child = translate(*ctx, label), .value = state == key, .onChanged = {}, .actionId = {}};
    if (!viewOnly && (permitted || state == key)) {
      item.onChanged = [f, ctx, key, permitted](std::optional<bool> value) {
        if (!value || !f) return;
        if (*value && !permitted) return;
        if (!checkDisplayAllowedForPrivacyMode(*f, key, *value)) return;
        markPrivacyModeToggled(*ctx);
        if (CorvalisImpl* c = bind(*ctx).value_or(nullptr)) [[maybe_unused]] auto sent = c->sessionTogglePrivacyMode(f->sessionId(), key, *value);
      };
    }
    v.push_back(std::move(item));
  }
  return v;
}

// ---- Keyboard toggles ----------------------------------------------------------------------------

std::vector<TToggleMenu> toolbarKeyboardToggles(FFI& ffi) {
  WindowContext* ctx = &ffi.context();
  QPointer<FFI> f(&ffi);
  CorvalisImpl* c = bind(*ctx).value_or(nullptr);
  std::vector<TToggleMenu> v;
  if (!c) return _registerToggleMenuShortcuts(ffi, std::move(v), keyboardTogglesActionIds());
  const QUuid sid = ffi.sessionId();
  const bool remote = ffi.connType() == ConnType::defaultConn;
  const bool keyboard = permissionGranted(ffi, "keyboard");
  const bool viewOnly = ffi.ffiModel().viewOnly;
  InputModel& input = ffi.inputModel();

  if (keyboard && ffi.ffiModel().peerInfo().platform != QLatin1String("Mac OS")) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Swap control-command key")),
                 .value = toggleSync(c, sid, "allow_swap_key"),
                 .onChanged = viewOnly ? nullptr : toggler(f, "allow_swap_key"),
                 .actionId = QStringLiteral("toggle_swap_ctrl_cmd")});
  }
  if (remote && keyboard && !viewOnly && input.isRelativeMouseModeSupported()) {
    v.push_back({.child = translate(*ctx, QStringLiteral("Relative mouse mode")),
                 .value = input.relativeMouseMode.value(),
                 .onChanged =
                     [f](std::optional<bool> value) {
                       if (!value || !f) return;
                       InputModel& input = f->inputModel();
                       const bool previous = input.relativeMouseMode.value();
                       if (!input.setRelativeMouseMode(*value)) input.relativeMouseMode.set(previous);
                     },
                 .actionId = std::nullopt});
  }
  if (keyboard) {
    QString reverse = c->sessionGetReverseMouseWheelSync(sid).value_or(std::nullopt).value_or(QString());
    if (reverse.isEmpty()) reverse = c->mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel")).value_or(QString());
    v.push_back({.child = translate(*ctx, QStringLiteral("Reverse mouse wheel")),
                 .value = reverse == QLatin1String("Y"),
                 .onChanged = viewOnly ? std::function<void(std::optional<bool>)>()
                                       : [f](std::optional<bool> value) {
                                           if (!value || !f) return;
                                           if (CorvalisImpl* c = bind(f->context()).value_or(nullptr)) {
                                             [[maybe_unused]] auto sent = c->sessionSetReverseMouseWheel(
                                                 f->sessionId(), *value ? QStringLiteral("Y") : QStringLiteral("N"));
                                           }
                                         },
                 .actionId = std::nullopt});
    v.push_back({.child = translate(*ctx, QStringLiteral("swap-left-right-mouse")),
                 .value = toggleSync(c, sid, "swap-left-right-mouse"),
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

std::vector<PopupMenuEntry*> getVirtualDisplayMenuChildren(FFI& ffi, const QString& id, std::function<void()> callback) {
  std::vector<PopupMenuEntry*> children;
  if (!showVirtualDisplayMenu(ffi)) return children;
  WindowContext& ctx = ffi.context();
  QPointer<FFI> f(&ffi);
  const PeerInfo& pi = ffi.ffiModel().peerInfo();
  auto privacy = PrivacyModeState::find(ctx, id);
  auto always = [] { return true; };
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
    layout->addWidget(button(QStringLiteral("-"), "virtualDisplayMinus", 0, count != 0));
    auto* label = plainLabel(QString::number(count));
    label->setObjectName(QStringLiteral("virtualDisplayCount"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 1);
    layout->addWidget(button(QStringLiteral("+"), "virtualDisplayPlus", 1, count != 4));
    row->setFixedHeight(32);
    children.push_back(row);
    plugOutAll([count] { return count != 0; });
    return children;
  }
  return children;
}

// ---- Shortcut refreshers -------------------------------------------------------------------------

namespace {

// A builder binds its handlers once its answers came: a page that went (or a
// session that closed) meanwhile must not be left with them bound.
template <typename Items>
QCoro::Task<void> dropIfPageWent(QCoro::Task<Items> built, QPointer<QWidget> page, QPointer<FFI> f) {
  co_await built;
  if (f && (!page || f->closed())) f->shortcutModel().clear();
}

}  // namespace

void registerToolbarShortcuts(QWidget* context, const QString& id, FFI& ffi) {
  QPointer<QWidget> page(context);
  QPointer<FFI> f(&ffi);
  ShortcutModel& model = ffi.shortcutModel();
  // Runs the builder while the page lives and the session is open; else
  // drops every registration of the session.
  auto refresher = [page, f](std::function<QCoro::Task<void>(FFI&)> build) -> ShortcutModel::Handler {
    return [page, f, build]() -> QCoro::Task<void> {
      if (!f) co_return;
      if (!page || f->closed()) {
        f->shortcutModel().clear();
        co_return;
      }
      auto built = dropIfPageWent(build(*f), page, f);
      co_await built;
    };
  };
  model.registerRefresher(controlsActionIds(), refresher([page, id](FFI& ffi) -> QCoro::Task<void> {
                            toolbarControls(page, id, ffi);
                            co_return;
                          }));
  model.registerRefresher(keyboardTogglesActionIds(), refresher([](FFI& ffi) -> QCoro::Task<void> {
                            toolbarKeyboardToggles(ffi);
                            co_return;
                          }));
  // A builder whose items are awaited and then dropped: the registrations are what counts.
  auto awaited = [refresher](auto build) {
    return refresher([build](FFI& ffi) -> QCoro::Task<void> {
      auto built = build(ffi);
      co_await built;
    });
  };
  model.registerRefresher(cursorActionIds(), awaited([id](FFI& ffi) { return toolbarCursor(id, ffi); }));
  model.registerRefresher(displayToggleActionIds(), awaited([id](FFI& ffi) { return toolbarDisplayToggle(id, ffi); }));
  model.registerRefresher(viewStyleActionIds(), awaited([](FFI& ffi) { return toolbarViewStyle(ffi); }));
  model.registerRefresher(imageQualityActionIds(), awaited([id](FFI& ffi) { return toolbarImageQuality(id, ffi); }));
  model.registerRefresher(codecActionIds(), awaited([](FFI& ffi) { return toolbarCodec(ffi); }));
  toolbarKeyboardToggles(ffi);
  [[maybe_unused]] auto cursor = dropIfPageWent(toolbarCursor(id, ffi), page, f);
  [[maybe_unused]] auto display = dropIfPageWent(toolbarDisplayToggle(id, ffi), page, f);
  [[maybe_unused]] auto viewStyle = dropIfPageWent(toolbarViewStyle(ffi), page, f);
  [[maybe_unused]] auto quality = dropIfPageWent(toolbarImageQuality(id, ffi), page, f);
  [[maybe_unused]] auto codec = dropIfPageWent(toolbarCodec(ffi), page, f);
}

}  // namespace ui
