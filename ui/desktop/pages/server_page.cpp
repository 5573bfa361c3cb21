/*
 * Builds the root widget of the connection-manager window and its body, both driven by the models
 * of the global aggregate. The server model edits the tab list through an adapter over the shared
 * tab controller, and selecting a tab points the chat, the window title and the file log at that
 * client. Changes in the server model lead to rebuild(), which swaps the whole layout only when
 * the client list becomes empty or stops being empty, and otherwise looks at the side page alone.
 * Closing goes through closeWindow(), which acts once and then waits for the connections and the
 * aggregate to close before it ends the process. The window can outlive its context, so the
 * destructor and the event filter ask the engine before they touch the context.
 */
#include "desktop/pages/server_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/platform_channel.h"
#include "base/theme.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/widgets/desktop_tab.h"
#include "engine/engine.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/ffi_model.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/server_model.h"
#include "shell/window_placement.h"
#include "widgets/chat_page.h"
#include "widgets/small_widgets.h"
#include "widgets/unread_badge.h"

namespace ui {

namespace {

constexpr int kTitleBarHeight = 28;
constexpr int kMaxLabelWidth = 100;
constexpr int kCardWidth = 300;
constexpr int kWideWidth = 700;
// The furthest the cards may give way on either side of the 300 limit; widths() drops a larger
// shortfall altogether instead of capping it.
constexpr int kMaxShrink = 50;

// The window's tab list as the server model keeps it: one tab per client, its card the page.
class ControllerCmTabs : public CmTabs {
 public:
  ControllerCmTabs(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller)
      : ctx_(ctx), controller_(std::move(controller)) {}

  // The key is the client's id in decimal, which clientOfKey() parses back, so the two must keep
  // the same form. The label is only for show and may repeat between tabs.
  void add(const Client& client) override {
    const QString key = QString::number(client.id);
    TabInfo tab;
    tab.key = key;
    tab.label = client.name;
    tab.closable = false;
    // A listed key keeps its page: only a new tab gets a card.
    if (!controller_->widget(key)) tab.page = buildConnectionCard(ctx_, client);
    controller_->add(std::move(tab));
  }
  void remove(int index) override { controller_->remove(index); }
  void clear() override { controller_->clear(); }
  bool jumpTo(int index) override { return controller_->jumpTo(index); }
  int length() const override { return controller_->length(); }
  // Gives an empty string for an index outside the list, so a caller can probe without checking
  // length() first.
  QString keyAt(int index) const override {
    const auto& tabs = controller_->state().tabs;
    return index >= 0 && index < static_cast<int>(tabs.size()) ? tabs[index].key : QString();
  }
  std::optional<QString> selectedKey() const override { return controller_->selectedKey(); }

 private:
  WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
};

// The side page and the cards side by side: at 700 the side page takes 400 and the cards 300;
// up to 50 narrower the cards give way first; at 300 and below the cards fill the width.
class CmPageRow : public QWidget {
 public:
  // Takes both widgets as children, so Qt deletes them with the row. There is no layout:
  // resizeEvent() alone places them.
  CmPageRow(QWidget* side, QWidget* cards) : side_(side), cards_(cards) {
    side_->setParent(this);
    cards_->setParent(this);
  }

  // Returns the side width, then the card width. At 660 the shortfall of 40 comes off the cards,
  // giving 400 and 260; at 600 the shortfall of 100 is over the limit and counts as none, giving
  // 300 and 300. At 800 it is negative, also none, giving 500 and 300. Without room for a side
  // page, 280 gives 0 and 280, while 240 is 60 short and gives 0 and 300.
  static std::pair<int, int> widths(int available) {
    int shrink = available > kCardWidth ? kWideWidth - available : kCardWidth - available;
    if (shrink < 0 || shrink > kMaxShrink) shrink = 0;
    const int cards = kCardWidth - shrink;
    return {available > kCardWidth ? available - cards : 0, cards};
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const auto [side, cards] = widths(width());
    side_->setVisible(side > 0);
    side_->setGeometry(0, 0, side, height());
    // Below 250 the cards keep 300 and the window cuts them.
    cards_->setGeometry(side, 0, cards, height());
  }

