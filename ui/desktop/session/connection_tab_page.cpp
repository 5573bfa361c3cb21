/*
 * Runs the tabs of a session window, remote desktop or camera, with one session page per peer id.
 * installSessionTabs() files the shared state, openFirstSession() opens the first tab and signals
 * ready, and addSession() waits for that signal before it adds more. The screens at the end look
 * the state up and build the tab frame around its controller. Closing by the user goes through the
 * audit hook and ends in the controller, which calls back to onRemoveId() to tidy up and, after
 * the last tab, to close the window. Coroutines and callbacks hold the state weakly, since it can
 * go while a dialog is open.
 */
#include "desktop/session/connection_tab_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/shared_state.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/remote_page.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/state_model.h"
#include "shell/multi_window_manager.h"
#include "shell/open_connection.h"
#include "shell/window_placement.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/dialog/connection_dialogs.h"
#include "widgets/menu_entries.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"
#include "widgets/popup_menu.h"
#include "widgets/unread_badge.h"

namespace ui {

namespace {

// The connection's route and encryption at a glance; its tooltip tells them.
class ConnectionIcon : public QWidget {
 public:
  ConnectionIcon(bool secure, bool direct) : secure_(secure), direct_(direct) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Green stands for an encrypted connection and red for any other. The white dot in the middle
    // marks one that isn't direct; disc and dot share the centre (9, 9) of the 18 wide icon.
    const QColor color = secure_ ? QColor(0xFF4CAF50) : QColor(0xFFF44336);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(3, 3, 12, 12));
    if (!direct_) {
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(7, 7, 4, 4));
    }
  }

 private:
  bool secure_;
  bool direct_;
};

