/*
 * Popup menus built from ordinary child widgets: a card of rows in a scroll area, held either by a
 * route that covers the window or by an inline widget. showMenu goes through pushPopupMenu, whose
 * route enters itself in the window's PopupMenuStack, sizes and places its card with
 * PopupMenuLayout and takes the keyboard focus. A tapped row runs its callback, then searches
 * upwards for the menu it sits in and closes that, so the same row works in both forms. A route
 * ends through pop or its destructor; whichever comes first clears open_ and sets closed_, which
 * resumes the waiting coroutine.
 */
#include "widgets/popup_menu.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/theme.h"
#include "ground/window_context.h"

namespace ui {

namespace {

constexpr double kDefaultElevation = 8;
constexpr int kDefaultItemPadding = 16;

// The menu routes of a window, in the order they were pushed.
struct PopupMenuStack {
  // Weak pointers, because a route can be destroyed with its overlay without passing through pop.
  // prune drops both the null entries and the closed routes still waiting for deletion.
  std::vector<QPointer<PopupMenuRoute>> routes;
  void prune() {
    std::erase_if(routes, [](const QPointer<PopupMenuRoute>& r) { return !r || !r->isOpen(); });
  }
};

QColor cardColor(const ThemeData& theme) { return theme.popupMenu.background.value_or(theme.colorScheme.surface); }

const QWidget* panelOwner(const QWidget* widget) {
  const QVariant owner = widget->property(kMenuPanelOwner);
  return owner.isValid() ? qvariant_cast<QWidget*>(owner) : nullptr;
}

// Walks up from `widget`, through the rows that sub-menu panels belong to.
template <class T>
T* enclosing(const QWidget* widget) {
  // The owner link is tried before the parent: a sub-menu panel is shown in the route or window,
  // so its parents alone could bypass the inline menu it belongs to. Each widget is tested before
  // moving on, so a menu finds itself; a null widget gives null.
  for (const QWidget* w = widget; w;) {
    if (auto* hit = qobject_cast<T*>(const_cast<QWidget*>(w))) return hit;
    if (const QWidget* owner = panelOwner(w)) {
      w = owner;
      continue;
    }
    w = w->parentWidget();
  }
  return nullptr;
}

}  // namespace

// ---- placement ------------------------------------------------------------------------------------

QSizeF PopupMenuLayout::maxSize(const QSizeF& available) const {
  // Clamped at zero, so a window narrower than its padding (100 wide with 60 on both sides) yields
  // 0 instead of a negative size.
  return {std::max(0.0, available.width() - padding.left() - padding.right()),
          std::max(0.0, available.height() - padding.top() - padding.bottom())};
}

QPointF PopupMenuLayout::place(const QSizeF& available, const QSizeF& menu) const {
  double y = position.top;
  // Right to left, position.right fixes the menu's right edge: in a width of 800 with right 100, a
  // menu 200 wide starts at 500.
  double x = direction == Qt::RightToLeft ? available.width() - position.right - menu.width() : position.left;
  // No display features cut the window here: the screen is the whole area.
  const QRectF screen(QPointF(0, 0), available);
  // The flip comes before the clamping, which then catches a flipped menu that leaves the left
  // edge. With a width of 800, no padding and an anchor from 500 to 700, a 200-wide menu at 700
  // would end at 900, so it moves to 300 and touches the anchor's left side.
  if (anchorRect && x + menu.width() > screen.right() - padding.right()) x = anchorRect->left() - menu.width();
  if (x < screen.left() + padding.left()) {
    x = screen.left() + padding.left();
  } else if (x + menu.width() > screen.right() - padding.right()) {
    // One correction is enough for a menu within maxSize: at width 800 with padding 10, a menu of
    // the full 780 lands at 10, exactly on the left limit.
    x = screen.right() - menu.width() - padding.right();
  }
  if (y < screen.top() + padding.top()) {
    y = screen.top() + padding.top();
  } else if (y + menu.height() > screen.bottom() - padding.bottom()) {
    // Vertically there is no flip, the menu only slides up: at height 600 without padding, a
    // 300-high menu asked for at 400 goes to 300.
    y = screen.bottom() - menu.height() - padding.bottom();
  }
  return {x, y};
}

// ---- rows -----------------------------------------------------------------------------------------

void PopupMenuEntry::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (onLayout) onLayout(size());
}

