/*
 * Opens, restores and closes the terminal tabs of one window, each named by a key that joins the
 * peer ID and the terminal number. Every way to open a tab ends in addTab, which selects a tab
 * that exists instead of building a second one. Closing one tab runs in a fixed order: the audit
 * question, then the terminal's own close, then the removal of the page. These steps are
 * coroutines during which the state can go, so they hold it weakly and lock it again before they
 * touch it. The page at the end only draws the strip and feeds the window's key presses to the
 * state.
 */
#include "desktop/terminal/terminal_tab_page.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <coroutine>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/shared_state.h"
#include "base/shell_requests.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "desktop/terminal/terminal_page.h"
#include "desktop/terminal/terminal_tab_page_internal.h"
#include "engine/engine.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/terminal_clipboard_writer.h"
#include "models/terminal_model.h"
#include "shell/open_connection.h"
#include "shell/window_placement.h"
#include "widgets/dialog/audit_note_dialogs.h"
#include "widgets/menu_entries.h"
#include "widgets/msg_box.h"
#include "widgets/popup_menu.h"

namespace ui {

namespace {

// Several terminals closing together: done when all are, or when the limit passed first.
struct BatchWait {
  // Cleanups still running; the one that brings it to zero ends the wait.
  int pending = 0;
  bool done = false;
  bool timedOut = false;
  std::coroutine_handle<> waiter;
  // Only the first call counts. With three terminals of which two closed in time, the limit calls
  // finish(true) and resumes the waiter; the third later calls finish(false), which returns at
  // once and leaves timedOut true.
  void finish(bool byTimeout) {
    if (done) return;
    done = true;
    timedOut = byTimeout;
    // The handle is taken out before the resume, so it can't be resumed a second time. It is empty
    // when everything ended before anyone waited.
    if (waiter) std::exchange(waiter, nullptr).resume();
  }
};

// Holds a share of the wait, so the counters last as long as the coroutine that waits on them. A
// wait that is already done doesn't suspend, and the result tells whether the limit ended it.
struct BatchAwaiter {
  std::shared_ptr<BatchWait> wait;
  bool await_ready() const { return wait->done; }
  void await_suspend(std::coroutine_handle<> h) { wait->waiter = h; }
  bool await_resume() const { return wait->timedOut; }
};

// The peer part of a tab key, when the key has one.
std::optional<QString> peerOfKey(const QString& key) {
  // The last underscore splits the key, so a peer ID may contain underscores itself: "a_b_3" gives
  // "a_b". Position 0 would mean an empty peer and is refused like a key without an underscore.
  // The number behind it isn't checked here.
  const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
  if (at <= 0) return std::nullopt;
  return key.left(at);
}

}  // namespace

QString terminalLocalOption(WindowContext& ctx, const QString& key) {
  return mainGetLocalOptionText(ctx, key);
}

// ---- the window's tabs --------------------------------------------------------------------------

std::shared_ptr<TerminalTabsState> terminalTabsState(WindowContext& ctx) {
  return findSessionTabs<TerminalTabsState>(ctx);
}

std::shared_ptr<TerminalTabsState> installTerminalTabs(WindowContext& ctx) {
  auto state = std::make_shared<TerminalTabsState>(ctx);
  fileSessionTabs(ctx, state);
  // The callbacks below stay registered in the context, so a weak pointer keeps them from
  // prolonging the state's life.
  std::weak_ptr<TerminalTabsState> weak = state;
  // A closing from a message box or a cancelled "Connecting..." ends the whole window.
  setConnectionCloser(ctx, [weak](std::optional<QString>) {
    // The task object is dropped at once, yet the coroutine runs on to its end by itself. The same
    // pattern serves wherever a plain callback starts a close.
    if (auto self = weak.lock()) [[maybe_unused]] auto closing = self->closeWindowFromConnection();
  });
  // An answer of true means the user kept the tab. The lambda captures nothing and takes the key
  // by value, so its coroutine depends on no closure after it suspends.
  ctx.state<TabCloseAudit>().closeCancelled = [](QString key, DesktopTabController& controller) -> QCoro::Task<bool> {
    std::shared_ptr<FFI> ffi;
    // Sharing the session keeps it alive while the question is open, even if the page goes. A key
    // without a terminal page leaves it null, and the close then goes on without a question.
    if (auto* page = qobject_cast<TerminalPage*>(controller.widget(key))) ffi = page->ffi();
    if (!ffi) co_return false;
    co_return co_await showConnEndAuditDialogCloseCanceled(*ffi);
  };
  return state;
}

// The controller's callbacks capture the bare object, which is valid only because the destructor
// resets them.
TerminalTabsState::TerminalTabsState(WindowContext& ctx) : SessionTabsBase(ctx) {
  makeController(DesktopTabType::terminal);
  controller_->onSelected = [this](const QString& key) { showTabInTitle(key); };
  controller_->onRemoved = [this](int, const QString& key) {
    closeClipboardNoticeForTab(key);
    // The weak pointer is made when a tab is removed, not in the constructor, where no shared
    // owner exists yet and it would be empty.
    closeWindowOnceEmpty(weak_from_this());
  };
  controller_->onCloseWindow = [this] { [[maybe_unused]] auto closing = closeWindowFromConnection(); };
}

// The controller is shared and can outlive this object, so its callbacks are cut before anything
// else is taken down.
TerminalTabsState::~TerminalTabsState() {
  controller_->onSelected = nullptr;
  controller_->onRemoved = nullptr;
  controller_->onCloseWindow = nullptr;
  coordinator_.clear();
  // The closer is emptied before it is called, so code that it triggers finds no notice left to
  // close.
  if (auto close = std::exchange(noticeClose_, nullptr)) close();
}

QString TerminalTabsState::tabKey(const QString& peerId, int terminalId) {
  return peerId + QLatin1Char('_') + QString::number(terminalId);
}

// Reverses tabKey: "a_b_3" gives "a_b" and 3. "_3" has no peer and "a_" has no number, so both
// give none.
std::optional<std::pair<QString, int>> TerminalTabsState::parseTabKey(const QString& key) {
  const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
  if (at <= 0) {
    debug_print(QStringLiteral("[TerminalTabPage] Invalid tabKey format: ") + key);
    return std::nullopt;
  }
  bool ok = false;
  const int id = key.mid(at + 1).toInt(&ok);
  if (!ok) {
    debug_print(QStringLiteral("[TerminalTabPage] Invalid terminalId in tabKey: ") + key);
    return std::nullopt;
  }
  return std::pair{key.left(at), id};
}

TerminalPage* TerminalTabsState::page(const QString& key) const {
  return qobject_cast<TerminalPage*>(controller_->widget(key));
}

// With the next id at 4, a request for 7 returns 7 and moves the next id to 8, while a request for
// 2 returns 2 and leaves it at 4. An id in use isn't refused here; addTab deals with that.
int TerminalTabsState::takeTerminalId(std::optional<int> requested) {
  if (requested) {
    if (*requested >= nextTerminalId_) nextTerminalId_ = *requested + 1;
    return *requested;
  }
  return nextTerminalId_++;
}

void TerminalTabsState::openFirstSession(const nlohmann::json& windowArgs) {
  // Comes before the parsing, so it is also in place for a window whose arguments are refused.
  armSessionTabsTeardown(ctx_, weak_from_this());
  auto args = SessionWindowArgs::parse(WindowType::Terminal, windowArgs);
  if (!args) {
    debug_print(QStringLiteral("terminal window without a session: ") + args.error());
    return;
  }
  const int id = takeTerminalId(args->terminalId);
  addTab({.peerId = args->id,
          .password = args->password,
          .loginMethod = args->loginMethod,
          .isSharedPassword = args->isSharedPassword,
          .forceRelay = args->forceRelay,
          .connToken = args->connToken},
         id);
}

TabInfo TerminalTabsState::createTerminalTab(const TerminalConnectionArgs& connection, int terminalId) {
  const QString key = tabKey(connection.peerId, terminalId);
  QString alias;
  // Without a bound core or a stored alias the title falls back to the peer ID. An alias "box" and
  // terminal 2 read "box #2".
  if (auto b = bind(ctx_)) {
    alias = (*b)->mainGetPeerOptionSync(connection.peerId, QStringLiteral("alias")).value_or(QString());
  }
  TabInfo tab = makeSessionTab(
      key, (alias.isEmpty() ? connection.peerId : alias) + QStringLiteral(" #") + QString::number(terminalId),
      TabIcon::Shape::terminal);
  // The tab and its page are held through the controller, which the state owns a share of. A
  // strong pointer in their callbacks would close a cycle and keep the state alive.
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  tab.onClose = [weak, key] {
    if (auto self = weak.lock()) [[maybe_unused]] auto closing = self->closeTab(key);
  };
  const TerminalClipboardSource source{connection.peerId, key, terminalId};
  TerminalPageArgs args;
  args.connection = connection;
  args.terminalId = terminalId;
  args.tabKey = key;
  // Without a way to ask, a write that needs the user is refused by the emulator itself.
  if (canHandleClipboardWriteRequest()) {
    args.onWriteBlocked = [weak, source](const QString& text) {
      if (auto self = weak.lock()) self->handleClipboardWriteBlocked(source, text);
    };
  }
  args.onWriteSucceeded = [weak, source](const QString&) {
    if (auto self = weak.lock()) self->handleClipboardWriteSucceeded(source);
  };
  auto* page = new TerminalPage(ctx_, controller_, std::move(args));
  page->setObjectName(key);
  tab.page = page;
  return tab;
}

// The peer's first tab lends its connection arguments to the new one, so the caller needs only the
// peer ID. Without such a tab nothing opens.
void TerminalTabsState::addNewTerminal(const QString& peerId, std::optional<int> terminalId) {
  TerminalPage* seed = nullptr;
  for (const auto& tab : controller_->state().tabs) {
    if (peerOfKey(tab.key) != peerId) continue;
    seed = qobject_cast<TerminalPage*>(tab.page.data());
    break;
  }
  if (!seed) return;
  // Taken only once a seed is found, so a failed attempt uses up no number.
  const int id = takeTerminalId(terminalId);
  addTab(seed->connectionArgs(), id);
}

void TerminalTabsState::addTab(const TerminalConnectionArgs& connection, int terminalId) {
  // A second page of the same terminal would take over its registration and drop it when it
  // goes: a tab that exists is only selected.
  if (controller_->jumpToByKey(tabKey(connection.peerId, terminalId))) return;
  controller_->add(createTerminalTab(connection, terminalId));
}

void TerminalTabsState::addNewTerminalForCurrentPeer() {
  const auto key = controller_->selectedKey();
  if (!key) return;
  if (auto parsed = parseTabKey(*key)) addNewTerminal(parsed->first);
}

// The arguments come by value because the coroutine still needs them after the window was raised.
QCoro::Task<void> TerminalTabsState::addSession(SessionWindowArgs args) {
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  co_await windowOnTop(ctx_, windowId());
  auto self = weak.lock();
  if (!self) co_return;
  // The number is drawn after the wait, so it follows any that were handed out meanwhile.
  const int id = takeTerminalId(args.terminalId);
  addTab({.peerId = args.id,
          .password = args.password,
          .loginMethod = args.loginMethod,
          .isSharedPassword = args.isSharedPassword,
          .forceRelay = args.forceRelay,
          .connToken = args.connToken},
         id);
}

// Only the selected tab counts: a peer whose tab is in the background gives false and the window
// isn't raised. Nothing of the object is touched after the wait, so it needs no weak pointer.
QCoro::Task<bool> TerminalTabsState::activeSession(QString peerId) {
  const auto key = controller_->selectedKey();
  if (controller_->length() == 0 || !key || peerOfKey(*key) != peerId) co_return false;
  co_await windowOnTop(ctx_, windowId());
  co_return true;
}

void TerminalTabsState::clear() {
  // A notice can still be shown when no tab is left, and is then reason enough to run the close.
  if (controller_->length() == 0 && !noticeClose_) return;
  [[maybe_unused]] auto closing = closeAllTabs();
}

// Splits keys as parseTabKey does, but skips those of another form without logging them.
std::vector<int> TerminalTabsState::terminalIdsOf(const QString& peerId) const {
  std::vector<int> ids;
  for (const auto& tab : controller_->state().tabs) {
    const qsizetype at = tab.key.lastIndexOf(QLatin1Char('_'));
    if (at <= 0 || tab.key.left(at) != peerId) continue;
    bool ok = false;
    const int id = tab.key.mid(at + 1).toInt(&ok);
    if (ok) ids.push_back(id);
  }
  return ids;
}

// With terminal 1 open and 3, 1, 2, 3 asked for, the sorted list is 1, 2, 3, 3 and only 2 and 3
// are opened, in that order.
void TerminalTabsState::restoreTerminalSessions(const QString& peerIdIn, const std::vector<int>& terminalIds) {
  std::vector<int> ids = terminalIds;
  std::sort(ids.begin(), ids.end());
  QString peerId = peerIdIn;
  // An empty peer ID stands for the peer of the selected tab.
  if (peerId.isEmpty()) {
    const auto& state = controller_->state();
    if (state.tabs.empty() || state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) {
      debug_print(QStringLiteral("[TerminalTabPage] Skip restore: no selected tab"));
      return;
    }
    auto parsed = parseTabKey(state.tabs[state.selected].key);
    if (!parsed) return;
    peerId = parsed->first;
  }
  std::vector<int> existing = terminalIdsOf(peerId);
  // addNewTerminal copies the connection from a tab of the peer, so without one every id would be
  // lost silently.
  if (existing.empty()) {
    debug_print(QStringLiteral("[TerminalTabPage] Skip restore: no seed tab for peer ") + peerId);
    return;
  }
  std::vector<int> pending;
  for (int id : ids) {
    if (std::find(existing.begin(), existing.end(), id) != existing.end()) continue;
    // Also recorded as existing, which drops a second mention of the same id in the list.
    existing.push_back(id);
    pending.push_back(id);
  }
  restoreNext(peerId, std::move(pending));
}

// Opens one tab now and leaves the rest to a timer: ids 2, 3 and 5 open at about 0, 300 and 600
// ms. If the peer's last tab is closed in between, addNewTerminal finds no seed and the remaining
// ids open nothing.
void TerminalTabsState::restoreNext(QString peerId, std::vector<int> pending) {
  if (pending.empty()) return;
  const int id = pending.front();
  pending.erase(pending.begin());
  addNewTerminal(peerId, id);
  if (pending.empty()) return;
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  uiClock(ctx_).singleShot(controller_.get(), kRestoreSpacing, [weak, peerId, pending] {
    if (auto self = weak.lock()) self->restoreNext(peerId, pending);
  });
}

QCoro::Task<void> TerminalTabsState::closeTab(QString key) {
  // The close can wait long on the question or the terminal; a second request for the same tab
  // meanwhile is ignored.
  if (closingTabKeys_.contains(key)) co_return;
  closingTabKeys_.insert(key);
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  // The audit callback gets the controller by reference, so this share keeps it alive until the
  // answer comes.
  std::shared_ptr<DesktopTabController> controller = controller_;
  std::optional<int> peerTabCount;
  // Counted before the first wait and with this tab included, so 1 means the peer's last tab.
  if (auto parsed = parseTabKey(key)) peerTabCount = static_cast<int>(terminalIdsOf(parsed->first).size());
  bool cancelled = false;
  if (const auto* audit = ctx_.lookup<TabCloseAudit>(); audit && audit->closeCancelled) {
    auto asked = audit->closeCancelled(key, *controller);
    cancelled = co_await std::move(asked);
  }
  auto self = weak.lock();
  if (!self) co_return;
  if (!cancelled) {
    // Comes before closeBy, because the terminal's model is looked up by its id and must still be
    // registered.
    auto cleanup = closeTerminalSessionIfNeeded(key, peerTabCount, false);
    co_await std::move(cleanup);
    self = weak.lock();
    if (!self) co_return;
    controller_->closeBy(key);
  }
  // Reached after a cancelled close too; otherwise the tab could not be closed later.
  closingTabKeys_.remove(key);
}

// Decides whether the remote terminal ends with its tab. Without the persistent option it is
// closed in every case. With it, closing one of a peer's three tabs still closes that terminal,
// while closing the last tab or the window leaves it running.
QCoro::Task<void> TerminalTabsState::closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount,
                                                                  bool persistAll) {
  // A single tab that was still waiting on its question when the window began to close is treated
  // as part of the window's close.
  if (closingAll_) persistAll = true;
  auto parsed = parseTabKey(key);
  if (!parsed) co_return;
  const auto [peerId, terminalId] = *parsed;
  std::shared_ptr<FFI> ffi = TerminalConnectionManager::getExistingConnection(ctx_, peerId);
  if (!ffi) co_return;
  const bool persistent = ffi->ffiModel().toggleOption(QStringLiteral("terminal-persistent"));
  if (persistent) {
    // Closing the window or the peer's last tab leaves the terminals running for a later restore.
    if (persistAll) co_return;
    // A caller that knows the count from before its waits passes it; otherwise the tabs are
    // counted now.
    const int count = peerTabCount.value_or(static_cast<int>(terminalIdsOf(peerId).size()));
    if (count <= 1) co_return;
  }
  const auto& models = ffi->terminalModels();
  auto it = models.find(terminalId);
  if (it == models.end()) co_return;
  // A share of its own keeps the model alive through the wait, since a batch close removes the
  // tabs meanwhile.
  std::shared_ptr<TerminalModel> model = it->second;
  auto closing = model->closeTerminal();
  co_await std::move(closing);
}