// A tab's content, rebuilt when the peer's connection facts change.
class SessionTabContent : public QWidget {
 public:
  // `icon` may be null, and then the row starts with the connection slot. `menu` gets the global
  // position of a right click and may be empty.
  SessionTabContent(WindowContext& ctx, QString key, QWidget* icon, QWidget* label, std::function<void(QPoint)> menu)
      : ctx_(ctx), key_(std::move(key)), menu_(std::move(menu)) {
    setObjectName(QStringLiteral("sessionTabContent"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (icon) row->addWidget(icon);
    // A slot of its own, so that refreshConnection() can swap the icon without disturbing its
    // neighbours in the row.
    connection_ = new QWidget;
    connection_->setLayout(new QHBoxLayout);
    connection_->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(connection_);
    row->addWidget(label);
    // Created only when absent, so a tab that is built again keeps the count it had.
    if (!UnreadChatCountState::find(ctx_, key_)) UnreadChatCountState::init(ctx_, key_);
    row->addWidget(unreadMessageCountBuilder(UnreadChatCountState::find(ctx_, key_)));
    type_ = ConnectionTypeState::find(ctx_, key_);
    if (type_) {
      // The refresh waits for the next turn of the event loop, when the other facts set in the
      // same go are in place as well. With `this` as the timer's context, a refresh still pending
      // is dropped if the tab is destroyed.
      auto refresh = [this](const QString&) { QTimer::singleShot(0, this, [this] { refreshConnection(); }); };
      // The order matters: the destructor takes the ids back by position.
      listeners_ = {type_->secure.listen(refresh), type_->direct.listen(refresh), type_->streamType.listen(refresh)};
    }
    refreshConnection();
  }
  // The listeners capture `this`, and the connection type is shared and may outlive the tab, so
  // they have to be taken off here. Without a type none were added, and listeners_ is empty.
  ~SessionTabContent() override {
    if (!type_) return;
    type_->secure.unlisten(listeners_[0]);
    type_->direct.unlisten(listeners_[1]);
    type_->streamType.unlisten(listeners_[2]);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // buttons() holds all the buttons that are down, so the menu opens only for the right one
    // alone. Any other press is ignored, which passes it on to the parent widget.
    if (event->buttons() == Qt::RightButton && menu_) {
      menu_(event->globalPosition().toPoint());
      return;
    }
    event->ignore();
  }

 private:
  // Empties the slot, then fills it again if the type is valid; until the peer's facts are known,
  // the tab has no connection icon.
  void refreshConnection() {
    auto* layout = connection_->layout();
    // takeAt() hands over the item but not its widget, so both are deleted here.
    while (auto* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (!type_ || !type_->isValid()) return;
    const bool secure = type_->secure.value() == QLatin1String("secure");
    // An empty text means a direct connection; anything else counts as relayed.
    const bool direct = type_->direct.value().isEmpty();
    const QString connection = getConnectionText(ctx_, secure, direct, type_->streamType.value());
    QString fingerprint;
    if (auto fp = FingerprintState::find(ctx_, key_)) fingerprint = fp->value();
    const QString tooltip = connection + QLatin1Char('\n') + translate(ctx_, QStringLiteral("Fingerprint")) +
                            QStringLiteral(":\n") +
                            (fingerprint.isEmpty() ? QStringLiteral("N/A") : fingerprintTooltipText(fingerprint));
    auto* icon = new ConnectionIcon(secure, direct);
    icon->setObjectName(QStringLiteral("connectionIcon"));
    // Only a record of the matching asset, since the icon is painted by hand. "secure" with an
    // empty direct text gives "assets/secure.svg".
    icon->setProperty("asset", QStringLiteral("assets/") + type_->secure.value() + type_->direct.value() +
                                   QStringLiteral(".svg"));
    icon->setToolTip(plainToolTip(tooltip));
    layout->addWidget(icon);
  }

  WindowContext& ctx_;
  QString key_;
  std::function<void(QPoint)> menu_;
  QWidget* connection_ = nullptr;
  std::shared_ptr<ConnectionType> type_;
  std::vector<uint64_t> listeners_;
};

// The mouse of the relative-mouse hint, in the hint's darker orange.
class MouseIcon : public QWidget {
 public:
  MouseIcon() { setFixedSize(14, 14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color(245, 124, 0);
    p.setPen(QPen(color, 1.4));
    const QRectF body(3, 1, 8, 12);
    p.drawRoundedRect(body, 4, 4);
    // The short line from the top edge parts the two mouse buttons.
    p.drawLine(QPointF(7, 2), QPointF(7, 5.5));
  }
};

// Tells an absent id from a broken one, as both return nothing: `valid` stays true without a text
// and turns false for one that doesn't parse. The all-zero UUID counts as broken too, because
// fromString() returns it on failure.
std::optional<QUuid> parseSessionId(const std::optional<QString>& text, bool& valid) {
  valid = true;
  if (!text) return std::nullopt;
  const QUuid id = QUuid::fromString(*text);
  if (id.isNull()) {
    valid = false;
    return std::nullopt;
  }
  return id;
}

}  // namespace

QString fingerprintTooltipText(const QString& fingerprint) {
  // Every character is shown: a longer fingerprint wraps after 40.
  if (fingerprint.size() <= 40) return fingerprint;
  // There is one break at most: 64 characters give lines of 40 and 24, and 100 give 40 and 60.
  return fingerprint.left(40) + QLatin1Char('\n') + fingerprint.mid(40);
}

std::shared_ptr<SessionTabsState> sessionTabsState(WindowContext& ctx) {
  return findSessionTabs<SessionTabsState>(ctx);
}

SessionTabsState::SessionTabsState(WindowContext& ctx, WindowType kind) : SessionTabsBase(ctx), kind_(kind) {
  // Made first, so that they outlive the tabs that read them.
  sharedStates(ctx_);
  stateGlobal(ctx_);
  ctx_.state<RemotePageCloseSessionOnDispose>();
  ctx_.state<ViewCameraPageCloseSessionOnDispose>();
  makeController(isCamera() ? DesktopTabType::viewCamera : DesktopTabType::remoteScreen);
  RemoteCountState::init(ctx_);
  // These two callbacks hold a bare `this`; the destructor clears them, as the controller is
  // shared and can live longer than the tabs.
  controller_->onSelected = [this](const QString& key) { onSelected(key); };
  controller_->onRemoved = [this](int, const QString& key) { onRemoveId(key); };
  // Gives no display for a page of the other kind, so a search by display can't land on a camera
  // tab when a desktop tab is wanted, or the reverse.
  controller_->displayOfPage = [](QWidget* page, bool camera) -> std::optional<int> {
    auto* session = qobject_cast<SessionPage*>(page);
    if (!session || session->isCamera() != camera) return std::nullopt;
    return session->ffi().ffiModel().peerInfo().currentDisplay;
  };
}

// Resolves to true when the user called the closing off. The shared FFI stays in this coroutine's
// frame, so the session's models live on while the dialog is open, even if the tab goes. A tab
// without a session has nothing to ask about and may close.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString id, DesktopTabController& controller) {
  std::shared_ptr<FFI> ffi;
  for (const auto& tab : controller.state().tabs) {
    if (tab.key != id) continue;
    if (auto* page = dynamic_cast<SessionPage*>(tab.page.data())) ffi = page->sharedFfi();
    break;
  }
  if (!ffi) {
    debug_print(QStringLiteral("Failed to show audit dialog: no session for the tab"));
    co_return false;
  }
  co_return co_await showConnEndAuditDialogCloseCanceled(*ffi);
}

std::shared_ptr<SessionTabsState> installSessionTabs(WindowContext& ctx, WindowType kind) {
  auto state = std::make_shared<SessionTabsState>(ctx, kind);
  // A hook that is set already stays, so whoever installs one earlier decides how closing is asked
  // about.
  if (auto& audit = ctx.state<TabCloseAudit>(); !audit.closeCancelled) {
    audit.closeCancelled = desktopTryShowTabAuditDialogCloseCancelled;
  }
  fileSessionTabs(ctx, state);
  return state;
}

SessionTabsState::~SessionTabsState() {
  controller_->onSelected = nullptr;
  controller_->onRemoved = nullptr;
}

// Call it only once a shared_ptr owns the state, as in installSessionTabs(): before that,
// weak_from_this() is empty.
void SessionTabsState::openFirstSession(const nlohmann::json& windowArgs) {
  armSessionTabsTeardown(ctx_, weak_from_this());
  auto args = SessionWindowArgs::parse(kind_, windowArgs);
  if (args) {
    // Not awaited: the tab is added without waiting for the window to reach its screen.
    [[maybe_unused]] auto placed = tryMoveToScreenAndSetFullscreen(ctx_, args->screenRect);
    addTab(*args);
  }
  // Set and signalled even if the arguments didn't parse, because addSession() calls may be
  // waiting and would otherwise never go on. The flag comes before the signal, so a call made from
  // a slot doesn't wait for a signal that has passed.
  ready_ = true;
  emit ready();
}

// Opens a session for args.id, or selects the tab that has it. A session id that is given but
// broken stops it before anything is created; a missing one is fine and is passed on as such.
void SessionTabsState::addTab(const SessionWindowArgs& args) {
  bool valid = true;
  const auto sessionId = parseSessionId(args.sessionId, valid);
  if (!valid) {
    debug_print(QStringLiteral("Invalid session id: ") + args.sessionId.value_or(QString()));
    return;
  }
  // Has to exist before the tab is added: SessionTabContent looks it up in its constructor and
  // would otherwise listen to nothing.
  ConnectionTypeState::init(ctx_, args.id);
  TabInfo tab = makeSessionTab(args.id, args.id, TabIcon::Shape::desktopWindows);
  std::weak_ptr<SessionTabsState> weak = weak_from_this();
  const QString key = args.id;
  // Weak, since the state holds the controller and the controller holds the tab: a strong pointer
  // here would close a circle that keeps them all alive.
  tab.onClose = [weak, key] {
    if (auto self = weak.lock()) [[maybe_unused]] auto closing = self->closeTab(key);
  };
  // A tab of the peer that exists already is only selected: no second session.
  if (!controller_->widget(args.id)) {
    // One toolbar state for two users: the page gets it here, and the tab menu finds the same
    // object through toolbarState(), so hiding from the menu reaches the page.
    auto toolbar = std::make_shared<ToolbarState>(ctx_);
    toolbarStates_[args.id] = toolbar;
    SessionPageArgs page{.id = args.id,
                         .password = args.password,
                         .loginMethod = args.loginMethod,
                         .isSharedPassword = args.isSharedPassword,
                         .forceRelay = args.forceRelay,
                         .switchUuid = args.switchUuid,
                         .connToken = args.connToken,
                         .sessionId = sessionId,
                         .tabWindowId = args.tabWindowId,
                         .display = args.display,
                         .displays = args.displays,
                         .tabController = controller_.get(),
                         .toolbarState = toolbar};
    if (isCamera()) {
      tab.page = new ViewCameraPage(ctx_, std::move(page));
    } else {
      tab.page = new RemotePage(ctx_, std::move(page));
    }
  }
  controller_->add(std::move(tab));
  updateRemoteCount();
}

// `args` is taken by value because the coroutine may be suspended long after the caller's copy is
// gone.
QCoro::Task<void> SessionTabsState::addSession(SessionWindowArgs args) {
  std::weak_ptr<SessionTabsState> weak = weak_from_this();
  if (!ready_) {
    co_await qCoro(this, &SessionTabsState::ready);
    // The state may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!weak.lock()) co_return;
  }
  // Counted before addTab(), so the placement learns how many tabs the window had without this
  // one: 0 for the first.
  const int before = controller_->length();
  const WindowType kind = kind_;
  WindowContext* ctx = &ctx_;
  const qint64 id = windowId();
  // The window goes where the session wants it, then to the front.
  QTimer::singleShot(0, controller_.get(), [weak, ctx, id, before, kind, args] {
    if (!weak.lock()) return;
    // The values are parameters, not captures: a coroutine copies its parameters into its frame,
    // while the captures die with this temporary lambda at the first suspension.
    [[maybe_unused]] auto placed = [](WindowContext& ctx, qint64 id, int before, WindowType kind,
                                      SessionWindowArgs args) -> QCoro::Task<void> {
      auto& state = stateGlobal(ctx);
      // The window goes back to its normal state first, so that the new frame is applied to a
      // normal window.
      if (state.fullscreen()) {
        ctx.engine.window()->showNormal();
        state.setFullscreen(false, false);
      }
      co_await setNewConnectWindowFrame(ctx, id, args.id, before, kind, args.display, args.screenRect);
    }(*ctx, id, before, kind, args);
    // Queued for one turn later; it doesn't wait for the placement to finish.
    QTimer::singleShot(0, ctx->engine.window(), [ctx, id] { [[maybe_unused]] auto raised = windowOnTop(*ctx, id); });
  });
  // Runs before the timer above although it stands after it, since the timer needs a return to the
  // event loop.
  addTab(args);
  co_return;
}

// Doubles as a question: false means that this window has no tab for the peer, and then the window
// isn't raised.
QCoro::Task<bool> SessionTabsState::activeSession(QString peerId) {
  if (!controller_->jumpToByKey(peerId)) co_return false;
  co_await windowOnTop(ctx_, windowId());
  co_return true;
}

QCoro::Task<bool> SessionTabsState::activeDisplaySession(QString peerId, int display) {
  if (!controller_->jumpToByKeyAndDisplay(peerId, display, isCamera())) co_return false;
  co_await windowOnTop(ctx_, windowId());
  co_return true;
}

// Gives one "peer,session" pair per tab, joined by semicolons, so two tabs read "a,uuid1;b,uuid2".
// A window without session pages gives an empty text, not an absent value.
std::optional<QString> SessionTabsState::sessionIdList() const {
  QStringList items;
  for (const auto& tab : controller_->state().tabs) {
    if (auto* session = qobject_cast<SessionPage*>(tab.page.data())) {
      items << tab.key + QLatin1Char(',') + session->sessionId().toString(QUuid::WithoutBraces);
    }
  }
  return items.join(QLatin1Char(';'));
}

// Null for an unknown key and for a page that isn't a session, so callers have to test the result.
SessionPage* SessionTabsState::page(const QString& key) const {
  return qobject_cast<SessionPage*>(controller_->widget(key));
}

// Hands over what is cached about the peer and, with `close`, drops the tab here. The tab goes
// straight through the controller, without the audit question that closeTab() asks.
std::optional<QString> SessionTabsState::cachedSessionData(const QString& peerId, bool close) {
  auto* session = page(peerId);
  if (!session) return std::nullopt;
  // Copied out first, as the page and its models may be gone after closeBy().
  const QString data = session->ffi().ffiModel().cachedPeerData.toString();
  if (close) {
    if (auto* remote = qobject_cast<RemotePage*>(session)) remote->releaseMacOSInputForTabTransfer();
    // The entry for the peer has to be false before closeBy(), so that it is in place when the
    // page is torn down. Each kind of page has its own map.
    if (isCamera()) {
      ctx_.state<ViewCameraPageCloseSessionOnDispose>().map[peerId] = false;
    } else {
      ctx_.state<RemotePageCloseSessionOnDispose>().map[peerId] = false;
    }
    controller_->closeBy(peerId);
  }
  return data;
}

// Describes the selected session's window, canvas, cursor and remote displays as JSON. It gives
// nothing if no session is selected, the displays aren't known or the window has no frame.
std::optional<QString> SessionTabsState::remoteWindowCoords() {
  const auto key = controller_->selectedKey();
  auto* session = key ? page(*key) : nullptr;
  if (!session) return std::nullopt;
  FFI& ffi = session->ffi();
  const auto rect = ffi.ffiModel().displaysRect();
  if (!rect) return std::nullopt;
  const qint64 windowId = ctx_.currentWindowId.value_or(ctx_.engine.window_id());
  auto* mw = engine::MultiWindowPlugin::of(ctx_.engine);
  const auto frame = mw ? mw->frame(windowId) : std::nullopt;
  if (!frame) {
    debug_print(QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(windowId));
    return std::nullopt;
  }
  // Comes before the cursor is read below, so that the offset sent is the one after this call.
  ffi.cursorModel().moveLocal();
  RemoteWindowCoords coords;
  coords.windowRect = QRectF(*frame);
  coords.canvas = CanvasCoords::fromCanvasModel(ffi.canvasModel());
  coords.cursor = CursorCoords{ffi.cursorModel().offset()};
  coords.remoteRect = *rect;
  return coords.toJsonText();
}

void SessionTabsState::clear() {
  controller_->clear();
  updateRemoteCount();
}

// Tells the native side which session is current, without waiting for the answer. Title and unread
// count are updated even if the key has no session page.
void SessionTabsState::onSelected(const QString& key) {
  if (auto* session = page(key)) {
    if (auto b = bind(ctx_)) [[maybe_unused]] auto told = (*b)->setCurSessionId(session->sessionId());
  }
  ctx_.engine.window()->setWindowTitle(getWindowNameWithId(ctx_, key));
  if (auto unread = UnreadChatCountState::find(ctx_, key)) unread->set(0);
}

// Cleans up what was kept per peer after a tab is gone. When it was the last one, it also starts
// the loop that closes the window.
void SessionTabsState::onRemoveId(const QString& key) {
  if (controller_->length() == 0) {
    // On the next turn: a window that hides meanwhile needs no close request.
    closeLoopPass_ = 0;
    if (!closeLoopTimer_) {
      // A timer owned by the tabs, not a sleeping task: an app that ends between two passes
      // takes the loop with it.
      closeLoopTimer_ = new QTimer(controller_.get());
      connect(closeLoopTimer_, &QTimer::timeout, this, &SessionTabsState::closeLoopPass);
    }
    // The timer is made once and reused. Starting it with 0 also undoes the longer interval that
    // an earlier loop has left behind.
    closeLoopTimer_->start(0);
  }
  ConnectionTypeState::remove(ctx_, key);
  // The toolbar state stays as long as the controller still has a page under this key.
  if (!controller_->widget(key)) toolbarStates_.erase(key);
  if (!isCamera()) stateGlobal(ctx_).removeRelativeMouseModeState(key);
  updateRemoteCount();
}

// Asks the window to close again and again until it is hidden, a tab has been added or the passes
// are used up. With a limit of 3 there are three requests, and the fourth tick stops the timer.
void SessionTabsState::closeLoopPass() {
  const auto settings = ctx_.state<SessionTabsSettings>();
  if (closeLoopPass_ >= settings.closeLoopPasses || controller_->length() > 0 ||
      !ctx_.engine.window()->isVisible()) {
    closeLoopTimer_->stop();
    return;
  }
  ++closeLoopPass_;
  // Only the first pass comes at once; the following ones keep this distance.
  closeLoopTimer_->setInterval(settings.closeLoopIntervalMs);
  closeWindow();
}

void SessionTabsState::updateRemoteCount() {
  if (auto count = RemoteCountState::find(ctx_)) count->set(controller_->length());
}

// Resolves to true when the window may close, with its tabs cleared by then. A single tab goes
// through the audit question, several through the confirmation if that option is on, and an empty
// window closes without either.
QCoro::Task<bool> SessionTabsState::handleWindowCloseButton() {
  std::weak_ptr<SessionTabsState> weak = weak_from_this();
  const int count = controller_->length();
  if (count == 1) {
    const QString key = controller_->state().tabs.front().key;
    auto& audit = ctx_.state<TabCloseAudit>();
    // The audit's task is awaited from a named local: GCC 12 mishandles a task made and awaited in
    // the right operand of &&, and an optimized build resumed this frame as garbage.
    if (audit.closeCancelled) {
      auto cancelled = audit.closeCancelled(key, *controller_);
      if (co_await std::move(cancelled)) co_return false;
    }
    if (!weak.lock()) co_return false;
  }
  // The length is read anew, not taken from `count`: a tab added while the audit dialog was open
  // makes it 2, and then the confirmation below applies.
  if (controller_->length() < 2) {
    clear();
    co_return true;
  }
  if (mainGetLocalBoolOptionSync(ctx_, QStringLiteral("enable-confirm-closing-tabs"))) {
    const bool confirmed = co_await closeConfirmDialog(ctx_);
    // The weak pointer is tested first, because clear() below needs a living object.
    if (!weak.lock() || !confirmed) co_return false;
  }
  clear();
  co_return true;
}

// `key` is a copy, so it stays valid while the dialog is open, even if the tab it came from is
// gone.
QCoro::Task<void> SessionTabsState::closeTab(QString key) {
  std::weak_ptr<SessionTabsState> weak = weak_from_this();
  auto& audit = ctx_.state<TabCloseAudit>();
  if (audit.closeCancelled) {
    auto cancelled = audit.closeCancelled(key, *controller_);
    if (co_await std::move(cancelled)) co_return;
  }
  // The locked pointer keeps the state alive through closeBy(), which calls back into
  // onRemoveId().
  if (auto self = weak.lock()) controller_->closeBy(key);
}

std::shared_ptr<ToolbarState> SessionTabsState::toolbarState(const QString& key) const {
  const auto it = toolbarStates_.find(key);
  return it == toolbarStates_.end() ? nullptr : it->second;
}

// An empty fingerprint leaves the clipboard as it was and only shows a message.
void onCopyFingerprint(WindowContext& ctx, const QString& fingerprint) {
  if (fingerprint.isEmpty()) {
    showToast(ctx, translate(ctx, QStringLiteral("no fingerprints")));
    return;
  }
  QGuiApplication::clipboard()->setText(fingerprint);
  showToast(ctx, fingerprint + QLatin1Char('\n') + translate(ctx, QStringLiteral("Copied")));
}

namespace {

// A button of the tab menu whose label is the translation of `key`.
std::shared_ptr<MenuEntryButton> tabMenuButton(WindowContext& ctx, const QString& key, std::function<void()> onActivate,
                                               bool dismissOnClicked = false,
                                               std::function<void()> dismissCallback = {}) {
  auto entry = std::make_shared<MenuEntryButton>(textLabel(translate(ctx, key)), std::move(onActivate),
                                                 QMargins(8, 0, 5, 0));
  // Entries that call the cancel function themselves leave this false; those that pass true hand
  // the function over as the callback instead.
  entry->dismissOnClicked = dismissOnClicked;
  entry->dismissCallback = std::move(dismissCallback);
  return entry;
}

// "Hide Toolbar", or "Show Toolbar" while the tab's toolbar is hidden; the
// label follows the flag while the menu is open.
LabelBuilder toolbarLabel(WindowContext& ctx, std::shared_ptr<ToolbarState> toolbar) {
  WindowContext* c = &ctx;
  // Weak, so an open menu doesn't keep the toolbar state of a closed tab alive.
  std::weak_ptr<ToolbarState> weak = toolbar;
  return [c, weak](const MenuTextStyle& style) -> QWidget* {
    auto text = [c](bool hidden) {
      return translate(*c, hidden ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"));
    };
    auto toolbar = weak.lock();
    // The cast relies on textLabel() building a QLabel. If the toolbar state is already gone, the
    // text is "Hide Toolbar" and nothing is listened to.
    auto* label = static_cast<QLabel*>(textLabel(text(toolbar && toolbar->hide.value()))(style));
    if (!toolbar) return label;
    QPointer<QLabel> guard(label);
    const auto id = toolbar->hide.listen([guard, text](const bool& hidden) {
      if (guard) guard->setText(text(hidden));
    });
    // Takes the listener off along with the label; otherwise each opening of the menu would leave
    // one more behind.
    QObject::connect(label, &QObject::destroyed, [weak, id] {
      if (auto t = weak.lock()) t->hide.unlisten(id);
    });
    return label;
  };
}

}  // namespace

// The entries depend on the window kind, the number of tabs and what the peer allows, all read
// now. Their actions run later, so they hold copies and weak pointers and look things up again.
// Without a session page the list is empty.
MenuEntries SessionTabsState::tabMenuEntries(const QString& key, std::function<void()> cancelFunc) {
  MenuEntries entries;
  std::weak_ptr<SessionTabsState> weak = weak_from_this();
  auto* session = page(key);
  if (!session) return entries;
  const QUuid sid = session->sessionId();
  WindowContext* ctx = &ctx_;
  if (auto toolbar = toolbarState(key)) {
    std::weak_ptr<ToolbarState> weakToolbar = toolbar;
    auto entry = std::make_shared<MenuEntryButton>(toolbarLabel(ctx_, toolbar),
                                                   [weakToolbar, sid, cancelFunc] {
                                                     if (auto t = weakToolbar.lock())
                                                       [[maybe_unused]] auto flipped = t->switchHide(sid);
                                                     if (cancelFunc) cancelFunc();
                                                   },
                                                   QMargins(8, 0, 5, 0));
    entries.push_back(std::move(entry));
  }
  if (controller_->length() > 1) {
    // The receiver gets one comma-separated text: window id, peer id, session id and kind. Window
    // 3 and peer "a" give "3,a,", then the UUID and ",RemoteDesktop".
    const QString text = QString::number(windowId()) + QLatin1Char(',') + key + QLatin1Char(',') +
                         sid.toString(QUuid::WithoutBraces) +
                         (isCamera() ? QStringLiteral(",ViewCamera") : QStringLiteral(",RemoteDesktop"));
    entries.push_back(tabMenuButton(ctx_, QStringLiteral("Move tab to new window"), [ctx, weak, text, cancelFunc] {
      if (!weak.lock()) return;
      [[maybe_unused]] auto sent =
          corvalisWinManager(*ctx).call(WindowType::Main, QStringLiteral("move_tab_to_new_window"), text);
      if (cancelFunc) cancelFunc();
    }));
  }
  if (!isCamera()) {
    const FfiModel& model = session->ffi().ffiModel();
    const auto& pi = model.peerInfo();
    const auto& permissions = model.permissions();
    // A permission the peer hasn't mentioned counts as granted; only an explicit false takes the
    // entry away.
    auto granted = [&](const char* name) {
      const auto it = permissions.find(QString::fromLatin1(name));
      return it == permissions.end() || it->second;
    };
    static const QStringList kRestartable{QStringLiteral("Linux"), QStringLiteral("Windows"), QStringLiteral("Mac OS")};
    if (granted("restart") && kRestartable.contains(pi.platform)) {
      // Copied out of the peer info, which belongs to the page and may be gone when the entry is
      // clicked.
      const RestartPeerFacts facts{pi.username, pi.hostname};
      entries.push_back(tabMenuButton(
          ctx_, QStringLiteral("Restart remote device"),
          [this, weak, facts, key, sid] {
            // Locked before page() is called, as that uses `this`. The page is looked up again
            // because the tab may have closed while the menu was open.
            auto self = weak.lock();
            auto* target = self ? page(key) : nullptr;
            if (!target) return;
            [[maybe_unused]] auto shown = showRestartRemoteDevice(facts, key, sid, sessionDialogs(target->ffi()));
          },
          true, cancelFunc));
    }
    if (granted("keyboard") && !model.viewOnly) {
      entries.push_back(RemoteMenuEntry::insertLock(ctx_, sid, cancelFunc));
      // Inside the keyboard test on purpose: this entry needs the keyboard permission and no
      // view-only mode as well as a Linux peer or the SAS flag.
      if (pi.platform == QLatin1String("Linux") || pi.sasEnabled) {
        entries.push_back(RemoteMenuEntry::insertCtrlAltDel(ctx_, sid, cancelFunc));
      }
    }
  }
  entries.push_back(std::make_shared<MenuEntryDivider>());
  entries.push_back(tabMenuButton(
      ctx_, QStringLiteral("Copy Fingerprint"),
      [ctx, key] {
        // Read on the click, so a fingerprint that arrived after the menu opened is used.
        QString fingerprint;
        if (auto fp = FingerprintState::find(*ctx, key)) fingerprint = fp->value();
        onCopyFingerprint(*ctx, fingerprint);
      },
      true, cancelFunc));
  entries.push_back(tabMenuButton(ctx_, QStringLiteral("Close"), [weak, key, cancelFunc] {
    auto self = weak.lock();
    if (!self) return;
    [[maybe_unused]] auto closing = [](std::weak_ptr<SessionTabsState> weak, QString key,
                                       std::function<void()> cancelFunc) -> QCoro::Task<void> {
      auto self = weak.lock();
      if (!self) co_return;
      auto& audit = self->ctx_.state<TabCloseAudit>();
      // The dialog holds on to the controller but not to the state: the strong pointer is released
      // before the wait, so the state can go while the question is open.
      auto controller = self->controller_;
      self.reset();
      if (audit.closeCancelled) {
        auto cancelled = audit.closeCancelled(key, *controller);
        if (co_await std::move(cancelled)) co_return;
      }
      // If the state went meanwhile, nothing is closed. `cancelFunc` runs only after a closing
      // that went ahead; when the user calls it off, it isn't called from here.
      if (!weak.lock()) co_return;
      controller->closeBy(key);
      if (cancelFunc) cancelFunc();
    }(weak, key, cancelFunc);
  }));
  return entries;
}

PopupMenu* SessionTabsState::_tabMenuBuilder(const QString& key, std::function<void()> cancelFunc) {
  MenuConfig config;
  config.height = 20;
  config.dividerHeight = 12;
  // The entries take copies of `cancelFunc`; the move into the popup has to come after this line.
  auto items = buildMenuEntries(tabMenuEntries(key, cancelFunc), ctx_, config);
  return new PopupMenu(std::move(items), std::move(cancelFunc));
}

// Returns the function that showRightMenu() gives, or an empty one if no menu was opened, so
// callers have to test it before a call.
std::function<void()> SessionTabsState::openTabMenu(const QString& key, const QPoint& globalPos) {
  auto* session = page(key);
  // The menu needs what the peer reported about itself.
  if (!session || !session->ffi().ffiModel().peerInfo().infoReceived.value()) return {};
  std::weak_ptr<SessionTabsState> weak = weak_from_this();
  return showRightMenu(
      ctx_,
      [weak, key](std::function<void()> close) -> QWidget* {
        auto self = weak.lock();
        return self ? self->_tabMenuBuilder(key, std::move(close)) : nullptr;
      },
      globalPos);
}

// The menu callback is weak because the tab widget belongs to the frame and may outlast the state.
QWidget* SessionTabsState::buildTab(const QString& key, QWidget* icon, QWidget* label) {
  std::weak_ptr<SessionTabsState> weak = weak_from_this();
  auto menu = [weak, key](QPoint global) {
    if (auto self = weak.lock()) self->openTabMenu(key, global);
  };
  return new SessionTabContent(ctx_, key, icon, label, std::move(menu));
}

// ---- views ------------------------------------------------------------------------------------------

namespace {

// The window's border around the tab frame: the theme's border colour, as
// wide as the window state says (none in full screen), so that the image area
// lies where the canvas model's edges put it.
class WindowBorderBox : public QWidget {
 public:
  WindowBorderBox(WindowContext& ctx, QWidget* child) {
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(0);
    layout_->addWidget(child);
    StateGlobal& state = stateGlobal(ctx);
    setWidth(state.windowBorderWidth());
    // The margins follow the window state, for example when full screen takes the border away.
    connect(&state, &StateGlobal::windowBorderWidthChanged, this, [this](double width) { setWidth(width); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QMargins m = layout_->contentsMargins();
    if (m.isNull()) return;
    QPainter painter(this);
    // Fills only the ring between the edge and the child: at 100 by 50 with a width of 2, the
    // inner 96 by 46 are left out.
    const QRegion border = QRegion(rect()).subtracted(QRegion(rect().marginsRemoved(m)));
    for (const QRect& part : border) painter.fillRect(part, MyTheme::color(*this).windowBorder);
  }

 private:
  void setWidth(double width) {
    // Layout margins are whole pixels, so the width is rounded: 1.5 becomes 2.
    const int w = static_cast<int>(std::lround(width));
    layout_->setContentsMargins(w, w, w, w);
    update();
  }

  QVBoxLayout* layout_ = nullptr;
};

// Builds the tab frame that both page kinds share and lays it out in `page`. Its callbacks hold
// the state weakly, so the widgets don't prolong its life.
DesktopTab* buildFrame(WindowContext& ctx, const std::shared_ptr<SessionTabsState>& state, QWidget* page,
                       bool withHint) {
  DesktopTab::Params params;
  std::weak_ptr<SessionTabsState> weak = state;
  params.onWindowCloseButton = [weak]() -> QCoro::Task<bool> {
    auto self = weak.lock();
    // With the state gone there is nobody left to ask, so the window may close.
    if (!self) co_return true;
    co_return co_await self->handleWindowCloseButton();
  };
  auto* tail = new QWidget;
  auto* row = new QHBoxLayout(tail);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (withHint) row->addWidget(new RelativeMouseModeHint(ctx, state->controller()));
  row->addWidget(addButton(ctx));
  params.tail = tail;
  params.selectedBorderColor = QColor::fromRgba(kSessionTabAccent);
  params.labelGetter = [&ctx](const QString& label) { return tablabelGetter(ctx, label); };
  params.tabBuilder = [weak](const QString& key, QWidget* icon, QWidget* label) -> QWidget* {
    auto self = weak.lock();
    // The tab bar gets a widget in any case; an empty one stands in once the state is gone.
    return self ? self->buildTab(key, icon, label) : new QWidget;
  };
  auto* frame = new DesktopTab(ctx, state->controller(), std::move(params));
  QObject::connect(frame, &DesktopTab::sessionWindowClosed, frame, [&ctx] { hideSessionWindow(ctx); });
  state->setFrame(frame);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new WindowBorderBox(ctx, frame));
  return frame;
}

}  // namespace

ConnectionTabPage::ConnectionTabPage(WindowContext& ctx, std::shared_ptr<SessionTabsState> state, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ConnectionTabPage"));
  frame_ = buildFrame(ctx, state, this, true);
}

ViewCameraTabPage::ViewCameraTabPage(WindowContext& ctx, std::shared_ptr<SessionTabsState> state, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ViewCameraTabPage"));
  // Without the relative-mouse hint, which is shown only for remote-desktop pages.
  frame_ = buildFrame(ctx, state, this, false);
}

namespace {
QWidget* makeScreen(WindowContext& ctx, bool camera) {
  if (auto b = bind(ctx)) (void)(*b)->mainInitInputSource();
  stateGlobal(ctx).getInputSource(true);
  auto state = sessionTabsState(ctx);
  // installSessionTabs() has to run before the screen is made; otherwise an empty widget takes its
  // place.
  if (!state) return new QWidget;
  QWidget* page = camera ? static_cast<QWidget*>(new ViewCameraTabPage(ctx, state))
                         : static_cast<QWidget*>(new ConnectionTabPage(ctx, state));
  // Replaces the object name that the page's constructor has set, so a search by name has to use
  // this one.
  page->setObjectName(camera ? QStringLiteral("DesktopViewCameraScreen") : QStringLiteral("DesktopRemoteScreen"));
  return page;
}
}  // namespace

QWidget* makeDesktopRemoteScreen(WindowContext& ctx) { return makeScreen(ctx, false); }
QWidget* makeDesktopViewCameraScreen(WindowContext& ctx) { return makeScreen(ctx, true); }

RelativeMouseModeHint::RelativeMouseModeHint(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller,
                                             QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller) {
  setObjectName(QStringLiteral("RelativeMouseModeHint"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(4);
  auto* icon = new MouseIcon;
  icon->setObjectName(QStringLiteral("relativeMouseIcon"));
  row->addWidget(icon);
  auto* text = plainLabel(translate(ctx, QStringLiteral("rel-mouse-exit-{Cmd+G}-tip")));
  QFont f = text->font();
  f.setPixelSize(11);
  text->setFont(f);
  text->setStyleSheet(QStringLiteral("color: rgb(245,124,0);"));
  row->addWidget(text);
  // The selector by name keeps border and background off the icon and the text inside.
  setStyleSheet(QStringLiteral("#RelativeMouseModeHint { background: rgba(255,152,0,51); border: 1px solid "
                               "rgba(255,152,0,128); border-radius: 4px; margin-right: 8px; }"));
  // A subclass of QWidget paints its style sheet background only with this attribute.
  setAttribute(Qt::WA_StyledBackground);
  // Visibility hangs on two things, the selected tab and the mode of its peer, so a change in
  // either calls refresh().
  connect(controller.get(), &DesktopTabController::changed, this, &RelativeMouseModeHint::refresh);
  connect(&stateGlobal(ctx), &StateGlobal::relativeMouseModeStateChanged, this, &RelativeMouseModeHint::refresh);
  refresh();
}

// Shown only while the selected tab is a remote-desktop page whose peer has the mode switched on.
// No controller, no selection or no entry in the map hides it.
void RelativeMouseModeHint::refresh() {
  auto controller = controller_.lock();
  bool shown = false;
  if (controller) {
    if (const auto key = controller->selectedKey()) {
      const bool remote = qobject_cast<RemotePage*>(controller->widget(*key)) != nullptr;
      const auto& map = stateGlobal(ctx_).relativeMouseModeState();
      const auto it = map.find(*key);
      shown = remote && it != map.end() && it->second;
    }
  }
  setVisible(shown);
}

}  // namespace ui