PopupMenuItem::PopupMenuItem(QWidget* child, std::function<void()> onTap, std::optional<QMargins> padding, int height,
                             QWidget* parent)
    : PopupMenuEntry(parent), onTap_(std::move(onTap)), height_(height) {
  setObjectName(QStringLiteral("popupMenuItem"));
  setAttribute(Qt::WA_Hover);
  // Rows accept focus from Tab as well as from a click, which is what makes the keys in
  // keyPressEvent reach them.
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(height_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(padding.value_or(QMargins(kDefaultItemPadding, 0, kDefaultItemPadding, 0)));
  layout->setSpacing(0);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Has to follow the creation of the layout, since setChild casts layout() to a QHBoxLayout and
  // adds to it.
  setChild(child);
  setAccessibleName(QStringLiteral("button"));
}

// The previous child is deleted later, so a swap may be made from within that child's own event.
// The "takesClicks" property is read once here and must be set before the call. Null leaves the
// row empty.
void PopupMenuItem::setChild(QWidget* child) {
  if (child_) child_->deleteLater();
  child_ = child;
  if (!child_) return;
  // The row takes the clicks: what it holds only shows.
  child_->setAttribute(Qt::WA_TransparentForMouseEvents, !child_->property("takesClicks").toBool());
  static_cast<QHBoxLayout*>(layout())->addWidget(child_, 1);
}

void PopupMenuItem::handleTap() {
  // The callback may close the menu: keep what runs after it.
  QPointer<PopupMenuItem> self(this);
  // A copy, because the callback may destroy this row and with it the onTap_ that is running.
  const auto onTap = onTap_;
  if (onTap) onTap();
  // A popped route lives until the event loop deletes it, so a live row is not proof of an open
  // menu; menuCanPop covers the case where the callback has already closed it.
  if (self && menuCanPop(self)) popMenu(self);
}

// The order decides when states overlap: disabled beats all, pressed beats hovered, and hovered
// beats focused, so a focused row under the pointer gets 0.08 and not 0.1.
QColor PopupMenuItem::overlayColor() const {
  const QColor onSurface = MyTheme::of(*this).colorScheme.onSurface;
  if (!isEnabled()) return Qt::transparent;
  if (pressed_) return withAlpha(onSurface, 0.1);
  if (hovered_) return withAlpha(onSurface, 0.08);
  if (hasFocus()) return withAlpha(onSurface, 0.1);
  return Qt::transparent;
}

void PopupMenuItem::paintEvent(QPaintEvent*) {
  const QColor overlay = overlayColor();
  if (overlay.alpha() == 0) return;
  QPainter p(this);
  p.fillRect(rect(), overlay);
}

void PopupMenuItem::mousePressEvent(QMouseEvent* event) {
  // An ignored press travels on to the parents; in a card, PopupMenuBody accepts it, so a right
  // click on a row does not close the route.
  if (event->button() != Qt::LeftButton) return event->ignore();
  pressed_ = true;
  update();
  event->accept();
}

void PopupMenuItem::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared before the click is handled, as onClicked may destroy the row; for the same reason the
  // click is the last statement. Releasing outside the row, or releasing another button first,
  // cancels the click.
  const bool was = std::exchange(pressed_, false);
  update();
  event->accept();
  if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClicked();
}

void PopupMenuItem::keyPressEvent(QKeyEvent* event) {
  // Keys share onClicked with the mouse, so a subclass that overrides it changes both.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    onClicked();
    return;
  }
  // Unhandled keys go up the parents, which is how Escape on a focused row reaches the route.
  QWidget::keyPressEvent(event);
}

void PopupMenuItem::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void PopupMenuItem::leaveEvent(QEvent* event) {
  hovered_ = false;
  pressed_ = false;
  update();
  QWidget::leaveEvent(event);
}

void PopupMenuItem::focusInEvent(QFocusEvent* event) {
  // overlayColor depends on the focus, so gaining or losing it needs a repaint.
  update();
  QWidget::focusInEvent(event);
}

void PopupMenuItem::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

PopupMenuDivider::PopupMenuDivider(int height, QWidget* parent) : PopupMenuEntry(parent) {
  setObjectName(QStringLiteral("popupMenuDivider"));
  setFixedHeight(height);
}

void PopupMenuDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool dark = MyTheme::of(*this).dark;
  p.setPen(QPen(dark ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 31), 1));
  // Puts the pen's centre in the middle of a pixel row, so the line covers one row: heights 16 and
  // 17 both give 8.5.
  const double y = std::floor(height() / 2.0) + 0.5;
  p.drawLine(QPointF(0, y), QPointF(width(), y));
}

// ---- the card -------------------------------------------------------------------------------------

PopupMenuBody::PopupMenuBody(std::vector<PopupMenuEntry*> items, PopupMenuStyle style, QWidget* parent)
    : QWidget(parent), style_(style) {
  setObjectName(QStringLiteral("popupMenuBody"));
  setAttribute(Qt::WA_NoSystemBackground);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("popupMenuScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The list is stretched to the viewport's width, so every row's highlight and click area spans
  // the card.
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  // The rows' hover follows the pointer, so the viewport sees its moves.
  scroll_->viewport()->setMouseTracking(true);
  auto* layout = new QVBoxLayout(this);
  // Room for the one-pixel border.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(scroll_);
  // Last, because setItems works on scroll_. onItemsChanged is still unset here, so the first
  // layout is up to the owner.
  setItems(std::move(items));
}

// Takes ownership of the rows by adding them to a fresh list widget. Sizes start again as empty
// and fill in as the rows are laid out.
void PopupMenuBody::setItems(std::vector<PopupMenuEntry*> items) {
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("popupMenuList"));
  list->setAutoFillBackground(false);
  list->setMouseTracking(true);
  column_ = new QVBoxLayout(list);
  column_->setContentsMargins(style_.padding);
  column_->setSpacing(0);
  items_ = std::move(items);
  itemSizes_.assign(items_.size(), std::nullopt);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    column_->addWidget(items_[i]);
    // A row may outlive the card or the list it was added to, so the hook checks the pointer and
    // the index range before writing.
    QPointer<PopupMenuBody> self(this);
    items_[i]->onLayout = [self, i](QSize size) {
      if (self && i < self->itemSizes_.size()) self->itemSizes_[i] = size;
    };
  }
  // Takes up spare height, keeping the rows together at the top.
  column_->addStretch(1);
  // The old list and its rows go with the widget the scroll area gives back.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  list_ = list;
  scroll_->setWidget(list);
  updateGeometry();
  // In a route this runs relayout, since new rows can change the card's size and therefore its
  // place.
  if (onItemsChanged) onItemsChanged();
}

// Computed from the rows' hints, so it works before any layout. With the default padding, rows of
// 100x30 and 140x40 give a width of 140 + 2 = 142 and a height of 16 + 70 + 2 = 88, the 2 being
// the border.
QSize PopupMenuBody::menuSize(const QSize& max) const {
  int width = 0;
  int height = style_.padding.top() + style_.padding.bottom();
  for (auto* item : items_) {
    const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
    width = std::max(width, hint.width());
    height += hint.height();
  }
  width += style_.padding.left() + style_.padding.right();
  const int border = 2;
  width += border;
  // Only a card that must scroll gets extra width for the scroll bar, which would otherwise narrow
  // the rows.
  if (height + border > max.height()) width += scroll_->verticalScrollBar()->sizeHint().width();
  return QSize(std::min(width, max.width()), std::min(height + border, max.height()));
}

QSize PopupMenuBody::sizeHint() const { return menuSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); }

// The viewport's geometry is relative to the scroll area, so the scroll area's own offset is
// added.
QRect PopupMenuBody::listArea() const { return scroll_->viewport()->geometry().translated(scroll_->pos()); }

