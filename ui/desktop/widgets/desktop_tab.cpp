#include "desktop/widgets/desktop_tab.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <QCoro/QCoroTimer>

#include "common.h"
#include "common/debug_print.h"
#include "common/theme.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog/dialog_parts.h"
#include "common/widgets/overlay_dialog.h"
#include "common/window_context.h"
#include "common/window_ops.h"
#include "common/window_placement.h"
#include "desktop/pages/session_window_messages.h"
#include "generated_bridge/corvalis_impl.h"
#include "generated_bridge/platform_ffi.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"

namespace ui {

namespace {

constexpr int kIconSize = 18;
constexpr int kMacButtonsSpace = 78;

// The last click on any title bar of the window, for double-click detection.
struct TitleBarClicks {
  qint64 lastMs = 0;
};

void paintDesktopWindows(QPainter& p, const QRectF& box, const QColor& color, bool outlined) {
  const double w = box.width();
  const QRectF screen(box.left() + w * 0.08, box.top() + w * 0.16, w * 0.84, w * 0.56);
  p.setPen(QPen(color, std::max(1.0, w / 12)));
  p.setBrush(outlined ? Qt::NoBrush : QBrush(color));
  p.drawRect(screen);
  p.setBrush(color);
  p.drawRect(QRectF(box.left() + w * 0.42, screen.bottom(), w * 0.16, w * 0.1));
  p.drawRect(QRectF(box.left() + w * 0.28, screen.bottom() + w * 0.1, w * 0.44, w * 0.04));
}

class TabIconView : public QWidget {
 public:
  TabIconView(TabIcon icon, QColor color) : icon_(icon), color_(color) { setFixedSize(kIconSize, kIconSize); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintDesktopWindows(p, rect(), color_, icon_.outlined);
  }

 private:
  TabIcon icon_;
  QColor color_;
};

void paintCross(QPainter& p, const QRectF& box, const QColor& color) {
  const double m = box.width() * 0.28;
  p.setPen(QPen(color, 1.4));
  p.drawLine(box.topLeft() + QPointF(m, m), box.bottomRight() - QPointF(m, m));
  p.drawLine(QPointF(box.right() - m, box.top() + m), QPointF(box.left() + m, box.bottom() - m));
}

void paintPlus(QPainter& p, const QRectF& box, const QColor& color) {
  const QPointF c = box.center();
  const double r = box.width() / 2;
  p.setPen(QPen(color, 1.5));
  p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
}

}  // namespace

// ---- title bar icon button ------------------------------------------------------------------------

ActionIcon::ActionIcon(WindowContext& ctx, QString message, Painter icon, std::function<void()> onTap, bool isClose,
                       double iconSize, double boxSize, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), onTap_(std::move(onTap)), isClose_(isClose), iconSize_(iconSize),
      boxSize_(boxSize) {
  setToolTip(message.isEmpty() ? QString() : translate(ctx, message));
  setFixedSize(static_cast<int>(boxSize_), static_cast<int>(boxSize_));
  setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize ActionIcon::sizeHint() const { return QSize(static_cast<int>(boxSize_), static_cast<int>(boxSize_)); }

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = MyTheme::tabbar(*this);
  if (hovered_) p.fillRect(rect(), isClose_ ? QColor(0xFFC42B1C) : theme.hoverColor);
  QColor color = Qt::gray;
  if (onTap_) color = (hovered_ && isClose_) ? QColor(Qt::white) : theme.unSelectedIconColor;
  const QRectF box((boxSize_ - iconSize_) / 2, (boxSize_ - iconSize_) / 2, iconSize_, iconSize_);
  if (icon_) icon_(p, box, color);
}

void ActionIcon::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ActionIcon::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void ActionIcon::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

ActionIcon* addButton(WindowContext& ctx) {
  auto* button = new ActionIcon(
      ctx, QStringLiteral("New Connection"), paintPlus,
      [&ctx] {
        [[maybe_unused]] auto sent =
            corvalisWinManager(ctx).call(WindowType::Main, QStringLiteral("main_window_on_top"), QString());
      },
      false, 12, 27);
  button->setObjectName(QStringLiteral("AddButton"));
  return button;
}

QString tablabelGetter(WindowContext& ctx, const QString& peerId) {
  QString alias;
  if (auto b = bind(ctx)) alias = (*b)->mainGetPeerOptionSync(peerId, QStringLiteral("alias")).value_or(QString());
  return getDesktopTabLabel(ctx, peerId, alias);
}

QCoro::Task<bool> closeConfirmDialog(WindowContext& ctx) {
  auto global = globalFFI(ctx);
  if (!global) co_return false;
  std::optional<bool> result;
  try {
    result = co_await global->dialogManager().show<bool>(
        [&ctx](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
          auto* body = new QWidget;
          auto* layout = new QVBoxLayout(body);
          layout->setContentsMargins(0, 0, 0, 0);
          layout->addWidget(new QLabel(translate(ctx, QStringLiteral("Disconnect all devices?"))));
          auto* box = new QCheckBox(translate(ctx, QStringLiteral("Confirm before closing multiple tabs")));
          box->setObjectName(QStringLiteral("confirmClosingTabs"));
          box->setChecked(true);
          layout->addWidget(box);
          QPointer<QCheckBox> guard = box;
          auto submit = [&ctx, guard, close] {
            const QString key = QStringLiteral("enable-confirm-closing-tabs");
            const bool on = guard && guard->isChecked();
            if (auto b = bind(ctx)) {
              [[maybe_unused]] auto stored = (*b)->mainSetLocalOption(key, bool2option(ctx, key, on));
            }
            close(true);
          };
          auto cancel = [close] { close(std::nullopt); };
          auto* title = dialogTitleRow(ctx, IconKind::info, QStringLiteral("Warning"), QColor(Qt::red));
          return CustomAlertDialog::make(body,
                                         {dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined()),
                                          dialogButton(ctx, QStringLiteral("OK"), submit)},
                                         submit, cancel, title);
        },
        DialogShowOptions::tagged(QStringLiteral("close-confirm")));
  } catch (const DialogError& e) {
    debug_print(QString::fromUtf8(e.what()));
  }
  co_return result.value_or(false);
}