 private:
  QWidget* side_;
  QWidget* cards_;
};

// The one-point border drawn over the window's edge, which takes no input.
class BorderOverlay : public QWidget {
 public:
  explicit BorderOverlay(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(MyTheme::color(*this).windowBorder);
    // A one-pixel outline is drawn one pixel past the rectangle's right and bottom, so the
    // rectangle is made smaller by one to keep those two edges inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

// True for the ancestor itself as well as for what lies below it. An object that is not a widget,
// such as a window handle seen by the application-wide filter, gives false.
bool isDescendant(const QObject* object, const QWidget* ancestor) {
  for (auto* w = qobject_cast<const QWidget*>(object); w; w = w->parentWidget()) {
    if (w == ancestor) return true;
  }
  return false;
}

// Returns a copy, so the result stays usable when the model's list changes afterwards. Empty when
// the key is not a number or no listed client has that id.
std::optional<Client> clientOfKey(ServerModel& server, const QString& key) {
  bool ok = false;
  const qlonglong id = key.toLongLong(&ok);
  if (!ok) return std::nullopt;
  for (const Client& client : server.clients()) {
    if (client.id == id) return client;
  }
  return std::nullopt;
}

}  // namespace

// ---- DesktopServerPage -------------------------------------------------------------------------

DesktopServerPage::DesktopServerPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), engine_(&ctx.engine) {
  setObjectName(QStringLiteral("DesktopServerPage"));
  setAutoFillBackground(true);
  // One controller is shared by the model's tab adapter, the body and the tab strip, so a change
  // made through one of them is seen by the others.
  tabController_ = std::make_shared<DesktopTabController>(ctx_, DesktopTabType::cm);
  registerDesktopTabController(ctx_, tabController_);
  auto global = globalFFI(ctx_);
  if (global) {
    // The window's unclaimed events (new clients, removals, chat, file logs) reach the global
    // aggregate's models.
    global->ffiModel().updateEventListener(global->sessionId(), QString());
    auto tabs = std::make_unique<ControllerCmTabs>(ctx_, tabController_);
    // The model takes ownership below; this plain pointer is kept only for the destructor to
    // compare with the tabs the model holds by then.
    tabs_ = tabs.get();
    global->serverModel().setTabs(std::move(tabs));
  }
  QPointer<DesktopServerPage> self(this);
  // Losing the last tab ends the window. closeWindow() ignores repeated calls, so tabs removed
  // while everything is closing do no harm here.
  tabController_->onRemoved = [self](int, const QString&) {
    if (self && self->tabController_->length() == 0) self->closeWindow();
  };
  // The models close the window through the page, so that every way out ends the same.
  incomingWindow(ctx_).close = [self] {
    if (self) self->closeWindow();
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  body_ = new ConnectionManager(ctx_, tabController_, [self] {
    if (self) self->closeWindow();
  });
  layout->addWidget(body_);
  border_ = new BorderOverlay(this);
  border_->raise();
  // The system's close button asks the body; a close the page decided goes through.
  auto* window = ctx_.engine.window();
  // Close requests are held back so that the handler below can decide; closeWindow() lifts this
  // before it closes the window.
  WindowOps(ctx_).set_prevent_close(true);
  // The queued connection runs the handler from the event loop, after the code that emitted the
  // signal has returned. With no client listed there is nothing to lose, so the window closes
  // without a question.
  connect(window, &engine::EngineWindow::closeRequested, this, [self] {
    if (!self || self->closing_) return;
    if (!globalFFI(self->ctx_) || globalFFI(self->ctx_)->serverModel().clients().empty()) {
      self->closeWindow();
      return;
    }
    [[maybe_unused]] auto asked = self->body_->handleWindowCloseButton();
  }, Qt::QueuedConnection);
}

DesktopServerPage::~DesktopServerPage() {
  // The controller is shared and may live longer than the page, so its callbacks are taken off
  // first.
  tabController_->onRemoved = nullptr;
  tabController_->onSelected = nullptr;
  // The window goes after the window's state: nothing is left to hand back then.
  if (engine_->closing() || !engine_->context()) return;
  // A page built again in its place has given the model its own tabs meanwhile.
  if (auto global = globalFFI(ctx_); global && &global->serverModel().tabs() == tabs_) {
    global->serverModel().setTabs(nullptr);
  }
}

void DesktopServerPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The border is outside the layout, so it is resized by hand and raised again to stay above the
  // body.
  border_->setGeometry(rect());
  border_->raise();
}

void DesktopServerPage::closeWindow() {
  if (closing_) return;
  // Set before anything else: the close request caused below, or the last tab going, would
  // otherwise start the shutdown again.
  closing_ = true;
  auto* window = ctx_.engine.window();
  // Must come before close(), or the window would treat it as one more request to hold back.
  WindowOps(ctx_).set_prevent_close(false);
  window->close();
  [[maybe_unused]] auto closing = onWindowClose();
}

QCoro::Task<void> DesktopServerPage::onWindowClose() {
  // A local reference, because the page may be destroyed while this coroutine is suspended; after
  // the waits nothing may go through the page's members. The shared pointer below keeps the
  // aggregate alive for the same time.
  WindowContext& ctx = ctx_;
  auto global = globalFFI(ctx);
  if (global) {
    // Both at once; the process ends once both are done.
    auto closeAll = global->serverModel().closeAll(true);
    auto closeAggregate = global->close();
    co_await std::move(closeAll);
    co_await std::move(closeAggregate);
  }
  // Reached without a global aggregate too, so the process ends even when there was nothing to
  // close.
  co_await platformChannel(ctx).terminate();
}

// ---- ConnectionManager -------------------------------------------------------------------------

ConnectionManager::ConnectionManager(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller,
                                     std::function<void()> closeWindow, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      engine_(&ctx.engine),
      controller_(std::move(controller)),
      closeWindow_(std::move(closeWindow)),
      cardsBlocked_(std::make_shared<Observable<bool>>(false)),
      sidePageBlocked_(std::make_shared<Observable<bool>>(false)) {
  setObjectName(QStringLiteral("ConnectionManager"));
  QPointer<ConnectionManager> self(this);
  // Replaces the controller's one selection callback; the guarded pointer makes a late call
  // harmless once the body is gone.
  controller_->onSelected = [self](const QString& key) {
    if (self) self->onSelected(key);
  };
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  if (auto global = globalFFI(ctx_)) {
    global->chatModel().isConnManager = true;
    connect(&global->serverModel(), &ServerModel::changed, this, &ConnectionManager::rebuild);
    connect(&global->chatModel(), &ChatModel::changed, this, &ConnectionManager::rebuildSidePage);
    [[maybe_unused]] auto reload = global->serverModel().updateClientState();
  }
  // Pointer presses and moves over the tabs, and focus going into the cards, pass here first.
  qApp->installEventFilter(this);
  rebuild();
}

ConnectionManager::~ConnectionManager() { qApp->removeEventFilter(this); }

// Called on every change of the server model, so it must be cheap: while clients stay listed, or
// stay absent, the existing widgets are kept. Going from two clients to one only rechecks the side
// page; going from one to none builds the waiting page.
void ConnectionManager::rebuild() {
  auto global = globalFFI(ctx_);
  const bool hasClients = global && !global->serverModel().clients().empty();
  if (content_ && hasClients == hadClients_) {
    rebuildSidePage();
    return;
  }
  hadClients_ = hasClients;
  if (content_) {
    layout_->removeWidget(content_);
    // Deletion is deferred because the change may have been set off from within one of these
    // widgets.
    content_->deleteLater();
  }
  // The guarded pointers turn null only when the widgets are really deleted, which is later, so
  // they are cleared by hand to keep the old widgets from being used meanwhile.
  frame_ = nullptr;
  waiting_ = nullptr;
  sideArea_ = nullptr;
  cardArea_ = nullptr;
  sidePage_ = nullptr;
  if (!hasClients) {
    auto* column = new QWidget;
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(buildTitleBar());
    auto* text = plainLabel(translate(ctx_, QStringLiteral("Waiting")));
    text->setObjectName(QStringLiteral("waiting"));
    text->setAlignment(Qt::AlignCenter);
    v->addWidget(text, 1);
    waiting_ = column;
    content_ = column;
    layout_->addWidget(column);
    return;
  }
  // Read once for the cards and fixed for the life of this frame; the side page reads it again
  // each time it is built.
  const bool allowRemote = global->serverModel().allowRemoteCMModification();
  DesktopTab::Params params;
  params.showMaximize = false;
  QPointer<ConnectionManager> self(this);
  // The strip's close button takes the same path as the system's, so both ask the same question.
  params.onWindowCloseButton = [self]() -> QCoro::Task<bool> {
    if (!self) co_return false;
    co_return co_await self->handleWindowCloseButton();
  };
  params.selectedBorderColor = QColor::fromRgba(kCmAccent);
  params.maxLabelWidth = kMaxLabelWidth;
  WindowContext* ctx = &ctx_;
  // Captures the context and not the body, since it needs nothing else. A key whose client is no
  // longer listed gets a tab without a badge.
  params.tabBuilder = [ctx](const QString& key, QWidget* icon, QWidget* label) -> QWidget* {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    if (icon) h->addWidget(icon);
    // The connection id, not the user's name: two users may share a name.
    label->setToolTip(plainToolTip(key));
    h->addWidget(label);
    if (auto global = globalFFI(*ctx)) {
      if (auto client = clientOfKey(global->serverModel(), key)) {
        auto* badge = unreadMessageCountBuilder(client->unreadChatCount);
        badge->setObjectName(QStringLiteral("unreadBadge"));
        h->addWidget(badge);
      }
    }
    return row;
  };
  // Fills in the side slot and the card panel that rebuildSidePage() and eventFilter() look for;
  // until it has run, both find null and do nothing with them.
  params.pageViewBuilder = [this, allowRemote](QWidget* pageView) -> QWidget* {
    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("cmSideArea"));
    sideLayout_ = new QVBoxLayout(side);
    sideLayout_->setContentsMargins(0, 0, 0, 0);
    sideArea_ = side;
    QWidget* cards = pageView;
    if (!allowRemote) {
      pageView->setObjectName(QStringLiteral("pageArea"));
      cards = buildRemoteBlock(ctx_, cardsBlocked_, pageView, false);
      // The property marks the panel for eventFilter(), which takes the keyboard focus away from
      // widgets under a marked panel.
      cards->setProperty("cmKeyEventBlock", true);
    }
    // With the block in place this names the wrapper, and the inner page view is called pageArea;
    // without it the page view itself gets this name.
    cards->setObjectName(QStringLiteral("cmCardArea"));
    cardArea_ = cards;
    return new CmPageRow(side, cards);
  };
  frame_ = new DesktopTab(ctx_, controller_, std::move(params));
  content_ = frame_;
  layout_->addWidget(frame_);
  rebuildSidePage();
}

// The selected tab's index is used directly on the client list, so tabs and clients must stand in
// the same order. File transfer is tested first, so an ended file connection still counts as
// "file" and keeps its log.
QString ConnectionManager::sidePageKind() const {
  auto global = globalFFI(ctx_);
  const int selected = controller_->state().selected;
  if (!global || selected < 0 || selected >= static_cast<int>(global->serverModel().clients().size())) {
    return QStringLiteral("empty");
  }
  const Client& client = global->serverModel().clients()[selected];
  if (client.type() == ClientType::file) return QStringLiteral("file");
  return client.disconnected ? QStringLiteral("chat, read only") : QStringLiteral("chat");
}

void ConnectionManager::rebuildSidePage() {
  // sideArea_ is the check that counts after the frame was dropped: it is cleared then, while the
  // plain layout pointer keeps its old value.
  if (!sideLayout_ || !sideArea_) return;
  // The pages follow their models by themselves: only another kind of page is built anew, so
  // that the chat input keeps its focus and text.
  const QString kind = sidePageKind();
  // Moving from one live chat client to another gives "chat" both times and keeps the page;
  // onSelected() has already switched the chat model's key. A client that disconnects changes the
  // kind and gets a new page.
  if (sidePage_ && kind == sideKind_) return;
  sideKind_ = kind;
  if (sidePage_) {
    sideLayout_->removeWidget(sidePage_);
    sidePage_->deleteLater();
    sidePage_ = nullptr;
  }
  QWidget* page = buildSidePage();
  auto global = globalFFI(ctx_);
  QWidget* shown = page;
  if (global && !global->serverModel().allowRemoteCMModification()) {
    shown = buildRemoteBlock(ctx_, sidePageBlocked_, page, true);
  }
  // Holds the outermost widget, the block when there is one, so that the next swap removes the
  // block and the page inside it together.
  sidePage_ = shown;
  sideLayout_->addWidget(shown);
}

QWidget* ConnectionManager::buildSidePage() {
  auto global = globalFFI(ctx_);
  const int selected = controller_->state().selected;
  if (global && selected >= 0 && selected < static_cast<int>(global->serverModel().clients().size())) {
    const Client& client = global->serverModel().clients()[selected];
    if (client.type() == ClientType::file) return new FileTransferLogPage(ctx_, global->cmFileModel());
    return new ChatPage(global->chatModel(), ChatPageType::desktopCM);
  }
  auto* empty = new QWidget;
  empty->setObjectName(QStringLiteral("emptySidePage"));
  return empty;
}

QWidget* ConnectionManager::buildTitleBar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("cmTitleBar"));
  bar->setFixedHeight(kTitleBarHeight);
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(4, 0, 0, 0);
  h->setSpacing(0);
  auto* icon = loadIcon(kTitleBarHeight - 8);
  auto* iconBox = new QWidget;
  iconBox->setFixedWidth(30);
  auto* iconLayout = new QHBoxLayout(iconBox);
  iconLayout->setContentsMargins(0, 0, 0, 0);
  iconLayout->addWidget(icon);
  h->addWidget(iconBox);
  h->addSpacing(4);
  // A pan that starts here moves the window.
  auto* drag = new QWidget;
  drag->setObjectName(QStringLiteral("cmDragArea"));
  drag->installEventFilter(this);
  h->addWidget(drag, 1);
  h->addSpacing(4);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("cmCloseButton"));
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  close->setFixedSize(kTitleBarHeight, kTitleBarHeight);
  QFont font = close->font();
  font.setPixelSize(14);
  close->setFont(font);
  QPointer<ConnectionManager> self(this);
  // This bar is shown only while no client is listed, so it closes without asking.
  connect(close, &QToolButton::clicked, this, [self] {
    if (self && self->closeWindow_) self->closeWindow_();
  });
  h->addWidget(close);
  return bar;
}

