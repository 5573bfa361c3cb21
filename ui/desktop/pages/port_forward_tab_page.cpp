#include "desktop/pages/port_forward_tab_page.h"

#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

#include "common.h"
#include "common/debug_print.h"
#include "common/open_connection.h"
#include "common/theme.h"
#include "common/window_context.h"
#include "common/window_placement.h"
#include "desktop/pages/port_forward_page.h"
#include "engine/engine.h"
#include "engine/plugins/multi_window_plugin.h"

namespace ui {

namespace {

struct PortForwardTabsSlot {
  std::shared_ptr<PortForwardTabsState> state;
};

constexpr QRgb kAccent = 0xFFEA4928;

// Made once the window's environment stands, so that it goes before it: the
// pages end their sessions while the bridge is still there.
struct PortForwardTabsTeardown {
  std::weak_ptr<PortForwardTabsState> state;
  ~PortForwardTabsTeardown() {
    if (auto tabs = state.lock()) tabs->controller()->disposePages();
  }
};

// The one-point border in the theme's border colour around the frame.
class BorderBox : public QWidget {
 public:
  explicit BorderBox(QWidget* child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRegion border = QRegion(rect()).subtracted(QRegion(rect().adjusted(1, 1, -1, -1)));
    for (const QRect& part : border) painter.fillRect(part, MyTheme::color(*this).windowBorder);
  }
};

}  // namespace

std::shared_ptr<PortForwardTabsState> portForwardTabsState(WindowContext& ctx) {
  auto slot = ctx.find<PortForwardTabsSlot>();
  return slot ? slot->state : nullptr;
}

std::shared_ptr<PortForwardTabsState> installPortForwardTabs(WindowContext& ctx) {
  // Made first, so that it outlives the pages that register in it.
  ctx.state<PortForwardFfis>();
  auto state = std::make_shared<PortForwardTabsState>(ctx);
  ctx.state<PortForwardTabsSlot>().state = state;
  setSessionWindowTabs(ctx, state);
  closeSessionWindowThroughFrame(ctx, std::weak_ptr<PortForwardTabsState>(state));
  return state;
}

PortForwardTabsState::PortForwardTabsState(WindowContext& ctx) : ctx_(ctx) {
  controller_ = std::make_shared<DesktopTabController>(ctx_, DesktopTabType::portForward);
  registerDesktopTabController(ctx_, controller_);
  controller_->onSelected = [this](const QString& key) {
    ctx_.engine.window()->setWindowTitle(getWindowNameWithId(ctx_, key));
  };
  controller_->onRemoved = [this](int, const QString&) {
    if (controller_->length() > 0) return;
    // On the next turn: the window closes once its last tab went.
    std::weak_ptr<PortForwardTabsState> weak = weak_from_this();
    QTimer::singleShot(0, controller_.get(), [weak] {
      auto self = weak.lock();
      if (!self || self->controller_->length() > 0 || !self->ctx_.engine.window()->isVisible()) return;
      if (auto* mw = engine::MultiWindowPlugin::of(self->ctx_.engine)) {
        mw->close(self->windowId());
      } else {
        self->ctx_.engine.window()->close();
      }
    });
  };
}

PortForwardTabsState::~PortForwardTabsState() {
  controller_->onSelected = nullptr;
  controller_->onRemoved = nullptr;
}

qint64 PortForwardTabsState::windowId() const { return ctx_.currentWindowId.value_or(ctx_.engine.window_id()); }

void PortForwardTabsState::openFirstSession(const QJsonObject& windowArgs) {
  ctx_.state<PortForwardTabsTeardown>().state = weak_from_this();
  auto args = SessionWindowArgs::parse(WindowType::PortForward, windowArgs);
  if (args) {
    addTab(*args);
  } else {
    debug_print(QStringLiteral("port forward window without a session: ") + args.error());
  }
}

PortForwardPage* PortForwardTabsState::page(const QString& peerId) const {
  return qobject_cast<PortForwardPage*>(controller_->widget(peerId));
}

void PortForwardTabsState::addTab(const SessionWindowArgs& args) {
  TabInfo tab;
  tab.key = args.id;
  tab.label = args.id;
  tab.selectedIcon = TabIcon{TabIcon::Shape::desktopWindows, false};
  tab.unselectedIcon = TabIcon{TabIcon::Shape::desktopWindows, true};
  tab.closable = true;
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

QCoro::Task<void> PortForwardTabsState::addSession(SessionWindowArgs args) {
  std::weak_ptr<PortForwardTabsState> weak = weak_from_this();
  co_await windowOnTop(ctx_, windowId());
  if (!weak.lock()) co_return;
  if (controller_->widget(args.id)) {
    debug_print(QStringLiteral("port forward ") + args.id + QStringLiteral(" exists"));
    co_return;
  }
  addTab(args);
}

QStringList PortForwardTabsState::remoteList() const {
  QStringList keys;
  for (const auto& tab : controller_->state().tabs) keys << tab.key;
  return keys;
}

void PortForwardTabsState::clear() { controller_->clear(); }

PortForwardTabPage::PortForwardTabPage(WindowContext& ctx, std::shared_ptr<PortForwardTabsState> state,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("PortForwardTabPage"));
  DesktopTab::Params params;
  std::weak_ptr<PortForwardTabsState> weak = state;
  params.onWindowCloseButton = [weak]() -> QCoro::Task<bool> {
    if (auto self = weak.lock()) self->clear();
    co_return true;
  };
  params.tail = addButton(ctx);
  params.selectedBorderColor = QColor::fromRgba(kAccent);
  params.labelGetter = [&ctx](const QString& label) { return tablabelGetter(ctx, label); };
  frame_ = new DesktopTab(ctx, state->controller(), std::move(params));
  QObject::connect(frame_, &DesktopTab::sessionWindowClosed, frame_, [&ctx] { hideSessionWindow(ctx); });
  state->setFrame(frame_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new BorderBox(frame_));
}

QWidget* makeDesktopPortForwardScreen(WindowContext& ctx) {
  auto state = portForwardTabsState(ctx);
  if (!state) return new QWidget;
  auto* page = new PortForwardTabPage(ctx, state);
  page->setObjectName(QStringLiteral("DesktopPortForwardScreen"));
  return page;
}

}  // namespace ui