bool toggleMaximize(WindowContext& ctx, bool isMainWindow) {
  Q_UNUSED(isMainWindow);
  auto* window = ctx.engine.window();
  if (window->isMaximized()) {
    window->showNormal();
    return false;
  }
  window->showMaximized();
  return true;
}

void startDragging(WindowContext& ctx, bool isMainWindow) {
  Q_UNUSED(isMainWindow);
  if (auto* handle = ctx.engine.window()->windowHandle()) handle->startSystemMove();
}

void setMovable(WindowContext& ctx, bool isMainWindow) {
  // Our windows move only by the drag region, never by their background.
  Q_UNUSED(ctx);
  Q_UNUSED(isMainWindow);
}

// ---- one tab ----------------------------------------------------------------------------------------

TabView::TabView(WindowContext& ctx, const TabInfo& tab, int index, bool selected, bool dividerShown,
                 DesktopTabType type, const DesktopTab::Params& params, std::function<void()> onClick,
                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), key_(tab.key), selected_(selected), dividerShown_(dividerShown), closable_(tab.closable),
      borderColor_(params.selectedBorderColor), onClick_(std::move(onClick)) {
  Q_UNUSED(index);
  setObjectName(QStringLiteral("tab_") + tab.key);
  const bool mainKind = type == DesktopTabType::main || type == DesktopTabType::install;
  setFixedHeight(mainKind ? 27 : 28);
  const auto& theme = ctx.engine.window() ? MyTheme::of(ctx).tabbar : TabbarTheme::light;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 5, 0);
  row->setSpacing(0);

  QWidget* icon = nullptr;
  if (tab.selectedIcon && tab.unselectedIcon) {
    icon = new TabIconView(selected ? *tab.selectedIcon : *tab.unselectedIcon,
                           selected ? theme.selectedTabIconColor : theme.unSelectedTabIconColor);
  }
  const QString text = params.labelGetter ? params.labelGetter(tab.label) : tab.label;
  label_ = new QLabel;
  label_->setObjectName(QStringLiteral("tabLabel"));
  label_->setAlignment(Qt::AlignCenter);
  const QString shown = type == DesktopTabType::main ? translate(ctx, text) : text;
  label_->setText(label_->fontMetrics().elidedText(shown, Qt::ElideRight, params.maxLabelWidth));
  label_->setProperty("fullText", shown);
  label_->setMaximumWidth(params.maxLabelWidth);
  if (type != DesktopTabType::main) label_->setToolTip(shown);
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, selected ? theme.selectedTextColor : theme.unSelectedTextColor);
  label_->setPalette(pal);

  QWidget* content = nullptr;
  if (params.tabBuilder) {
    content = params.tabBuilder(tab.key, icon, label_);
  } else {
    content = new QWidget;
    auto* inner = new QHBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(5);
    if (icon) inner->addWidget(icon);
    inner->addWidget(label_);
  }
  row->addWidget(content);
  if (params.tabMenu) {
    const QString key = tab.key;
    auto menu = params.tabMenu;
    onMenu_ = [menu, key](const QPoint& global) { menu(key, global); };
  }
  const QColor closeColor = selected ? theme.selectedIconColor : theme.unSelectedIconColor;
  close_ = new ActionIcon(ctx, QString(),
                          [closeColor](QPainter& p, const QRectF& box, const QColor&) { paintCross(p, box, closeColor); },
                          std::move(onClose), false, kIconSize, kIconSize);
  close_->setObjectName(QStringLiteral("tabClose"));
  row->addSpacing(10);
  row->addWidget(close_);
  close_->setVisible(false);
  row->addSpacing(1);
  setAttribute(Qt::WA_Hover);
}