QCoro::Task<void> TerminalTabsState::closeAllTabs() {
  closingAll_ = true;
  QStringList keys = remoteList();
  dropClipboardNotice();
  // The pages go only after their sessions were looked at: the models close on their own.
  std::vector<QPointer<QWidget>> pages;
  for (const auto& tab : controller_->state().tabs) pages.push_back(tab.page);
  auto wait = std::make_shared<BatchWait>();
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  // The lambda captures nothing and gets all it needs as parameters, which live in the coroutine's
  // own frame. Captures would be gone once the lambda is.
  auto cleanup = [](std::weak_ptr<TerminalTabsState> weak, QString key,
                    std::shared_ptr<BatchWait> wait) -> QCoro::Task<void> {
    if (auto self = weak.lock()) {
      auto closing = self->closeTerminalSessionIfNeeded(key, std::nullopt, true);
      // The strong pointer is released before the wait, so a slow terminal doesn't keep the whole
      // state alive.
      self.reset();
      co_await std::move(closing);
    }
    // Counts down even when the state was gone, or the waiter would sit until the limit.
    if (--wait->pending == 0) wait->finish(false);
  };
  std::vector<QString> started;
  for (const QString& key : keys) {
    // Tabs that closeTab is already closing are left to it, so their terminals aren't closed
    // twice.
    if (!closingTabKeys_.contains(key)) started.push_back(key);
  }
  // Set to the full number before the first start, since a cleanup with nothing to wait for counts
  // down within the call. Counting up along the way could reach zero too early.
  wait->pending = static_cast<int>(started.size());
  // Each cleanup looks the tab's model up before the tabs go.
  for (const QString& key : started) [[maybe_unused]] auto running = cleanup(weak, key, wait);
  controller_->clear();
  // Cleanups that all ended without suspending leave nothing pending, and no timer is made.
  if (wait->pending > 0 && !wait->done) {
    // The timer is made for the controller and can go along with it, so it is checked again after
    // the wait.
    QPointer<UiTimer> timer = uiClock(ctx_).createTimer(controller_.get());
    // At the limit only the waiting ends; cleanups still under way go on by themselves.
    timer->setCallback([wait] { wait->finish(true); });
    timer->start(kBatchCloseLimit, false);
    // A named awaiter: the compiler here destroys a temporary inside co_await twice.
    BatchAwaiter awaiter{wait};
    const bool timedOut = co_await awaiter;
    if (timer) timer->deleteLater();
    if (timedOut) debug_print(QStringLiteral("[TerminalTabPage] Session cleanup timed out for batch close"));
  }
}

