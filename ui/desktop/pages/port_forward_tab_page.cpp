/*
 * Keeps the tabs of the port-forward window and builds the view around them. The state owns the
 * work: it opens the first session from the window's arguments, adds further ones on request and
 * closes the window once its last tab is removed. The view holds the state weakly, and so do the
 * tabs' close handlers with the controller. Adding a tab creates a page, which starts its session
 * at once, so a peer is checked for an existing tab before a later one is added.
 */
#include "desktop/pages/port_forward_tab_page.h"

#include "base/common.h"
#include "desktop/pages/port_forward_page.h"
#include "engine/engine.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "shell/open_connection.h"
#include "shell/window_placement.h"

namespace ui {

std::shared_ptr<PortForwardTabsState> portForwardTabsState(WindowContext& ctx) {
  return findSessionTabs<PortForwardTabsState>(ctx);
}

std::shared_ptr<PortForwardTabsState> installPortForwardTabs(WindowContext& ctx) {
  // Made first, so that it outlives the pages that register in it.
  ctx.state<PortForwardFfis>();
  auto state = std::make_shared<PortForwardTabsState>(ctx);
  fileSessionTabs(ctx, state);
  return state;
}

PortForwardTabsState::PortForwardTabsState(WindowContext& ctx) : SessionTabsBase(ctx) {
  makeController(DesktopTabType::portForward);
  controller_->onSelected = [this](const QString& key) { showTabInTitle(key); };
  // weak_from_this() is called when a tab is removed, not here: during construction no shared
  // pointer owns the state yet, and the result would be empty.
  controller_->onRemoved = [this](int, const QString&) { closeWindowOnceEmpty(weak_from_this()); };
}

// Must be called on a state already held by a shared pointer, as the teardown gets a weak one.
// Arguments that do not parse are only logged, and no tab is added.
void PortForwardTabsState::openFirstSession(const nlohmann::json& windowArgs) {
  armSessionTabsTeardown(ctx_, weak_from_this());
  auto args = SessionWindowArgs::parse(WindowType::PortForward, windowArgs);
  if (args) {
    addTab(*args);
  } else {
    debug_print(QStringLiteral("port forward window without a session: ") + args.error());
  }
}

// Null when the peer has no tab, or when the tab's widget is of another type.
PortForwardPage* PortForwardTabsState::page(const QString& peerId) const {
  return qobject_cast<PortForwardPage*>(controller_->widget(peerId));
}

void PortForwardTabsState::addTab(const SessionWindowArgs& args) {
  TabInfo tab = makeSessionTab(args.id, args.id, TabIcon::Shape::desktopWindows);
  // Weak, because the controller is given the tab together with this handler; a strong pointer
  // would make the two keep each other alive.
  std::weak_ptr<DesktopTabController> controller = controller_;
  tab.onClose = [controller, key = args.id] {
    if (auto c = controller.lock()) c->closeBy(key);
  };
  tab.page = new PortForwardPage(ctx_,
                                 {.id = args.id,
                                  .password = args.password,
                                  .loginMethod = args.loginMethod,
                                  .isSharedPassword = args.isSharedPassword,
                                  .isRDP = args.isRDP.value_or(false),
                                  .forceRelay = args.forceRelay,
                                  .connToken = args.connToken},
                                 controller_.get());
  controller_->add(std::move(tab));
}

// Takes the arguments by value, since they are read after the wait, when the caller's object may
// be gone.
QCoro::Task<void> PortForwardTabsState::addSession(SessionWindowArgs args) {
  std::weak_ptr<PortForwardTabsState> weak = weak_from_this();
  co_await windowOnTop(ctx_, windowId());
  // The state may have been dropped during the wait. The search for an existing tab also comes
  // after it, so that a tab added meanwhile is found.
  if (!weak.lock()) co_return;
  if (controller_->widget(args.id)) {
    debug_print(QStringLiteral("port forward ") + args.id + QStringLiteral(" exists"));
    co_return;
  }
  addTab(args);
}

PortForwardTabPage::PortForwardTabPage(WindowContext& ctx, std::shared_ptr<PortForwardTabsState> state,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("PortForwardTabPage"));
  DesktopTab::Params params;
  std::weak_ptr<PortForwardTabsState> weak = state;
  // Closes the tabs if the state still exists, and answers true either way.
  params.onWindowCloseButton = [weak]() -> QCoro::Task<bool> {
    if (auto self = weak.lock()) self->clear();
    co_return true;
  };
  params.tail = addButton(ctx);
  // Holds the context by reference, so the context must outlive the frame that calls this.
  params.labelGetter = [&ctx](const QString& label) { return tablabelGetter(ctx, label); };
  frame_ = buildBorderedTabFrame(ctx, this, *state, std::move(params));
}

QWidget* makeDesktopPortForwardScreen(WindowContext& ctx) {
  return makeSessionTabsScreen<PortForwardTabPage, PortForwardTabsState>(ctx, "DesktopPortForwardScreen");
}

}  // namespace ui