// Runs for a user's click and for a selection made by the model. A key with no listed client
// changes nothing.
void ConnectionManager::onSelected(const QString& key) {
  auto global = globalFFI(ctx_);
  if (!global) return;
  const auto client = clientOfKey(global->serverModel(), key);
  if (!client) return;
  // Peer id and connection id together tell apart two connections from the same peer.
  const MessageKey chatKey{client->peerId, client->id};
  global->chatModel().changeCurrentKey(chatKey);
  if (client->unreadChatCount->value() > 0) {
    auto unread = client->unreadChatCount;
    std::weak_ptr<FFI> weak = global;
    // Put off to the next turn of the event loop, so the count is not reset in the middle of the
    // selection change. The weak pointer keeps the timer from prolonging the aggregate's life, and
    // Qt drops the call if the body is destroyed first.
    QTimer::singleShot(0, this, [weak, unread, chatKey] {
      unread->set(0);
      if (auto g = weak.lock()) [[maybe_unused]] auto shown = g->chatModel().showChatPage(chatKey);
    });
  }
  WindowOps(ctx_).set_title(getWindowNameWithId(ctx_, client->peerId));
  global->cmFileModel().updateCurrentClientId(client->id);
  // Comes last, so that a page built here finds the chat key and the file log's client already
  // set.
  rebuildSidePage();
}