QCoro::Task<void> TerminalTabsState::closeWindowFromConnection() {
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  auto closing = closeAllTabs();
  co_await std::move(closing);
  auto self = weak.lock();
  if (!self) co_return;
  // Comes only after the terminals were closed or the limit passed, so a slow peer delays the
  // window by at most the batch limit.
  closeWindow();
}

// A single tab gets the audit question and no confirmation. Two or more get the confirmation, if
// the option asks for it, and no audit question. A window without tabs closes unasked.
QCoro::Task<bool> TerminalTabsState::handleWindowCloseButton() {
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  std::shared_ptr<DesktopTabController> controller = controller_;
  const int count = controller->length();
  if (count == 1) {
    if (const auto* audit = ctx_.lookup<TabCloseAudit>(); audit && audit->closeCancelled) {
      auto asked = audit->closeCancelled(controller->state().tabs.front().key, *controller);
      if (co_await std::move(asked)) co_return false;
    }
  }
  // Only a check that the state survived the question; no strong pointer is kept, and the next
  // call starts on the object at once.
  if (!weak.lock()) co_return false;
  if (count < 2) {
    auto closing = closeAllTabs();
    co_await std::move(closing);
    co_return true;
  }
  bool close = true;
  if (option2bool(QStringLiteral("enable-confirm-closing-tabs"),
                  terminalLocalOption(ctx_, QStringLiteral("enable-confirm-closing-tabs")))) {
    auto asked = closeConfirmDialog(ctx_);
    close = co_await std::move(asked);
  }
  // Checked again because the dialog can stay open for long; with the state gone there are no tabs
  // left for it to close, and the answer is still returned.
  if (close && weak.lock()) {
    auto closing = closeAllTabs();
    co_await std::move(closing);
  }
  co_return close;
}