void PopupMenuBody::paintEvent(QPaintEvent*) {
  const ThemeData& theme = MyTheme::of(*this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double radius = style_.radius.value_or(theme.popupMenu.cornerRadius);
  QPainterPath path;
  // The half-pixel inset keeps the one-pixel border stroke wholly inside the widget.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.fillPath(path, cardColor(theme));
  const QColor border = style_.borderColor.value_or(theme.popupMenu.borderColor);
  if (border.isValid()) {
    p.setPen(QPen(border, 1));
    p.drawPath(path);
  }
}

// Accepted so that clicks on the padding or a divider stop here; passed on, they would reach the
// route and close the menu.
void PopupMenuBody::mousePressEvent(QMouseEvent* event) { event->accept(); }
void PopupMenuBody::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

// The body is made without a parent and adopted by the layout. With no close callback canClose is
// false, and tapping a row leaves the menu in place.
PopupMenu::PopupMenu(std::vector<PopupMenuEntry*> items, std::function<void()> close, QWidget* parent)
    : QWidget(parent), body_(new PopupMenuBody(std::move(items))), close_(std::move(close)) {
  setObjectName(QStringLiteral("popupMenu"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(body_);
}

// ---- the route ------------------------------------------------------------------------------------

PopupMenuRoute::PopupMenuRoute(WindowContext& ctx, QWidget* overlay, std::vector<PopupMenuEntry*> items,
                               RelativeRect position, ShowMenuOptions options)
    : QWidget(overlay),
      ctx_(ctx),
      overlay_(overlay),
      body_(new PopupMenuBody(std::move(items), options.style, this)),
      position_(position),
      anchorRect_(options.anchorRect),
      elevation_(options.elevation.value_or(kDefaultElevation)) {
  setObjectName(QStringLiteral("popupMenuRoute"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // A child widget does not follow its parent's size by itself; the filter lets the route keep
  // covering the overlay.
  overlay->installEventFilter(this);
  setGeometry(overlay->rect());
  body_->onItemsChanged = [this] { relayout(); };
  ctx_.state<PopupMenuStack>().routes.push_back(this);
  // Held weakly, so the route neither keeps the window's state alive nor touches it after it has
  // gone.
  stack_ = ctx_.find<PopupMenuStack>();
  ctx_.state<PopupMenuSettings>();
  settings_ = ctx_.find<PopupMenuSettings>();
  raise();
  show();
  relayout();
  // Must be read before setFocus, or pop would try to give the keyboard back to the route itself.
  previousFocus_ = QApplication::focusWidget();
  setFocus(Qt::PopupFocusReason);
}

PopupMenuRoute::~PopupMenuRoute() {
  // Reached when the overlay is destroyed under an open menu: waiters still resume. Clearing open_
  // also lets prune drop this entry, because the stack's QPointer is not null yet at this stage of
  // destruction.
  if (open_) {
    open_ = false;
    closed_.set(true);
  }
  // The window's state may be gone already when the window goes.
  if (auto stack = std::static_pointer_cast<PopupMenuStack>(stack_.lock())) stack->prune();
}

bool PopupMenuRoute::isCurrent() const {
  auto stack = std::static_pointer_cast<PopupMenuStack>(stack_.lock());
  if (!open_ || !stack) return false;
  // Searched from the newest down: the first open route decides, and closed or destroyed ones
  // above it do not count.
  for (auto it = stack->routes.rbegin(); it != stack->routes.rend(); ++it) {
    if (*it && (*it)->isOpen()) return *it == this;
  }
  return false;
}

void PopupMenuRoute::pop() {
  // A second call does nothing, so closed_ is set once and the focus is restored once.
  if (!open_) return;
  open_ = false;
  hide();
  if (auto stack = std::static_pointer_cast<PopupMenuStack>(stack_.lock())) stack->prune();
  // The keyboard goes back to where it was before the menu.
  if (previousFocus_ && previousFocus_->isVisible()) previousFocus_->setFocus(Qt::PopupFocusReason);
  // Deferred, since pop is often called from an event handler of a row inside this very route.
  deleteLater();
  // The awaiting caller resumes inside set() and may open the next menu.
  closed_.set(true);
}

void PopupMenuRoute::setPosition(RelativeRect position, std::optional<QRectF> anchorRect) {
  position_ = position;
  anchorRect_ = anchorRect;
  relayout();
}

void PopupMenuRoute::relayout() {
  PopupMenuLayout layout;
  layout.position = position_;
  layout.anchorRect = anchorRect_;
  layout.direction = layoutDirection();
  // Without settings the padding stays zero and the menu may touch the window's edges.
  if (auto settings = settings_.lock()) layout.padding = QMarginsF(settings->windowPadding);
  const QSizeF available = size();
  const QSizeF max = layout.maxSize(available);
  const QSize menu = body_->menuSize(QSize(static_cast<int>(max.width()), static_cast<int>(max.height())));
  const QPointF at = layout.place(available, QSizeF(menu));
  body_->setGeometry(QRect(QPoint(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y()))), menu));
  // The route paints the card's shadow, so it must repaint when the card moves or changes size.
  update();
}

bool PopupMenuRoute::eventFilter(QObject* watched, QEvent* event) {
  // The new size leads to resizeEvent and so to relayout. Returning false leaves the event to the
  // overlay.
  if (watched == overlay_ && event->type() == QEvent::Resize) setGeometry(overlay_->rect());
  return false;
}

void PopupMenuRoute::resizeEvent(QResizeEvent*) { relayout(); }

void PopupMenuRoute::paintEvent(QPaintEvent*) {
  // The shadows of the card and of the sub-menu panels over it, deeper
  // with the elevation.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // One translucent layer per unit of elevation; where they overlap they add up, so the shadow is
  // darkest next to the card. At elevation 8 the outermost layer grows by 6, reaching 5 above the
  // card and 8 below, which makes the shadow fall downwards.
  const int layers = std::clamp(static_cast<int>(elevation_), 1, 24);
  const bool dark = MyTheme::of(*this).dark;
  std::vector<QRectF> cards{QRectF(body_->geometry())};
  for (auto* child : findChildren<QWidget*>(QStringLiteral("popupMenuOverlay"), Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) cards.emplace_back(child->geometry());
  }
  for (const QRectF& card : cards) {
    for (int i = layers; i >= 1; --i) {
      const double grow = i * 0.75;
      QPainterPath path;
      path.addRoundedRect(card.adjusted(-grow, -grow + 1, grow, grow + 2), 8 + grow, 8 + grow);
      p.fillPath(path, QColor(0, 0, 0, dark ? 14 : 6));
    }
  }
}

void PopupMenuRoute::mousePressEvent(QMouseEvent* event) {
  // A press that reaches the route missed the card: it closes the menu.
  event->accept();
  pop();
}

void PopupMenuRoute::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    pop();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- access ---------------------------------------------------------------------------------------

QWidget* popupMenuOverlay(WindowContext& ctx) { return windowShell(ctx); }

PopupMenuRoute* pushPopupMenu(WindowContext& ctx, std::vector<PopupMenuEntry*> items, RelativeRect position,
                              ShowMenuOptions options) {
  QWidget* overlay = popupMenuOverlay(ctx);
  if (!overlay) {
    // The rows have no card to own them yet, so they are deleted here. On success the route's card
    // owns them and the overlay owns the route.
    for (auto* item : items) delete item;
    return nullptr;
  }
  return new PopupMenuRoute(ctx, overlay, std::move(items), position, std::move(options));
}

QCoro::Task<void> showMenu(WindowContext& ctx, std::vector<PopupMenuEntry*> items, RelativeRect position,
                           ShowMenuOptions options) {
  auto* route = pushPopupMenu(ctx, std::move(items), position, std::move(options));
  if (!route) co_return;
  // A copy kept in the coroutine, because the route deletes itself after pop and its member could
  // not be waited on.
  const engine::OneShot<bool> closed = route->closed();
  co_await closed;
}

std::vector<PopupMenuRoute*> openPopupMenus(WindowContext& ctx) {
  std::vector<PopupMenuRoute*> out;
  auto* stack = ctx.lookup<PopupMenuStack>();
  if (!stack) return out;
  for (const auto& route : stack->routes) {
    if (route && route->isOpen()) out.push_back(route);
  }
  return out;
}

PopupMenuRoute* currentPopupMenu(WindowContext& ctx) {
  const auto open = openPopupMenus(ctx);
  return open.empty() ? nullptr : open.back();
}

PopupMenuRoute* enclosingMenuRoute(const QWidget* widget) { return enclosing<PopupMenuRoute>(widget); }
PopupMenu* enclosingInlineMenu(const QWidget* widget) { return enclosing<PopupMenu>(widget); }

bool menuCanPop(const QWidget* widget) {
  // The route is looked up first, here and in popMenu, so a row of an inline menu placed inside a
  // route closes the route. An inline menu counts as closable only when it has a close callback.
  if (auto* route = enclosingMenuRoute(widget)) return route->isOpen();
  auto* menu = enclosingInlineMenu(widget);
  return menu && menu->canClose();
}

void popMenu(const QWidget* widget) {
  if (auto* route = enclosingMenuRoute(widget)) return route->pop();
  if (auto* menu = enclosingInlineMenu(widget)) menu->close();
}

// A route serves as its own layer, so its paintEvent can draw the shadows of the panels placed in
// it.
QWidget* menuPanelLayer(const QWidget* widget) {
  if (auto* route = enclosingMenuRoute(widget)) return route;
  return widget ? widget->window() : nullptr;
}

}  // namespace ui
