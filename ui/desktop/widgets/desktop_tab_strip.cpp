// The tab strip of a tab frame: one tab, its icon, the add button, and the drop-down of
// the tabs scrolled out of sight.
#include "desktop/widgets/desktop_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidgetAction>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "ground/window_context.h"
#include "shell/multi_window_manager.h"
#include "widgets/hover_tracker.h"

#include <algorithm>

namespace ui {

namespace {

// Draws the tabs of the strip and, at the end of the title bar, offers a menu of the tabs that are
// out of sight. The panel listens to the controller's changes and to the frame's list of hidden
// keys, and keeps a drop-down button only while some hidden key still has a tab. A press on the
// button records the place, and the tap builds a menu from the controller's state at that moment,
// whose entries jump to their tab or close it. The panel, button and menu hold the controller
// weakly, so they lock it before use and treat a controller that is gone as having no tabs. A
// tab's selection, text and icon colours are fixed when it is built, so a change in these needs a
// new TabView.
constexpr int kIconSize = 18;

// All measures are fractions of the box width, so the shape scales with a square box. At 18 pixels
// the screen is 15.12 by 10.08 and starts at (1.44, 2.88), and the pen is 18 / 12 = 1.5 wide. The
// stand hangs from the screen's bottom edge and the foot from the stand, so moving the screen
// moves all three.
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
  // On a filled frame the prompt would vanish in its own colour, so it is drawn in white there.
  const QColor ink = outlined ? color : QColor(Qt::white);
  p.setPen(QPen(ink, std::max(1.0, w / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF a(frame.left() + w * 0.16, frame.top() + w * 0.18);
  // The chevron runs from its top end to the tip at the right and back to the left, 0.28 of the
  // width below where it began. The brush was cleared above, so only the line shows.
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
    // Shapes other than the terminal are drawn as the desktop screen, so a new shape needs its own
    // branch here.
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
  // The cross is inset by 28% on each side: in an 18 pixel box that is 5.04, which leaves strokes
  // spanning 7.92 pixels each way.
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
  // Half the triangle's width; its height is the same amount. A box 12 wide gives a triangle 10.08
  // wide and 5.04 high, centred on the box.
  const double w = box.width() * 0.42;
  QPainterPath path;
  path.moveTo(c.x() - w, c.y() - w / 2);
  path.lineTo(c.x() + w, c.y() - w / 2);
  path.lineTo(c.x(), c.y() + w / 2);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.fillPath(path, color);
}

}  // namespace

ActionIcon* addButton(WindowContext& ctx) {
  auto* button = new ActionIcon(
      ctx, QStringLiteral("New Connection"), paintPlus,
      [&ctx] {
        // The result is dropped, as nothing here waits for the main window's answer. The context
        // is captured by reference and must outlive the button.
        [[maybe_unused]] auto sent =
            corvalisWinManager(ctx).call(WindowType::Main, QStringLiteral("main_window_on_top"), QString());
      },
      false, 12, 27);
  button->setObjectName(QStringLiteral("AddButton"));
  return button;
}

// ---- hidden tabs ------------------------------------------------------------------------------------

namespace {

// One entry of the drop-down: its text, and a close icon at its end while
// hovered, for a tab that can be closed.
class DropDownItem : public QWidget {
 public:
  // Either callback may be empty: select() and closeTab() test them before the call.
  DropDownItem(const QString& text, bool closable, std::function<void()> onSelect, std::function<void()> onClose)
      : onSelect_(std::move(onSelect)), onClose_(std::move(onClose)), closable_(closable) {
    setObjectName(QStringLiteral("dropDownItem"));
    setFixedHeight(32);
    setMinimumWidth(160);
    setAttribute(Qt::WA_Hover);
    // Without tracking, moves arrive only while a button is held, and the cross could not react to
    // the pointer passing over it.
    setMouseTracking(true);
    hover_ = new HoverTracker(this, [this](bool hovered) {
      if (hovered) return;
      // Leaving the entry may bring no further move event, so the state of the cross and the
      // cursor are reset here. Otherwise the next hover would begin with a red cross.
      onClose_hover_ = false;
      unsetCursor();
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    label_ = plainLabel(text);
    label_->setObjectName(QStringLiteral("dropDownItemText"));
    row->addWidget(label_, 1);
    // Keeps the text clear of the cross, which is painted and so takes no room in the layout. With
    // the right margin of 8 this reserves 8 + 22 = 30 pixels, 4 more than the cross needs.
    row->addSpacing(kIconSize + 4);
  }
  QString text() const { return label_->text(); }
  bool closeShown() const { return closable_ && hover_->hovered(); }
  // Painting, hover and click all use this rectangle, so they agree on where the cross is. For an
  // entry 160 by 32 it is 18 by 18 at (134, 7).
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
    // Cursor and painting change only when the pointer crosses the edge of the cross, not on each
    // move.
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
    // The cross counts only while it is shown; for a tab that can't be closed, a click in the same
    // place selects the tab.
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
            // The menu is built anew at each tap, so it shows the labels and positions of that
            // moment. popup() returns at once, so the menu is set to delete itself when closed.
            auto* menu = buildMenu();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(tapDown_);
          },
          false, 12, 27, parent),
      ctx_(ctx), controller_(std::move(controller)), keys_(std::move(keys)), labelGetter_(std::move(labelGetter)) {
  setObjectName(QStringLiteral("tabDropDown"));
  // The press comes before the tap and stores the global point at which the tap handler then opens
  // the menu.
  setOnTapDown([this](const QPoint& global) { tapDown_ = global; });
}

// Walks the controller's tabs rather than keys_, which gives strip order and drops keys whose tab
// has gone. With the strip a, b, c and the keys c, a the result is a, c.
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
  // Stays 0 when the key has no tab; the key itself then stands in for the label. A third tab
  // labelled "office" gives "3. office" when there is no label getter.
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
  // The entries' callbacks hold the menu through this guard, since selecting or closing a tab may
  // destroy it before they come to close it.
  QPointer<QMenu> guard(menu);
  auto weak = controller_;
  for (const QString& key : offeredKeys()) {
    std::function<void()> onClose;
    bool closable = false;
    if (auto controller = weak.lock()) {
      for (const auto& tab : controller->state().tabs) {
        // An entry gets its cross when the tab has a close callback. The callback is copied, so it
        // stays callable even if the controller's list changes while the menu is open.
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
          // The tab's callback runs first and the menu closes after it. With delete-on-close set,
          // Qt defers the deletion, so the entry still exists while its own mouse handler returns.
          if (guard) guard->close();
        });
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(item);
    // Lets code that holds the menu find the entry of a tab by its key.
    action->setData(key);
    menu->addAction(action);
  }
  // A QPointer, so openMenu() gives null again once the menu has been deleted.
  menu_ = menu;
  return menu;
}

// Both signals lead to refresh(): the controller's when tabs change, the frame's when other tabs
// go out of sight. The panel is the receiver, so Qt drops the connections with it. The call at the
// end sets the first state.
WindowActionPanel::WindowActionPanel(WindowContext& ctx, DesktopTab& frame,
                                     std::weak_ptr<DesktopTabController> controller, QWidget* tail,
                                     std::function<QString(const QString&)> labelGetter, QWidget* parent)
    : QWidget(parent), ctx_(ctx), frame_(frame), controller_(std::move(controller)),
      labelGetter_(std::move(labelGetter)) {
  setObjectName(QStringLiteral("WindowActionPanel"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  // The stretch takes index 0 and pushes the rest to the right; refresh() counts on this when it
  // inserts the drop-down.
  row_->addStretch(1);
  if (tail) row_->addWidget(tail);
  if (auto c = controller_.lock()) connect(c.get(), &DesktopTabController::changed, this, &WindowActionPanel::refresh);
  connect(&frame_, &DesktopTab::invisibleTabKeysChanged, this, &WindowActionPanel::refresh);
  refresh();
}

bool WindowActionPanel::showTabDowndown() const {
  auto c = controller_.lock();
  // A lone tab has nothing to switch to, so the button is left out even if that tab is partly
  // hidden.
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
  // The frame's list may still name a tab that was just closed, so each key is checked against the
  // controller. The frame's order is kept.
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
  // An unchanged list keeps the existing button, which avoids replacing it on each controller
  // change. Changed labels need no rebuild, as the menu reads them when it opens.
  if (dropDown_ && shown && dropDown_->keys() == keys) return;
  if (dropDown_) {
    dropDown_->hide();
    // Deferred, so that a handler of the old button still running can return. It is hidden at once
    // and the pointer cleared, because the QPointer would stay set until the deletion takes place.
    dropDown_->deleteLater();
    dropDown_ = nullptr;
  }
  if (!shown) return;
  dropDown_ = new TabDropDownButton(ctx_, controller_, keys, labelGetter_, this);
  // Index 1 is just after the stretch and before the tail.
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
  // Falls back to the light theme while the engine has no window to take one from.
  const auto& theme = ctx.engine.window() ? MyTheme::of(ctx).tabbar : TabbarTheme::light;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 5, 0);
  row->setSpacing(0);

  QWidget* icon = nullptr;
  // An icon is shown only when both variants are set; otherwise a tab builder receives null for
  // it.
  if (tab.selectedIcon && tab.unselectedIcon) {
    icon = new TabIconView(selected ? *tab.selectedIcon : *tab.unselectedIcon,
                           selected ? theme.selectedTabIconColor : theme.unSelectedTabIconColor);
  }
  const QString text = params.labelGetter ? params.labelGetter(tab.label) : tab.label;
  label_ = plainLabel();
  label_->setObjectName(QStringLiteral("tabLabel"));
  label_->setAlignment(Qt::AlignCenter);
  // Only main-window tabs have their label translated; for the other kinds it is shown as the
  // getter returned it.
  const QString shown = type == DesktopTabType::main ? translate(ctx, text) : text;
  label_->setText(label_->fontMetrics().elidedText(shown, Qt::ElideRight, params.maxLabelWidth));
  // The label itself holds the shortened text, so the whole one is kept as a property, from which
  // shownLabel() reads it.
  label_->setProperty("fullText", shown);
  label_->setMaximumWidth(params.maxLabelWidth);
  if (type != DesktopTabType::main) label_->setToolTip(plainToolTip(shown));
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, selected ? theme.selectedTextColor : theme.unSelectedTextColor);
  label_->setPalette(pal);

  QWidget* content = nullptr;
  if (params.tabBuilder) {
    // The icon and label have no parent yet, so the builder has to place them in the widget it
    // returns for them to appear in the tab and be owned by it.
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
  // The painter ignores the colour it is handed and uses the one chosen for this tab's selection
  // state.
  close_ = new ActionIcon(ctx, QString(),
                          [closeColor](QPainter& p, const QRectF& box, const QColor&) { paintCross(p, box, closeColor); },
                          std::move(onClose), false, kIconSize, kIconSize);
  close_->setObjectName(QStringLiteral("tabClose"));
  row->addSpacing(10);
  row->addWidget(close_);
  close_->setVisible(false);
  row->addSpacing(1);
  setAttribute(Qt::WA_Hover);
  // The cross comes and goes with the pointer, and stays hidden for a tab that is not closable.
  new HoverTracker(this, [this](bool hovered) { close_->setVisible(hovered && closable_); });
}

// Asks for the explicit hidden flag rather than isVisible(), which would be false whenever the
// window itself is not shown.
bool TabView::closeButtonShown() const { return close_ && !close_->isHidden(); }

QString TabView::shownLabel() const { return label_->property("fullText").toString(); }

void TabView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& theme = MyTheme::tabbar(*this);
  if (selected_) {
    p.fillRect(rect(), theme.selectedTabBackgroundColor);
    if (borderColor_) p.fillRect(QRect(0, height() - 1, width(), 1), *borderColor_);
  }
  // The divider leaves 10 pixels free at the top and bottom: a tab 28 high gets a line of 8. The
  // max keeps a very low tab from giving a negative height.
  if (dividerShown_) p.fillRect(QRect(width() - 1, 10, 1, std::max(0, height() - 20)), theme.dividerColor);
}

void TabView::mousePressEvent(QMouseEvent* event) {
  // True only when the right button is the sole one held. Both the menu and the selection act on
  // the press, without waiting for the release.
  if (event->buttons() == Qt::RightButton) {
    if (onMenu_) onMenu_(event->globalPosition().toPoint());
    return;
  }
  if (event->button() == Qt::LeftButton && onClick_) onClick_();
}

}  // namespace ui