// True swallows the key, false lets it go on to the focused widget. Shortcuts that have nothing to
// act on therefore differ below in what they return.
bool TerminalTabsState::handleKeyEvent(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress) return false;
  const Qt::KeyboardModifiers mods = event.modifiers();
  // Qt names the Command key Control on macOS; elsewhere the Meta key stands in for it.
#ifdef Q_OS_MACOS
  const bool command = mods.testFlag(Qt::ControlModifier);
#else
  const bool command = mods.testFlag(Qt::MetaModifier);
#endif
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  const int key = event.key();
  const auto& state = controller_->state();
  if (command && !shift && key == Qt::Key_T) {
    addNewTerminalForCurrentPeer();
    return true;
  }
  if (command && !shift && key == Qt::Key_W) {
    // With a single tab the key isn't used here and goes on to whoever else handles it.
    if (controller_->length() <= 1) return false;
    if (auto selected = controller_->selectedKey()) [[maybe_unused]] auto closing = closeTab(*selected);
    return true;
  }
  if (mods.testFlag(Qt::AltModifier) && key == Qt::Key_Left) {
    // At the first tab nothing moves, but the key is still used up, so the terminal never receives
    // it. The right arrow does the same at the last tab.
    if (state.selected > 0) controller_->jumpTo(state.selected - 1);
    return true;
  }
  if (mods.testFlag(Qt::AltModifier) && key == Qt::Key_Right) {
    if (state.selected + 1 < controller_->length()) controller_->jumpTo(state.selected + 1);
    return true;
  }
  if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
    // Digits count from 1 and tabs from 0: 3 selects index 2. With only two tabs open the key is
    // passed on.
    const int index = key - Qt::Key_1;
    if (index >= controller_->length()) return false;
    controller_->jumpTo(index);
    return true;
  }
  return false;
}