bool TabView::closeButtonShown() const { return close_ && !close_->isHidden(); }

QString TabView::shownLabel() const { return label_->property("fullText").toString(); }

void TabView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& theme = MyTheme::tabbar(*this);
  if (selected_) {
    p.fillRect(rect(), theme.selectedTabBackgroundColor);
    if (borderColor_) p.fillRect(QRect(0, height() - 1, width(), 1), *borderColor_);
  }
  if (dividerShown_) p.fillRect(QRect(width() - 1, 10, 1, std::max(0, height() - 20)), theme.dividerColor);
}

void TabView::enterEvent(QEnterEvent*) {
  if (closable_) close_->setVisible(true);
}

void TabView::leaveEvent(QEvent*) { close_->setVisible(false); }

void TabView::mousePressEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::RightButton) {
    if (onMenu_) onMenu_(event->globalPosition().toPoint());
    return;
  }
  if (event->button() == Qt::LeftButton && onClick_) onClick_();
}

// ---- the frame --------------------------------------------------------------------------------------

DesktopTab::DesktopTab(WindowContext& ctx, std::shared_ptr<DesktopTabController> controller, Params params,
                       QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller.get()), weak_(controller), params_(std::move(params)) {
  setObjectName(QStringLiteral("DesktopTab"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const DesktopTabType type = controller_->tabType();
  titleBar_ = new QWidget;
  titleBar_->setObjectName(QStringLiteral("titleBar"));
  titleBar_->setFixedHeight(28);
  auto* bar = new QHBoxLayout(titleBar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(10);
  dragRegion_ = new QWidget;
  dragRegion_->setObjectName(QStringLiteral("dragRegion"));
  dragRegion_->installEventFilter(this);
  auto* drag = new QHBoxLayout(dragRegion_);
  drag->setContentsMargins(kMacButtonsSpace, 0, 0, 0);
  drag->setSpacing(0);
  strip_ = new QScrollArea;
  strip_->setFrameShape(QFrame::NoFrame);
  strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_->setWidgetResizable(true);
  strip_->viewport()->setAutoFillBackground(false);
  stripContent_ = new QWidget;
  stripContent_->installEventFilter(this);
  stripLayout_ = new QHBoxLayout(stripContent_);
  stripLayout_->setContentsMargins(0, 0, 0, 0);
  stripLayout_->setSpacing(0);
  strip_->setWidget(stripContent_);
  drag->addWidget(strip_, 1);
  bar->addWidget(dragRegion_, 1);
  // The panel at the end: the tail; the system's own buttons serve for the rest.
  if (params_.tail) bar->addWidget(params_.tail);
  column->addWidget(titleBar_);
  if (type == DesktopTabType::main || type == DesktopTabType::install) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    titleBar_->setFixedHeight(27);
  }

  pages_ = new QStackedWidget;
  pages_->setObjectName(QStringLiteral("pageArea"));
  if (type == DesktopTabType::remoteScreen) {
    pages_->setAutoFillBackground(true);
    QPalette pal = pages_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pages_->setPalette(pal);
  }
  column->addWidget(pages_, 1);

  connect(controller_, &DesktopTabController::changed, this, &DesktopTab::rebuildTabs);
  connect(controller_, &DesktopTabController::followUp, this, &DesktopTab::followUp);
  connect(&stateGlobal(ctx_), &StateGlobal::showTabBarChanged, this, &DesktopTab::updateTitleBarVisible);
  updateTitleBarVisible();
  rebuildTabs();
  followUp(controller_->state().selected);
}

DesktopTab::~DesktopTab() {
  if (!controller_) return;
  // The pages belong to the controller: they outlive a rebuilt frame.
  for (const auto& tab : controller_->state().tabs) {
    if (tab.page && tab.page->parent() == pages_) {
      pages_->removeWidget(tab.page);
      tab.page->hide();
      tab.page->setParent(nullptr);
    }
  }
}

std::vector<TabView*> DesktopTab::tabViews() const {
  std::vector<TabView*> out;
  for (int i = 0; i < stripLayout_->count(); ++i) {
    if (auto* view = qobject_cast<TabView*>(stripLayout_->itemAt(i)->widget())) out.push_back(view);
  }
  return out;
}

void DesktopTab::updateTitleBarVisible() { titleBar_->setVisible(stateGlobal(ctx_).showTabBar()); }

void DesktopTab::rebuildTabs() {
  while (auto* item = stripLayout_->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (!controller_) return;
  const auto& state = controller_->state();
  const DesktopTabType type = controller_->tabType();
  const bool hidden = type == DesktopTabType::install || (type == DesktopTabType::main && state.tabs.size() == 1);
  if (!hidden) {
    for (int i = 0; i < static_cast<int>(state.tabs.size()); ++i) {
      const TabInfo& tab = state.tabs[i];
      const bool selected = i == state.selected;
      const bool divider = !selected && i + 1 != state.selected;
      auto weak = weak_;
      auto onClick = [weak, i, onTap = tab.onTap] {
        if (auto c = weak.lock()) c->jumpTo(i, true);
        if (onTap) onTap();
      };
      auto onClose = [weak, i, onClose = tab.onClose] {
        if (onClose) {
          onClose();
        } else if (auto c = weak.lock()) {
          c->remove(i);
        }
      };
      stripLayout_->addWidget(new TabView(ctx_, tab, i, selected, divider, type, params_, onClick, onClose));
    }
  }
  stripLayout_->addStretch(1);
  syncPages();
}

void DesktopTab::syncPages() {
  if (!controller_) return;
  const auto& tabs = controller_->state().tabs;
  // Pages of tabs that left the list were taken out by their deletion.
  for (const auto& tab : tabs) {
    if (tab.page && pages_->indexOf(tab.page) < 0) pages_->addWidget(tab.page);
  }
}

void DesktopTab::followUp(int index) {
  if (!controller_) return;
  const auto& tabs = controller_->state().tabs;
  if (index >= 0 && index < static_cast<int>(tabs.size()) && tabs[index].page) {
    pages_->setCurrentWidget(tabs[index].page);
  }
  const auto views = tabViews();
  if (index >= 0 && index < static_cast<int>(views.size())) strip_->ensureWidgetVisible(views[index], 0, 0);
  // Tabs less than three quarters in view are offered by the panel.
  invisibleTabKeys_.clear();
  const QRect viewport = strip_->viewport()->rect();
  for (auto* view : views) {
    const QRect shown = QRect(view->mapTo(strip_->viewport(), QPoint()), view->size()).intersected(viewport);
    const double fraction = view->width() > 0 ? double(shown.width()) / view->width() : 1.0;
    if (fraction < 0.75) invisibleTabKeys_ << view->key();
  }
}

void DesktopTab::handleTitleClick() {
  if (isIncomingOnly(ctx_) && ctx_.currentDesktopType == DesktopType::main) return;
  if (!params_.showMaximize || !controller_) return;
  auto& clicks = ctx_.state<TitleBarClicks>();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  int interval = 500;
  if (auto b = bind(ctx_)) interval = (*b)->getDoubleClickTime().value_or(interval);
  const qint64 last = std::exchange(clicks.lastMs, now);
  if (now - last < interval) {
    stateGlobal(ctx_).setMaximized(toggleMaximize(ctx_, isMainWindowTabType(controller_->tabType())));
  }
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  if (controller_ && (watched == dragRegion_ || watched == stripContent_)) {
    const bool main = isMainWindowTabType(controller_->tabType());
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
          pressed_ = true;
          pressPos_ = e->globalPosition().toPoint();
        }
        break;
      }
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (pressed_ && (e->globalPosition().toPoint() - pressPos_).manhattanLength() > 4) {
          pressed_ = false;
          startDragging(ctx_, main);
        }
        break;
      }
      case QEvent::MouseButtonRelease:
        if (pressed_) handleTitleClick();
        pressed_ = false;
        setMovable(ctx_, main);
        break;
      case QEvent::MouseButtonDblClick:
        // Every click counts once, the second of a pair too.
        handleTitleClick();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> DesktopTab::onWindowClose() {
  if (closing_) co_return;
  closing_ = true;
  QPointer<DesktopTab> self(this);
  WindowContext& ctx = ctx_;
  const auto type = ctx.currentWindowType.value_or(WindowType::Unknown);
  if (ctx.currentWindowId) {
    co_await saveWindowPosition(ctx, type, ctx.currentWindowId, true);
  }
  if (!self) co_return;
  if (params_.onWindowCloseButton) {
    const bool close = co_await params_.onWindowCloseButton();
    if (!self) co_return;
    if (!close) {
      closing_ = false;
      co_return;
    }
  }
  auto* window = ctx.engine.window();
  if (window->isFullScreen()) {
    window->showNormal();
    stateGlobal(ctx).setFullscreen(false, false);
    const auto& wait = ctx.state<FullScreenWait>();
    for (int tick = 0; tick < wait.maxTicks && window->isFullScreen(); ++tick) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(wait.tickMs));
      if (!self) co_return;
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(wait.settleMs));
    if (!self) co_return;
  }
  closing_ = false;
  hideSessionWindow(ctx);
}

}  // namespace ui
