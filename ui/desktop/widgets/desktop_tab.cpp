#include "desktop/widgets/desktop_tab.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QVariantAnimation>
#include <QWidgetAction>
#include <QWindowStateChangeEvent>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <QCoro/QCoroTimer>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/window_ops.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "engine/plugins/multi_window_plugin.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/state_model.h"
#include "shell/multi_window_manager.h"
#include "shell/window_placement.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/hover_tracker.h"
#include "widgets/overlay_dialog.h"

#include <algorithm>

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

// A terminal: a window with a prompt chevron and a cursor line.
void paintTerminal(QPainter& p, const QRectF& box, const QColor& color, bool outlined) {
  const double w = box.width();
  const QRectF frame(box.left() + w * 0.08, box.top() + w * 0.16, w * 0.84, w * 0.68);
  p.setPen(QPen(color, std::max(1.0, w / 12)));
  p.setBrush(outlined ? Qt::NoBrush : QBrush(color));
  p.drawRoundedRect(frame, w * 0.08, w * 0.08);
  const QColor ink = outlined ? color : QColor(Qt::white);
  p.setPen(QPen(ink, std::max(1.0, w / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF a(frame.left() + w * 0.16, frame.top() + w * 0.18);
  p.drawPolyline(QPolygonF{a, a + QPointF(w * 0.16, w * 0.14), a + QPointF(0, w * 0.28)});
  p.drawLine(QPointF(frame.left() + w * 0.42, frame.bottom() - w * 0.16),
             QPointF(frame.left() + w * 0.66, frame.bottom() - w * 0.16));
}

class TabIconView : public QWidget {
 public:
  TabIconView(TabIcon icon, QColor color) : icon_(icon), color_(color) { setFixedSize(kIconSize, kIconSize); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (icon_.shape == TabIcon::Shape::terminal) {
      paintTerminal(p, rect(), color_, icon_.outlined);
    } else {
      paintDesktopWindows(p, rect(), color_, icon_.outlined);
    }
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

void paintArrowDropDown(QPainter& p, const QRectF& box, const QColor& color) {
  const QPointF c = box.center();
  const double w = box.width() * 0.42;
  QPainterPath path;
  path.moveTo(c.x() - w, c.y() - w / 2);
  path.lineTo(c.x() + w, c.y() - w / 2);
  path.lineTo(c.x(), c.y() + w / 2);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.fillPath(path, color);
}

// The popup of showRightMenu: a click anywhere else closes it and still
// reaches what it was meant for.
class RightMenuPopup : public QWidget {
 public:
  RightMenuPopup() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("rightMenu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w != this && !isAncestorOf(w) && w->window() != this) QTimer::singleShot(0, this, [this] { close(); });
    }
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

struct RightMenuSlot {
  QPointer<QWidget> popup;
};

}  // namespace

std::function<void()> showRightMenu(WindowContext& ctx, const RightMenuBuilder& builder, const QPoint& globalPos) {
  auto& slot = ctx.state<RightMenuSlot>();
  if (slot.popup) slot.popup->close();
  auto* popup = new RightMenuPopup;
  QPointer<QWidget> guard(popup);
  std::function<void()> close = [guard] {
    if (guard) guard->close();
  };
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  if (QWidget* content = builder(close)) layout->addWidget(content);
  popup->setPalette(MyTheme::of(*ctx.engine.window()).palette());
  popup->adjustSize();
  // Right of the point and down from it, kept on the screen.
  QPoint at = globalPos;
  if (auto* screen = QGuiApplication::screenAt(globalPos)) {
    const QRect area = screen->availableGeometry();
    at.setX(std::max(area.left(), std::min(at.x(), area.right() - popup->width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() - popup->height())));
  }
  popup->move(at);
  popup->show();
  slot.popup = popup;
  QTimer::singleShot(ctx.state<RightMenuSettings>().autoCloseMs, popup, [popup] { popup->close(); });
  return close;
}

QWidget* currentRightMenu(WindowContext& ctx) {
  auto* slot = ctx.lookup<RightMenuSlot>();
  return slot ? slot->popup.data() : nullptr;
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
  QPointer<FFI> global = globalFFI(ctx).get();
  if (!global) co_return false;
  std::optional<bool> result;
  try {
    result = co_await sessionDialogs(*global).show<bool>(
        [&ctx](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close, QWidget*) -> QWidget* {
          auto* body = new QWidget;
          auto* layout = new QVBoxLayout(body);
          layout->setContentsMargins(0, 0, 0, 0);
          layout->addWidget(plainLabel(translate(ctx, QStringLiteral("Disconnect all devices?"))));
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


// ---- hidden tabs ------------------------------------------------------------------------------------

namespace {

// One entry of the drop-down: its text, and a close icon at its end while
// hovered, for a tab that can be closed.
class DropDownItem : public QWidget {
 public:
  DropDownItem(const QString& text, bool closable, std::function<void()> onSelect, std::function<void()> onClose)
      : onSelect_(std::move(onSelect)), onClose_(std::move(onClose)), closable_(closable) {
    setObjectName(QStringLiteral("dropDownItem"));
    setFixedHeight(32);
    setMinimumWidth(160);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    hover_ = new HoverTracker(this, [this](bool hovered) {
      if (hovered) return;
      onClose_hover_ = false;
      unsetCursor();
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    label_ = plainLabel(text);
    label_->setObjectName(QStringLiteral("dropDownItemText"));
    row->addWidget(label_, 1);
    row->addSpacing(kIconSize + 4);
  }
  QString text() const { return label_->text(); }
  bool closeShown() const { return closable_ && hover_->hovered(); }
  QRect closeRect() const { return QRect(width() - 8 - kIconSize, (height() - kIconSize) / 2, kIconSize, kIconSize); }
  void select() {
    if (onSelect_) onSelect_();
  }
  void closeTab() {
    if (closable_ && onClose_) onClose_();
  }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    const bool over = closeShown() && closeRect().contains(event->position().toPoint());
    if (over != onClose_hover_) {
      onClose_hover_ = over;
      if (over) {
        setCursor(Qt::PointingHandCursor);
      } else {
        unsetCursor();
      }
      update();
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    if (closeShown() && closeRect().contains(event->position().toPoint())) {
      closeTab();
    } else {
      select();
    }
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover_->hovered()) p.fillRect(rect(), palette().color(QPalette::Highlight).lighter(170));
    if (closeShown()) paintCross(p, closeRect(), onClose_hover_ ? QColor(Qt::red) : palette().color(QPalette::Text));
  }

 private:
  std::function<void()> onSelect_;
  std::function<void()> onClose_;
  bool closable_;
  HoverTracker* hover_ = nullptr;
  bool onClose_hover_ = false;
  QLabel* label_ = nullptr;
};

}  // namespace

TabDropDownButton::TabDropDownButton(WindowContext& ctx, std::weak_ptr<DesktopTabController> controller,
                                     QStringList keys, std::function<QString(const QString&)> labelGetter,
                                     QWidget* parent)
    : ActionIcon(
          ctx, QString(), paintArrowDropDown,
          [this] {
            auto* menu = buildMenu();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(tapDown_);
          },
          false, 12, 27, parent),
      ctx_(ctx), controller_(std::move(controller)), keys_(std::move(keys)), labelGetter_(std::move(labelGetter)) {
  setObjectName(QStringLiteral("tabDropDown"));
  setOnTapDown([this](const QPoint& global) { tapDown_ = global; });
}

QStringList TabDropDownButton::offeredKeys() const {
  QStringList out;
  auto controller = controller_.lock();
  if (!controller) return out;
  for (const auto& tab : controller->state().tabs) {
    if (keys_.contains(tab.key)) out << tab.key;
  }
  return out;
}

QString TabDropDownButton::itemText(const QString& key) const {
  auto controller = controller_.lock();
  int position = 0;
  QString label = key;
  if (controller) {
    const auto& tabs = controller->state().tabs;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i].key != key) continue;
      position = static_cast<int>(i) + 1;
      label = tabs[i].label;
      break;
    }
  }
  if (labelGetter_) label = labelGetter_(label);
  return QString::number(position) + QStringLiteral(". ") + label;
}

QMenu* TabDropDownButton::buildMenu() {
  // Not the button's: the button may be rebuilt while the menu is open.
  auto* menu = new QMenu;
  // A window of its own: it takes the theme of the window it opens from.
  menu->setPalette(MyTheme::of(*this).palette());
  menu->setObjectName(QStringLiteral("tabDropDownMenu"));
  QPointer<QMenu> guard(menu);
  auto weak = controller_;
  for (const QString& key : offeredKeys()) {
    std::function<void()> onClose;
    bool closable = false;
    if (auto controller = weak.lock()) {
      for (const auto& tab : controller->state().tabs) {
        if (tab.key == key && tab.onClose) {
          onClose = tab.onClose;
          closable = true;
        }
      }
    }
    auto* item = new DropDownItem(
        itemText(key), closable,
        [weak, key, guard] {
          if (auto c = weak.lock()) c->jumpToByKey(key);
          if (guard) guard->close();
        },
        [onClose, guard] {
          if (onClose) onClose();
          if (guard) guard->close();
        });
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(item);
    action->setData(key);
    menu->addAction(action);
  }
  menu_ = menu;
  return menu;
}

WindowActionPanel::WindowActionPanel(WindowContext& ctx, DesktopTab& frame,
                                     std::weak_ptr<DesktopTabController> controller, QWidget* tail,
                                     std::function<QString(const QString&)> labelGetter, QWidget* parent)
    : QWidget(parent), ctx_(ctx), frame_(frame), controller_(std::move(controller)),
      labelGetter_(std::move(labelGetter)) {
  setObjectName(QStringLiteral("WindowActionPanel"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  row_->addStretch(1);
  if (tail) row_->addWidget(tail);
  if (auto c = controller_.lock()) connect(c.get(), &DesktopTabController::changed, this, &WindowActionPanel::refresh);
  connect(&frame_, &DesktopTab::invisibleTabKeysChanged, this, &WindowActionPanel::refresh);
  refresh();
}

bool WindowActionPanel::showTabDowndown() const {
  auto c = controller_.lock();
  if (!c || c->length() < 2) return false;
  switch (c->tabType()) {
    case DesktopTabType::remoteScreen:
    case DesktopTabType::fileTransfer:
    case DesktopTabType::viewCamera:
    case DesktopTabType::portForward:
    case DesktopTabType::cm:
      return true;
    default:
      return false;
  }
}

QStringList WindowActionPanel::existingInvisibleTab() const {
  QStringList out;
  auto c = controller_.lock();
  if (!c) return out;
  for (const QString& key : frame_.invisibleTabKeys()) {
    if (std::any_of(c->state().tabs.begin(), c->state().tabs.end(), [&](const TabInfo& t) { return t.key == key; })) {
      out << key;
    }
  }
  return out;
}

void WindowActionPanel::refresh() {
  const QStringList keys = existingInvisibleTab();
  const bool shown = showTabDowndown() && !keys.isEmpty();
  if (dropDown_ && shown && dropDown_->keys() == keys) return;
  if (dropDown_) {
    dropDown_->hide();
    dropDown_->deleteLater();
    dropDown_ = nullptr;
  }
  if (!shown) return;
  dropDown_ = new TabDropDownButton(ctx_, controller_, keys, labelGetter_, this);
  row_->insertWidget(1, dropDown_);
  dropDown_->show();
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
  label_ = plainLabel();
  label_->setObjectName(QStringLiteral("tabLabel"));
  label_->setAlignment(Qt::AlignCenter);
  const QString shown = type == DesktopTabType::main ? translate(ctx, text) : text;
  label_->setText(label_->fontMetrics().elidedText(shown, Qt::ElideRight, params.maxLabelWidth));
  label_->setProperty("fullText", shown);
  label_->setMaximumWidth(params.maxLabelWidth);
  if (type != DesktopTabType::main) label_->setToolTip(plainToolTip(shown));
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
  new HoverTracker(this, [this](bool hovered) { close_->setVisible(hovered && closable_); });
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
    : QWidget(parent), ctx_(ctx), engine_(&ctx.engine), controller_(controller.get()), weak_(controller),
      params_(std::move(params)) {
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
  // The strip is worked with the mouse: the keys stay with the page (a terminal's typing).
  strip_->setFocusPolicy(Qt::NoFocus);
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
  panel_ = new WindowActionPanel(ctx_, *this, weak_, params_.tail, params_.labelGetter);
  bar->addWidget(panel_);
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
  column->addWidget(params_.pageViewBuilder ? params_.pageViewBuilder(pages_) : pages_, 1);

  connect(controller_, &DesktopTabController::changed, this, &DesktopTab::rebuildTabs);
  connect(controller_, &DesktopTabController::followUp, this, &DesktopTab::followUp);
  connect(&stateGlobal(ctx_), &StateGlobal::showTabBarChanged, this, &DesktopTab::updateTitleBarVisible);
  connect(strip_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &DesktopTab::updateVisibility);
  connect(strip_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &DesktopTab::updateVisibility);
  strip_->viewport()->installEventFilter(this);

  wheelDebounce_ = new QTimer(this);
  wheelDebounce_->setSingleShot(true);
  wheelDebounce_->setInterval(ctx_.state<WheelScroll>().debounceMs);
  connect(wheelDebounce_, &QTimer::timeout, this, [this] {
    auto* bar = strip_->horizontalScrollBar();
    const auto& wheel = ctx_.state<WheelScroll>();
    wheelAnimation_->stop();
    wheelAnimation_->setDuration(wheel.animationMs);
    wheelAnimation_->setStartValue(double(bar->value()));
    wheelAnimation_->setEndValue(bar->value() + wheel.factor * wheelDelta_);
    wheelAnimation_->start();
  });
  wheelAnimation_ = new QVariantAnimation(this);
  QEasingCurve ease(QEasingCurve::BezierSpline);
  ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  wheelAnimation_->setEasingCurve(ease);
  connect(wheelAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    strip_->horizontalScrollBar()->setValue(qRound(value.toDouble()));
  });

  // The window's events, whichever plug-in drives the window.
  if (auto* window = ctx_.engine.window()) {
    window->installEventFilter(this);
    filteredWindow_ = window;
  }
  QTimer::singleShot(500, this, [this] {
    auto* window = ctx_.engine.window();
    if (!window || !controller_) return;
    const bool maximized = window->isMaximized();
    if (!isMainWindowTabType(controller_->tabType())) {
      debug_print(QStringLiteral("isMaximized ") + (maximized ? QStringLiteral("true") : QStringLiteral("false")));
    }
    if (maximized != stateGlobal(ctx_).isMaximized()) {
      QTimer::singleShot(0, this, [this, maximized] {
        stateGlobal(ctx_).setMaximized(maximized);
        update();
      });
    }
  });

  updateTitleBarVisible();
  rebuildTabs();
  followUp(controller_->state().selected);
}

QScrollBar* DesktopTab::stripScrollBar() const { return strip_->horizontalScrollBar(); }

void DesktopTab::updateVisibility() {
  const auto views = tabViews();
  const QRect viewport = strip_->viewport()->rect();
  bool changed = false;
  for (auto* view : views) {
    const QRect at(view->mapTo(strip_->viewport(), QPoint()), view->size());
    const QRect shown = at.intersected(viewport);
    const double fraction = view->width() > 0 ? double(shown.width()) / view->width() : 0.0;
    const auto last = visibleFraction_.find(view->key());
    if (last != visibleFraction_.end() && last->second == fraction) continue;
    visibleFraction_[view->key()] = fraction;
    if (fraction < 0.75) {
      if (!invisibleTabKeys_.contains(view->key())) {
        invisibleTabKeys_ << view->key();
        changed = true;
      }
      // Keys of tabs that went meanwhile go now.
      if (controller_) {
        const auto& tabs = controller_->state().tabs;
        const auto before = invisibleTabKeys_.size();
        invisibleTabKeys_.removeIf([&](const QString& key) {
          return std::none_of(tabs.begin(), tabs.end(), [&](const TabInfo& t) { return t.key == key; });
        });
        changed = changed || invisibleTabKeys_.size() != before;
      }
    } else if (invisibleTabKeys_.removeAll(view->key()) > 0) {
      changed = true;
    }
  }
  if (changed) emit invisibleTabKeysChanged();
}

void DesktopTab::onWheel(double dy) {
  if (strip_->horizontalScrollBar()->maximum() <= 0) return;
  wheelDelta_ = dy;
  wheelDebounce_->start();
}

void DesktopTab::saveFrame(bool flush) {
  [[maybe_unused]] auto saving = [](WindowContext& ctx, bool main, bool flush) -> QCoro::Task<void> {
    try {
      if (main) {
        co_await saveWindowPosition(ctx, WindowType::Main, std::nullopt, flush);
      } else if (ctx.currentWindowType && ctx.currentWindowId) {
        co_await saveWindowPosition(ctx, *ctx.currentWindowType, ctx.currentWindowId, flush);
      }
    } catch (const std::exception& e) {
      debug_print(QStringLiteral("Error saving window position: ") + QString::fromUtf8(e.what()));
    }
  }(ctx_, controller_ && controller_->tabType() == DesktopTabType::main, flush);
}

void DesktopTab::setMaximizedFlag(bool maximized) {
  stateGlobal(ctx_).setMaximized(maximized);
  saveFrame(false);
  update();
}

void DesktopTab::onWindowEvent(QEvent* event) {
  auto& state = stateGlobal(ctx_);
  switch (event->type()) {
    case QEvent::WindowActivate:
      state.setFocused(true);
      break;
    case QEvent::WindowDeactivate:
      state.setFocused(false);
      break;
    case QEvent::WindowStateChange: {
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = ctx_.engine.window()->windowState();
      if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
        state.isMinimized = true;
        state.setMaximized(false);
      } else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized)) {
        state.isMinimized = false;
        setMaximizedFlag(true);
      } else if (!(now & Qt::WindowMaximized) && (before & Qt::WindowMaximized) && !(now & Qt::WindowMinimized)) {
        state.isMinimized = false;
        setMaximizedFlag(false);
      }
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
      saveFrame(false);
      break;
    default:
      break;
  }
}

DesktopTab::~DesktopTab() {
  // The window may outlive this frame, or be what is deleting it.
  if (filteredWindow_) filteredWindow_->removeEventFilter(this);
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
  // A tab that left the list reports again when it comes back.
  std::erase_if(visibleFraction_, [&](const auto& entry) {
    return std::none_of(state.tabs.begin(), state.tabs.end(), [&](const TabInfo& t) { return t.key == entry.first; });
  });
  QTimer::singleShot(0, this, &DesktopTab::updateVisibility);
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
  updateVisibility();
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
  if (watched == filteredWindow_.data()) {
    // A window that is going has no state left to follow.
    if (!engine_->closing() && engine_->context()) onWindowEvent(event);
    return QWidget::eventFilter(watched, event);
  }
  if (strip_ && watched == strip_->viewport()) {
    if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      // One notch moves 20 pixels' worth; scrolling down runs to the right.
      const double dy = wheel->pixelDelta().isNull() ? -wheel->angleDelta().y() / 120.0 * 20.0
                                                     : -double(wheel->pixelDelta().y());
      onWheel(dy);
      return true;
    }
    if (event->type() == QEvent::Resize) QTimer::singleShot(0, this, &DesktopTab::updateVisibility);
    return QWidget::eventFilter(watched, event);
  }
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

QCoro::Task<void> DesktopTab::fullScreenWait(std::function<bool()> stillFullScreen) {
  QPointer<DesktopTab> self(this);
  const auto wait = ctx_.state<FullScreenWait>();
  int counter = 0;
  while (true) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(wait.tickMs));
    if (!self) co_return;
    ++counter;
    if (!stillFullScreen() || counter >= wait.maxTicks) break;
  }
  co_await QCoro::sleepFor(std::chrono::milliseconds(wait.settleMs));
}

QCoro::Task<void> DesktopTab::onWindowClose() {
  if (closing_ || !controller_) co_return;
  closing_ = true;
  QPointer<DesktopTab> self(this);
  WindowContext& ctx = ctx_;
  const bool main = isMainWindowTabType(controller_->tabType());
  try {
    if (main) {
      co_await saveWindowPosition(ctx, WindowType::Main, std::nullopt, true);
    } else if (ctx.currentWindowType && ctx.currentWindowId) {
      co_await saveWindowPosition(ctx, *ctx.currentWindowType, ctx.currentWindowId, true);
    }
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("Error saving window position: ") + QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  auto* window = ctx.engine.window();

  if (main) {
    // The main window only hides; the application ends once no window shows.
    auto& manager = corvalisWinManager(ctx);
    const auto& active = manager.activeIds();
    if (std::find(active.begin(), active.end(), 0) != active.end()) {
      co_await manager.unregisterActiveWindow(0);
      if (!self) co_return;
    }
    if (window->isFullScreen()) {
      window->set_full_screen(false);
      co_await fullScreenWait([window] { return window->isFullScreen(); });
      if (!self) co_return;
    }
    closing_ = false;
    WindowOps(ctx).hide();
    co_return;
  }

  if (params_.onWindowCloseButton) {
    const bool close = co_await params_.onWindowCloseButton();
    if (!self) co_return;
    if (!close) {
      closing_ = false;
      co_return;
    }
  }
  const qint64 id = ctx.currentWindowId.value_or(ctx.engine.window_id());
  auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
  auto isFullScreen = [&ctx, id] {
    auto* mw = engine::MultiWindowPlugin::of(ctx.engine);
    auto answer = mw ? mw->is_full_screen(id) : std::nullopt;
    return answer.value_or(ctx.engine.window()->isFullScreen());
  };
  if (isFullScreen()) {
    if (!mw || !mw->set_full_screen(id, false)) window->showNormal();
    stateGlobal(ctx).setFullscreen(false, false);
    co_await fullScreenWait(isFullScreen);
    if (!self) co_return;
  }
  closing_ = false;
  emit sessionWindowClosed();
}

}  // namespace ui