// Acts on the peer of the clicked tab, which need not be the selected one. The entries keep the
// peer ID rather than the tab, so they don't depend on that tab staying open.
void TerminalTabsState::openTabMenu(const QString& key, const QPoint& globalPos) {
  auto parsed = parseTabKey(key);
  if (!parsed) return;
  const QString peerId = parsed->first;
  std::weak_ptr<TerminalTabsState> weak = weak_from_this();
  WindowContext* ctx = &ctx_;
  showRightMenu(
      ctx_,
      [weak, ctx, peerId](std::function<void()> close) -> QWidget* {
        if (!weak.lock()) return nullptr;
        MenuEntries entries;
        auto newTab = std::make_shared<MenuEntryButton>(
            textLabel(translate(*ctx, QStringLiteral("New tab"))),
            [weak, peerId, close] {
              if (auto self = weak.lock()) self->addNewTerminal(peerId);
              if (close) close();
            },
            QMargins(8, 0, 5, 0));
        entries.push_back(newTab);
        entries.push_back(std::make_shared<MenuEntryDivider>());
        // The peer's terminal session, looked up when the switch is read or flipped.
        auto sessionOf = [ctx, peerId]() -> std::shared_ptr<FFI> {
          return sharedStates(*ctx).find<FFI>(TerminalConnectionManager::registryTag(peerId));
        };
        auto keep = MenuEntrySwitch::create(
            SwitchType::scheckbox, translate(*ctx, QStringLiteral("Keep terminal sessions on disconnect")),
            [sessionOf]() -> QCoro::Task<bool> {
              // A peer without a session reads as off, and flipping the switch then does nothing.
              auto session = sessionOf();
              co_return session && session->ffiModel().toggleOption(QStringLiteral("terminal-persistent"));
            },
            [sessionOf](bool) -> QCoro::Task<void> {
              auto session = sessionOf();
              if (!session) co_return;
              // The switch's new value is ignored and the stored option is flipped instead. The
              // local pointer keeps the session alive until that is done.
              co_await session->ffiModel().flipToggleOption(QStringLiteral("terminal-persistent"));
            });
        entries.push_back(keep);
        MenuConfig config;
        config.height = 24;
        config.dividerHeight = 12;
        return new PopupMenu(buildMenuEntries(entries, *ctx, config), std::move(close));
      },
      globalPos);
}

