/*
 * Runs a window that holds one file-transfer session per tab, with the peer ID as the tab's key. A
 * session arrives either with the window's start arguments or through addSession, and both ways
 * lead to addTab, which makes the page and hands it to the controller. The view built on top keeps
 * the tab state only weakly in its close callback, so rebuilding the view leaves the sessions
 * alone. Closing a tab or the window may wait on a dialog, so the coroutines look again afterwards
 * whether their objects still exist.
 */
#include "desktop/files/file_manager_tab_page.h"

#include "base/common.h"
#include "base/options.h"
#include "desktop/files/file_manager_page.h"
#include "desktop/session/connection_tab_page.h"
#include "engine/engine.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "shell/open_connection.h"
#include "shell/window_placement.h"

namespace ui {

std::shared_ptr<FileTransferTabsState> fileTransferTabsState(WindowContext& ctx) {
  return findSessionTabs<FileTransferTabsState>(ctx);
}

std::shared_ptr<FileTransferTabsState> installFileTransferTabs(WindowContext& ctx) {
  // Made first, so that it outlives the pages that register in it.
  ctx.state<FileTransferFfis>();
  auto state = std::make_shared<FileTransferTabsState>(ctx);
  fileSessionTabs(ctx, state);
  return state;
}

FileTransferTabsState::FileTransferTabsState(WindowContext& ctx) : SessionTabsBase(ctx) {
  makeController(DesktopTabType::fileTransfer);
  controller_->onSelected = [this](const QString& key) { showTabInTitle(key); };
  // The weak pointer is taken when the callback runs, because weak_from_this() gives an empty one
  // until a shared_ptr owns the object, which is not yet so in the constructor.
  controller_->onRemoved = [this](int, const QString&) { closeWindowOnceEmpty(weak_from_this()); };
}

void FileTransferTabsState::openFirstSession(const nlohmann::json& windowArgs) {
  // Armed before the arguments are read, so the teardown is in place even when they do not parse
  // and the window stays without a tab.
  armSessionTabsTeardown(ctx_, weak_from_this());
  auto args = SessionWindowArgs::parse(WindowType::FileTransfer, windowArgs);
  if (args) {
    addTab(*args);
  } else {
    debug_print(QStringLiteral("file transfer window without a session: ") + args.error());
  }
}

FileManagerPage* FileTransferTabsState::page(const QString& peerId) const {
  return qobject_cast<FileManagerPage*>(controller_->widget(peerId));
}

// Does not look for a tab with the same key; addSession makes that check before it calls here.
void FileTransferTabsState::addTab(const SessionWindowArgs& args) {
  TabInfo tab = makeSessionTab(args.id, args.id, TabIcon::Shape::desktopWindows);
  std::weak_ptr<DesktopTabController> controller = controller_;
  // The controller keeps the tab and the tab keeps this callback, so a shared pointer here would
  // form a cycle. The inner lambda gets its values as parameters because a coroutine copies those
  // into its frame, while captures would go with the temporary lambda.
  tab.onClose = [controller, key = args.id] {
    [](std::weak_ptr<DesktopTabController> weak, QString key) -> QCoro::Task<void> {
      auto c = weak.lock();
      if (!c) co_return;
      auto asked = desktopTryShowTabAuditDialogCloseCancelled(key, *c);
      const bool cancelled = co_await asked;
      if (auto still = weak.lock(); still && !cancelled) still->closeBy(key);
    }(controller, key);
  };
  tab.page = new FileManagerPage(ctx_,
                                 {.id = args.id,
                                  .password = args.password,
                                  .isSharedPassword = args.isSharedPassword,
                                  .loginMethod = args.loginMethod,
                                  .forceRelay = args.forceRelay,
                                  .connToken = args.connToken},
                                 controller_.get());
  controller_->add(std::move(tab));
}

QCoro::Task<void> FileTransferTabsState::addSession(SessionWindowArgs args) {
  std::weak_ptr<FileTransferTabsState> weak = weak_from_this();
  co_await windowOnTop(ctx_, windowId());
  // The window may go while it is being raised. The lookup below comes after the wait, so a tab
  // added meanwhile for this peer is found as well.
  if (!weak.lock()) co_return;
  if (controller_->widget(args.id)) {
    // No second session for a peer that has a tab: its tab is selected.
    controller_->jumpToByKey(args.id);
    co_return;
  }
  addTab(args);
}

// The tab count at the press decides: none closes at once, one asks the audit dialog for that tab,
// more ask for confirmation if the option is on. With three tabs and the option on, a refusal
// gives false and keeps the tabs, while consent clears them and gives true.
QCoro::Task<bool> FileTransferTabsState::handleWindowCloseButton() {
  std::weak_ptr<FileTransferTabsState> weak = weak_from_this();
  const int count = controller_->length();
  if (count == 1) {
    const QString key = controller_->state().tabs.front().key;
    // An own reference, so the controller lasts as long as the dialog that uses it even if the
    // state goes first.
    auto controller = controller_;
    auto asked = desktopTryShowTabAuditDialogCloseCancelled(key, *controller);
    const bool cancelled = co_await asked;
    if (cancelled) co_return false;
  }
  auto self = weak.lock();
  if (!self) co_return true;
  if (count < 2) {
    self->clear();
    co_return true;
  }
  // Running transfers do not hold the window: only the confirmation can.
  const bool confirm = option2bool(QStringLiteral("enable-confirm-closing-tabs"),
                                   mainGetLocalOptionText(ctx_, QStringLiteral("enable-confirm-closing-tabs")));
  if (confirm) {
    WindowContext& ctx = ctx_;
    auto asked = closeConfirmDialog(ctx);
    const bool accepted = co_await asked;
    self = weak.lock();
    if (!self) co_return true;
    if (!accepted) co_return false;
  }
  self->clear();
  co_return true;
}

FileManagerTabPage::FileManagerTabPage(WindowContext& ctx, std::shared_ptr<FileTransferTabsState> state,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("FileManagerTabPage"));
  DesktopTab::Params params;
  std::weak_ptr<FileTransferTabsState> weak = state;
  params.onWindowCloseButton = [weak]() -> QCoro::Task<bool> {
    auto self = weak.lock();
    if (!self) co_return true;
    // The local self keeps the state alive while its handler waits on a dialog.
    auto asked = self->handleWindowCloseButton();
    co_return co_await asked;
  };
  params.tail = addButton(ctx);
  params.labelGetter = [&ctx](const QString& label) { return tablabelGetter(ctx, label); };
  frame_ = buildBorderedTabFrame(ctx, this, *state, std::move(params));
}

QWidget* makeDesktopFileTransferScreen(WindowContext& ctx) {
  return makeSessionTabsScreen<FileManagerTabPage, FileTransferTabsState>(ctx, "DesktopFileTransferScreen");
}

}  // namespace ui