QCoro::Task<bool> ConnectionManager::handleWindowCloseButton() {
  QPointer<ConnectionManager> self(this);
  // With one tab or none there is no question. With two or more, the answer decides, or a plain
  // yes when the option is off.
  if (controller_->length() < 2) {
    if (closeWindow_) closeWindow_();
    co_return true;
  }
  bool close = true;
  if (mainGetLocalBoolOptionSync(ctx_, QStringLiteral("enable-confirm-closing-tabs"))) {
    close = co_await closeConfirmDialog(ctx_);
  }
  // The body may be destroyed while the dialog is open; the answer is still returned, but no
  // member may be touched.
  if (!self) co_return close;
  if (close && closeWindow_) closeWindow_();
  co_return close;
}

void ConnectionManager::recheckBlocks() {
  auto global = globalFFI(ctx_);
  // With remote changes allowed no blocks were built, so there is nothing to recheck.
  if (!global || global->serverModel().allowRemoteCMModification()) return;
  [[maybe_unused]] auto cards = shouldBeBlocked(ctx_, this, cardsBlocked_);
  [[maybe_unused]] auto side = shouldBeBlocked(ctx_, this, sidePageBlocked_);
}

// Installed on the whole application, so it sees events of every widget and must stay quick. It
// only watches: events are passed on to the base class, which does not consume them.
bool ConnectionManager::eventFilter(QObject* watched, QEvent* event) {
  // Events still arrive while the engine shuts down, when the context may be gone; the engine
  // pointer outlives it and is asked first.
  if (engine_->closing() || !engine_->context()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
      // A press or move anywhere in the strip or its pages shows the window is in use, so a
      // pending hide is called off.
      if (frame_ && isDescendant(watched, frame_)) {
        if (auto global = globalFFI(ctx_); global && global->serverModel().cmHideTimer()) {
          global->serverModel().cancelCmHideTimer();
          debug_print(QStringLiteral("CM hidden timer has been canceled"));
        }
      }
      if (watched->objectName() == QLatin1String("cmDragArea") && event->type() == QEvent::MouseButtonPress &&
          static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        startDragging(ctx_, true);
      }
      break;
    case QEvent::FocusIn:
      // The cards never hold the keyboard: typing goes to no card while the remote side may
      // be the one typing.
      if (cardArea_ && cardArea_->property("cmKeyEventBlock").toBool() && isDescendant(watched, cardArea_)) {
        if (auto* w = qobject_cast<QWidget*>(watched)) w->clearFocus();
      }
      break;
    case QEvent::ApplicationStateChange:
      // The event also comes when the application goes to the back; only its return to the front
      // calls for a new look.
      if (QGuiApplication::applicationState() == Qt::ApplicationActive) recheckBlocks();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