// ---- the tab page -------------------------------------------------------------------------------

TerminalTabPage::TerminalTabPage(WindowContext& ctx, std::shared_ptr<TerminalTabsState> state, QWidget* parent)
    : QWidget(parent), ctx_(ctx), state_(state) {
  setObjectName(QStringLiteral("TerminalTabPage"));
  DesktopTab::Params params;
  // The page is only a view of the state, so its callbacks do nothing, or let the window close,
  // once the state is gone.
  std::weak_ptr<TerminalTabsState> weak = state;
  params.onWindowCloseButton = [weak]() -> QCoro::Task<bool> {
    auto self = weak.lock();
    if (!self) co_return true;
    auto asked = self->handleWindowCloseButton();
    // Released before the wait, so an open question doesn't keep the state alive;
    // handleWindowCloseButton checks for that itself.
    self.reset();
    co_return co_await std::move(asked);
  };
  auto* add = new ActionIcon(
      ctx, QStringLiteral("New tab"),
      [](QPainter& p, const QRectF& box, const QColor& color) {
        // Draws a plus from two strokes through the centre: a box 12 wide gives r = 6 and strokes
        // 12 long.
        const QPointF c = box.center();
        const double r = box.width() / 2;
        p.setPen(QPen(color, 1.5));
        p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
      },
      [weak] {
        if (auto self = weak.lock()) self->addNewTerminalForCurrentPeer();
      },
      false, 12, 27);
  add->setObjectName(QStringLiteral("newTab"));
  params.tail = add;
  params.tabMenu = [weak](const QString& key, const QPoint& globalPos) {
    if (auto self = weak.lock()) self->openTabMenu(key, globalPos);
  };
  frame_ = buildBorderedTabFrame(ctx, this, *state, std::move(params), true);
  // Every key of the window passes here first.
  qApp->installEventFilter(this);
}

// The filter sits on the application, which outlives the page, so it is taken off before the
// page's members go.
TerminalTabPage::~TerminalTabPage() { qApp->removeEventFilter(this); }

// Sees the events of the whole application, so it narrows them to key presses on widgets of its
// own window while the page is visible. A press that nobody uses comes by again for each parent
// widget Qt passes it to; returning true ends that.
bool TerminalTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != window() || !isVisible()) return false;
  auto state = state_.lock();
  return state && state->handleKeyEvent(*static_cast<QKeyEvent*>(event));
}

QWidget* makeDesktopTerminalScreen(WindowContext& ctx) {
  return makeSessionTabsScreen<TerminalTabPage, TerminalTabsState>(ctx, "DesktopTerminalScreen");
}

}  // namespace ui
