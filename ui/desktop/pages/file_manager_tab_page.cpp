/*
 * Keeps the tabs of one file-transfer window in a state object that the window context owns, while
 * the widgets only draw a frame around its tab controller. installFileTransferTabs has to run
 * before makeDesktopFileTransferScreen, which looks the state up. Sessions come in through
 * openFirstSession for the window's own arguments and through addSession for later requests, and
 * both end in addTab, which keys the tab by the peer ID. A tab closes after its audit dialog, the
 * whole window through handleWindowCloseButton, and losing the last tab closes the window on a
 * later event-loop turn.
 */
#include "desktop/pages/file_manager_tab_page.h"

#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

#include "common.h"
#include "common/debug_print.h"
#include "common/open_connection.h"
#include "common/theme.h"
#include "common/window_context.h"
#include "common/options.h"
#include "common/window_placement.h"
#include "desktop/pages/connection_tab_page.h"
#include "desktop/pages/file_manager_page.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"

namespace ui {

namespace {

// The context finds its entries by type, so the shared pointer gets a type of its own here.
struct FileTransferTabsSlot {
  std::shared_ptr<FileTransferTabsState> state;
};

constexpr QRgb kAccent = 0xFFEA4928;

// Made once the window's environment stands, so that it goes before it: the
// pages end their sessions while the bridge is still there.
struct FileTransferTabsTeardown {
  std::weak_ptr<FileTransferTabsState> state;
  ~FileTransferTabsTeardown() {
    // If the tabs went first, the lock fails and there is nothing left to dispose.
    if (auto tabs = state.lock()) tabs->controller()->disposePages();
  }
};

// The one-point border in the theme's border colour around the frame.
class BorderBox : public QWidget {
 public:
  explicit BorderBox(QWidget* child) {
    auto* layout = new QVBoxLayout(this);
    // As wide as the ring painted below; without it the child would cover the border.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Taking the shrunken rectangle away leaves only the ring: a widget of 100 by 50 keeps a hole
    // of 98 by 48, which is not filled.
    const QRegion border = QRegion(rect()).subtracted(QRegion(rect().adjusted(1, 1, -1, -1)));
    for (const QRect& part : border) painter.fillRect(part, MyTheme::color(*this).windowBorder);
  }
};

}  // namespace

// Null for a window whose tabs were not installed, so the result has to be checked.
std::shared_ptr<FileTransferTabsState> fileTransferTabsState(WindowContext& ctx) {
  auto slot = ctx.find<FileTransferTabsSlot>();
  return slot ? slot->state : nullptr;
}

std::shared_ptr<FileTransferTabsState> installFileTransferTabs(WindowContext& ctx) {
  // Made first, so that it outlives the pages that register in it.
  ctx.state<FileTransferFfis>();
  auto state = std::make_shared<FileTransferTabsState>(ctx);
  ctx.state<FileTransferTabsSlot>().state = state;
  setSessionWindowTabs(ctx, state);
  // The close hook gets only a weak pointer and so does not prolong the life of the tabs.
  closeSessionWindowThroughFrame(ctx, std::weak_ptr<FileTransferTabsState>(state));
  return state;
}

FileTransferTabsState::FileTransferTabsState(WindowContext& ctx) : ctx_(ctx) {
  controller_ = std::make_shared<DesktopTabController>(ctx_, DesktopTabType::fileTransfer);
  registerDesktopTabController(ctx_, controller_);
  controller_->onSelected = [this](const QString& key) {
    ctx_.engine.window()->setWindowTitle(getWindowNameWithId(ctx_, key));
  };
  controller_->onRemoved = [this](int, const QString&) {
    if (controller_->length() > 0) return;
    // On the next turn: the window closes once its last tab went.
    std::weak_ptr<FileTransferTabsState> weak = weak_from_this();
    // The controller is the timer's context, so the call is dropped if the controller is destroyed
    // first.
    QTimer::singleShot(0, controller_.get(), [weak] {
      auto self = weak.lock();
      // Things may have changed since the removal: a tab added in the meantime keeps the window,
      // and a window already hidden is left alone.
      if (!self || self->controller_->length() > 0 || !self->ctx_.engine.window()->isVisible()) return;
      if (auto* mw = engine::MultiWindowPlugin::of(self->ctx_.engine)) {
        mw->close(self->windowId());
      } else {
        self->ctx_.engine.window()->close();
      }
    });
  };
}

FileTransferTabsState::~FileTransferTabsState() {
  // Others may still hold the shared controller, such as a close request waiting on its dialog,
  // and both callbacks capture a bare this that would dangle.
  controller_->onSelected = nullptr;
  controller_->onRemoved = nullptr;
}

qint64 FileTransferTabsState::windowId() const { return ctx_.currentWindowId.value_or(ctx_.engine.window_id()); }

void FileTransferTabsState::openFirstSession(const QJsonObject& windowArgs) {
  // weak_from_this works only once a shared_ptr owns the object, so this could not be done in the
  // constructor.
  ctx_.state<FileTransferTabsTeardown>().state = weak_from_this();
  auto args = SessionWindowArgs::parse(WindowType::FileTransfer, windowArgs);
  // Arguments that do not parse leave the window without a tab, and the reason goes to the debug
  // log.
  if (args) {
    addTab(*args);
  } else {
    debug_print(QStringLiteral("file transfer window without a session: ") + args.error());
  }
}

FileManagerPage* FileTransferTabsState::page(const QString& peerId) const {
  // Null when the controller has no widget for the peer, as qobject_cast passes null through, and
  // also when the widget is of another class.
  return qobject_cast<FileManagerPage*>(controller_->widget(peerId));
}

// Does not look for an existing tab of the same peer; addSession does that before it calls.
void FileTransferTabsState::addTab(const SessionWindowArgs& args) {
  TabInfo tab;
  tab.key = args.id;
  tab.label = args.id;
  tab.selectedIcon = TabIcon{TabIcon::Shape::desktopWindows, false};
  tab.unselectedIcon = TabIcon{TabIcon::Shape::desktopWindows, true};
  tab.closable = true;
  // The controller keeps the tab and the tab keeps this callback, so a shared pointer here would
  // close a cycle and neither would be freed.
  std::weak_ptr<DesktopTabController> controller = controller_;
  tab.onClose = [controller, key = args.id] {
    // The coroutine takes parameters because these are copied into its frame; captures would go
    // with the temporary lambda while the dialog is still open.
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
  // The window may have gone while it was being raised, and no member may be touched then.
  if (!weak.lock()) co_return;
  // Looked up after the wait, with no suspension before addTab, so two requests for one peer
  // cannot both miss the tab.
  if (controller_->widget(args.id)) {
    // No second session for a peer that has a tab: its tab is selected.
    controller_->jumpToByKey(args.id);
    co_return;
  }
  addTab(args);
}

QStringList FileTransferTabsState::remoteList() const {
  QStringList keys;
  for (const auto& tab : controller_->state().tabs) keys << tab.key;
  return keys;
}

void FileTransferTabsState::clear() { controller_->clear(); }

// With one tab, that tab's audit dialog decides; with none the window may close at once; with
// more, the confirmation is shown if the option is on. For example, with three tabs and a declined
// confirmation the answer is false and the tabs stay.
QCoro::Task<bool> FileTransferTabsState::handleWindowCloseButton() {
  std::weak_ptr<FileTransferTabsState> weak = weak_from_this();
  const int count = controller_->length();
  if (count == 1) {
    const QString key = controller_->state().tabs.front().key;
    auto controller = controller_;
    auto asked = desktopTryShowTabAuditDialogCloseCancelled(key, *controller);
    const bool cancelled = co_await asked;
    if (cancelled) co_return false;
  }
  auto self = weak.lock();
  // With the state gone no tab is left that could hold the window, so it may close.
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
  // The frame's callback holds the state weakly, so that the view does not keep the tabs alive.
  std::weak_ptr<FileTransferTabsState> weak = state;
  params.onWindowCloseButton = [weak]() -> QCoro::Task<bool> {
    auto self = weak.lock();
    if (!self) co_return true;
    auto asked = self->handleWindowCloseButton();
    co_return co_await asked;
  };
  params.tail = addButton(ctx);
  params.selectedBorderColor = QColor::fromRgba(kAccent);
  params.labelGetter = [&ctx](const QString& label) { return tablabelGetter(ctx, label); };
  // The controller comes from the state and is not made here, so a page built anew shows the same
  // tabs.
  frame_ = new DesktopTab(ctx, state->controller(), std::move(params));
  QObject::connect(frame_, &DesktopTab::sessionWindowClosed, frame_, [&ctx] { hideSessionWindow(ctx); });
  state->setFrame(frame_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new BorderBox(frame_));
}

QWidget* makeDesktopFileTransferScreen(WindowContext& ctx) {
  auto state = fileTransferTabsState(ctx);
  // A blank widget instead of null, so that the caller still gets a root to show.
  if (!state) return new QWidget;
  auto* page = new FileManagerTabPage(ctx, state);
  // Replaces the object name that the constructor has set.
  page->setObjectName(QStringLiteral("DesktopFileTransferScreen"));
  return page;
}

}  // namespace ui
