/*
 * Turns a list of menu entries into row widgets and carries out what a press on them asks for.
 * buildMenuEntries lets an entry create its rows; button and check rows hold their entry by shared
 * pointer, so such an entry must itself be owned by one. Texts, enabled flags and check values
 * live in observables, and observe ties a redraw to the widget it concerns. A press on a button or
 * check row first closes the menu, when the entry asks for that, and then runs the action or
 * starts the asynchronous change. A sub-menu row opens a PopupMenuOverlay on the layer it shares
 * with its menu, and watches the pointer across the application until that panel closes.
 */
#include "widgets/menu_entries.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "ground/material_colors.h"
#include "ground/window_context.h"

namespace ui {

namespace {

// The arrow of a sub-menu lines up with the checkboxes of check rows: half of
// what a checkbox's tap target (40 on a desktop, less 2 for its compact
// density) is wider than an icon of 24.
constexpr int kArrowAlignment = (40 - 2 - 24) / 2;
constexpr double kCheckboxScale = 0.8;

// Runs `onChange` at every change of `value` while `widget` lives.
template <class T>
void observe(QWidget* widget, const std::shared_ptr<Observable<T>>& value, std::function<void(const T&)> onChange) {
  // A null observable means there is nothing to follow, as with a check entry that was given no
  // enabled flag.
  if (!value) return;
  QPointer<QWidget> guard(widget);
  // The guard turns false as soon as the widget begins to be destroyed, so a change arriving
  // between then and the unlisten below no longer touches it.
  const auto id = value->listen([guard, onChange](const T& v) {
    if (guard) onChange(v);
  });
  // The connection holds its own reference to the observable, which keeps it alive at least until
  // the widget has gone and the listener can be taken off by its id.
  QObject::connect(widget, &QObject::destroyed, [value, id] { value->unlisten(id); });
}

// A row of a button or check entry: pressable or not as it was built or as
// its enabled flag says now; its click runs the entry's steps.
class EntryRowItem : public PopupMenuItem {
 public:
  EntryRowItem(QWidget* row, int height, std::function<void(const QWidget&)> onPress)
      : PopupMenuItem(row, {}, QMargins(0, 0, 0, 0), height), onPress_(std::move(onPress)) {
    setObjectName(QStringLiteral("menuEntryRow"));
    // Reached by a click; keyboard traversal passes it by.
    setFocusPolicy(Qt::ClickFocus);
  }
  // Affects the row's reaction only: while false, a click does nothing and the overlay stays
  // transparent. The look of the label is up to the caller.
  void setPressable(bool pressable) {
    pressable_ = pressable;
    update();
  }
  bool pressable() const { return pressable_; }

  // A tap on the row outside its button (the keyboard's) closes the
  // sub-menu it is in, else the menu.
  void handleTap() override {
    if (dismissSubmenuScope(this)) return;
    PopupMenuItem::handleTap();
  }

 protected:
  void onClicked() override {
    if (!pressable_) return;
    // The press may close the menu and delete this row.
    const auto onPress = onPress_;
    onPress(*this);
  }
  QColor overlayColor() const override { return pressable_ ? PopupMenuItem::overlayColor() : QColor(Qt::transparent); }

 private:
  std::function<void(const QWidget&)> onPress_;
  bool pressable_ = true;
};

// The row content: exactly `height` high, `boxWidth` wide when given.
QWidget* makeRow(const QMargins& padding, int height, std::optional<int> boxWidth) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("menuEntryContent"));
  row->setFixedHeight(height);
  if (boxWidth) row->setFixedWidth(*boxWidth);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(padding);
  layout->setSpacing(0);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return row;
}

// A checkbox of 0.8 of the usual size.
class MenuCheckbox : public QWidget {
 public:
  MenuCheckbox(std::function<void(bool)> onChanged) : onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("menuCheckbox"));
    setProperty("takesClicks", true);
    // As wide as its tap target, as high as the row allows.
    setFixedSize(static_cast<int>(40 * kCheckboxScale), 20);
    setAttribute(Qt::WA_Hover);
  }
  // The only way the shown state changes. A click merely reports the wanted value; the box flips
  // when the entry's observable changes and the entry calls this again.
  void set(bool value, bool enabled) {
    value_ = value;
    enabled_ = enabled;
    setAccessibleDescription(value ? QStringLiteral("checked") : QStringLiteral("unchecked"));
    update();
  }
  bool value() const { return value_; }
  bool pressable() const { return enabled_; }

 protected:
  // Accepting the press keeps it from travelling on to the row beneath, whose own click would
  // start a second change, and makes the release arrive here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Dragging off before letting go cancels the click. The area that counts is the whole widget,
    // 32 by 20, not just the drawn square.
    if (!enabled_ || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // Copied because the call may close the menu and destroy this box together with its member
    // while the function is still running.
    const auto onChanged = onChanged_;
    onChanged(!value_);
  }
  void paintEvent(QPaintEvent*) override {
    const ThemeData& theme = MyTheme::of(*this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // 18 * 0.8 gives a square of 14.4; centred in the widget of 32 by 20 it starts at 8.8, 2.8.
    const double side = 18 * kCheckboxScale;
    const QRectF box(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side));
    const double radius = theme.checkboxCornerRadius * kCheckboxScale;
    QColor active = theme.colorScheme.primary;
    QColor border = theme.colorScheme.onSurface;
    border.setAlphaF(0.54f);
    if (!enabled_) {
      active = border = QColor(material::grey);
      active.setAlphaF(0.6f);
    }
    if (value_) {
      QPainterPath path;
      path.addRoundedRect(box, radius, radius);
      p.fillPath(path, active);
      QPainterPath tick;
      tick.moveTo(box.left() + side * 0.22, box.top() + side * 0.52);
      tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.72);
      tick.lineTo(box.left() + side * 0.78, box.top() + side * 0.3);
      p.setPen(QPen(theme.colorScheme.onPrimary, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(tick);
    } else {
      p.setPen(QPen(border, 1.6));
      // The inset of 0.8 is half the pen width of 1.6, so the outer edge of the stroke falls on
      // the edge of the box and the empty square looks as large as the filled one.
      p.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), radius, radius);
    }
  }

 private:
  std::function<void(bool)> onChanged_;
  bool value_ = false;
  bool enabled_ = true;
};

// The arrow at the end of a sub-menu's row.
class SubmenuArrow : public QWidget {
 public:
  explicit SubmenuArrow(double scale) {
    setObjectName(QStringLiteral("submenuArrow"));
    // The picture is laid out on a grid of 24 by 24. The height is capped at 20 to fit the row, so
    // at scale 1 the widget is 24 wide and 20 high.
    const int side = static_cast<int>(std::lround(24 * scale));
    setFixedSize(side, std::min(side, 20));
  }
  void setColour(const QColor& colour) {
    colour_ = colour;
    update();
  }
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = width() / 24.0;
    // Shifts the square picture so that it stays vertically centred when the height was capped: at
    // 24 by 20 this is -2, and the tip moves from y 12 to y 10, the middle of the widget.
    const double dy = (height() - width()) / 2.0;
    QPainterPath path;
    path.moveTo(10 * s, 7 * s + dy);
    path.lineTo(15 * s, 12 * s + dy);
    path.lineTo(10 * s, 17 * s + dy);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.fillPath(path, colour_);
  }

 private:
  QColor colour_;
};

QColor unselectedWidgetColour(const ThemeData& theme) { return theme.dark ? QColor(material::white70) : QColor(0x8A000000); }

// Starts `entry`'s change to `value` and lets it run on its own; the entry
// stays alive until it is done.
void startSetOption(std::shared_ptr<MenuEntrySwitchBase> entry, std::optional<bool> value) {
  // The lambda captures nothing on purpose: it is a temporary that is gone once this function
  // returns, while parameters are copied into the coroutine's frame and survive its suspensions.
  // The task starts running at once, and dropping its handle does not stop it.
  [[maybe_unused]] auto run = [](std::shared_ptr<MenuEntrySwitchBase> entry,
                                 std::optional<bool> value) -> QCoro::Task<void> {
    co_await entry->setOption(value);
  }(std::move(entry), value);
}

}  // namespace

// Returns a builder, not a label: a button entry calls it again at each change of its enabled
// flag, so every call has to create a fresh widget.
LabelBuilder textLabel(QString text) {
  return [text](const MenuTextStyle& style) -> QWidget* {
    auto* label = plainLabel(text);
    label->setObjectName(QStringLiteral("menuEntryLabel"));
    applyTextStyle(*label, style);
    return label;
  };
}

// Starts from the widget's present font and palette, so the family and the other colour roles stay
// as they are. The size is rounded to whole pixels, 13.5 becoming 14.
void applyTextStyle(QWidget& label, const MenuTextStyle& style) {
  QFont font = label.font();
  font.setPixelSize(static_cast<int>(std::lround(style.size)));
  font.setWeight(static_cast<QFont::Weight>(style.weight));
  label.setFont(font);
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, style.color);
  palette.setColor(QPalette::Text, style.color);
  label.setPalette(palette);
  label.setProperty("textColour", style.color);
}

MenuTextStyle MenuEntryBase::enabledStyle(const WindowContext& ctx) {
  const ThemeData& theme = MyTheme::of(ctx);
  return {theme.text.color.value_or(theme.colorScheme.onSurface), 14, 400};
}

MenuTextStyle MenuEntryBase::disabledStyle() { return {QColor(material::grey), 14, 400}; }

// Keeps the order of the entries, and takes in however many rows one of them yields. The pointers
// must not be null. The rows are created without a parent here, so the caller has to place them in
// a menu.
std::vector<PopupMenuEntry*> buildMenuEntries(const MenuEntries& entries, WindowContext& ctx,
                                              const MenuConfig& config) {
  std::vector<PopupMenuEntry*> out;
  for (const auto& entry : entries) {
    auto rows = entry->build(ctx, config);
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

// ---- buttons --------------------------------------------------------------------------------------

MenuEntryButton::MenuEntryButton(LabelBuilder labelBuilder, std::function<void()> onActivate, QMargins padding)
    : labelBuilder(std::move(labelBuilder)), onActivate(std::move(onActivate)), padding(padding) {}

std::vector<PopupMenuEntry*> MenuEntryButton::build(WindowContext& ctx, const MenuConfig& config) {
  // Created on the first build if the owner set none, then kept, so that rows of later builds
  // follow the same flag.
  if (!enabled) enabled = std::make_shared<Observable<bool>>(true);
  auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
  auto* row = makeRow(padding, config.height, config.boxWidth);
  // The row holds the entry strongly: a click still finds it after the list of entries it came
  // from has been dropped.
  auto* item = new EntryRowItem(row, config.height, [self](const QWidget& clicked) { self->click(clicked); });
  const MenuTextStyle on = enabledStyle(ctx);
  const MenuTextStyle off = disabledStyle();
  // Replaces the label instead of restyling it, because the builder may return any widget and only
  // learns the style when it is called. The raw pointers it captures hold good because observe
  // ties the calls to the item.
  auto show = [self, row, item, on, off](bool isEnabled) {
    auto* layout = static_cast<QHBoxLayout*>(row->layout());
    while (auto* old = layout->takeAt(0)) {
      if (auto* w = old->widget()) {
        // Out of the row at once: the new label takes its place now.
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      // takeAt hands over the layout item but not the widget in it, so the two are released
      // separately.
      delete old;
    }
    // Without a builder, or when it returns null, the row stays blank but can still be pressed.
    if (QWidget* label = self->labelBuilder ? self->labelBuilder(isEnabled ? on : off) : nullptr) {
      // Lets presses fall through the label, so that the row gets them wherever it is hit.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      layout->addWidget(label);
    }
    item->setPressable(isEnabled);
  };
  show(enabled->value());
  observe<bool>(item, enabled, show);
  return {item};
}

// The menu closes before the action runs, so whatever the action opens does not appear under it.
// The row may be gone after the closing and must not be used from then on. If the menu cannot be
// popped, the dismiss callback is skipped as well, but the action still runs.
void MenuEntryButton::click(const QWidget& row) {
  // The entry outlives the menu that the first step may close.
  auto keep = shared_from_this();
  if (dismissOnClicked && menuCanPop(&row)) {
    if (!dismissSubmenuScope(&row)) popMenu(&row);
    if (dismissCallback) dismissCallback();
  }
  if (onActivate) onActivate();
}

std::vector<PopupMenuEntry*> MenuEntryDivider::build(WindowContext&, const MenuConfig& config) {
  return {new PopupMenuDivider(config.dividerHeight)};
}

// ---- check entries --------------------------------------------------------------------------------

std::vector<PopupMenuEntry*> MenuEntrySwitchBase::build(WindowContext& ctx, const MenuConfig& config) {
  // Filled from the theme only when no style was set; later builds reuse the same observable, so a
  // change to it restyles the labels of all rows alive.
  if (!textStyle) textStyle = std::make_shared<Observable<MenuTextStyle>>(enabledStyle(ctx));
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  auto* row = makeRow(padding.value_or(QMargins()), config.height, config.boxWidth);
  auto* label = plainLabel(text);
  label->setObjectName(QStringLiteral("menuEntryLabel"));
  applyTextStyle(*label, textStyle->value());
  observe<MenuTextStyle>(label, textStyle, [label](const MenuTextStyle& style) { applyTextStyle(*label, style); });
  auto* layout = static_cast<QHBoxLayout*>(row->layout());
  layout->addWidget(label);
  layout->addStretch(1);

  // Two ways lead to the same change: a click on the row inverts the value held at that moment, a
  // click on the checkbox passes the inverse of what it shows. Either way the change starts
  // whether or not the menu closed.
  auto* item = new EntryRowItem(row, config.height, [self](const QWidget& clicked) {
    self->tryPop(clicked);
    startSetOption(self, !self->currentValue()->value());
  });
  item->setPressable(isEnabled());
  QPointer<EntryRowItem> itemGuard(item);
  auto* checkbox = new MenuCheckbox([self, itemGuard](bool value) {
    if (itemGuard) self->tryPop(*itemGuard);
    startSetOption(self, value);
  });
  layout->addWidget(checkbox, 0, Qt::AlignRight | Qt::AlignVCenter);
  // Reads both the value and the enabled flag, so either observer can call it without knowing what
  // the other one last reported.
  auto refresh = [self, checkbox] { checkbox->set(self->currentValue()->value(), self->isEnabled()); };
  refresh();
  observe<bool>(checkbox, currentValue(), [refresh](const bool&) { refresh(); });
  observe<bool>(checkbox, enabled, [refresh](const bool&) { refresh(); });
  return {item};
}

// Closes the menu only; starting the change is left to the caller, which must not use the row
// afterwards. The entry is held meanwhile because closing can destroy the rows that own it, and
// its dismiss callback is still needed.
void MenuEntrySwitchBase::tryPop(const QWidget& row) {
  if (!dismissOnClicked || !menuCanPop(&row)) return;
  auto keep = shared_from_this();
  if (!dismissSubmenuScope(&row)) popMenu(&row);
  if (dismissCallback) dismissCallback();
}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::create(SwitchType switchType, QString text, Getter getter,
                                                         Setter setter, bool dismissOnClicked,
                                                         std::shared_ptr<Observable<bool>> enabled,
                                                         std::optional<QMargins> padding) {
  auto entry = std::make_shared<MenuEntrySwitch>(switchType, std::move(text), std::move(getter), std::move(setter));
  entry->dismissOnClicked = dismissOnClicked;
  entry->enabled = std::move(enabled);
  entry->padding = padding;
  // Reads the first value without holding up the menu: the entry shows its initial value until the
  // getter answers, and then the observers redraw. The coroutine shares the observable, not the
  // entry, so it can finish after the entry has gone.
  [[maybe_unused]] auto read = [](Getter getter, std::shared_ptr<Observable<bool>> current) -> QCoro::Task<void> {
    const bool value = co_await getter();
    current->set(value);
  }(entry->valueGetter, entry->current_);
  return entry;
}

MenuEntrySwitch::MenuEntrySwitch(SwitchType switchType, QString text, Getter getter, Setter setter)
    : MenuEntrySwitchBase(switchType, std::move(text)), valueGetter(std::move(getter)), valueSetter(std::move(setter)) {}

// Writes first and then reads back, so the checkbox ends on what was really stored. If it shows
// false, a click asks for true and the setter does not take it, the getter returns false again and
// the box never moves.
QCoro::Task<void> MenuEntrySwitch::setOption(std::optional<bool> value) {
  if (!value) co_return;
  // Copies: the entry may be rebuilt while this waits.
  const Getter getter = valueGetter;
  const Setter setter = valueSetter;
  const auto current = current_;
  co_await setter(*value);
  const bool stored = co_await getter();
  if (stored != current->value()) current->set(stored);
}

MenuEntrySwitchSync::MenuEntrySwitchSync(SwitchType switchType, QString text,
                                         std::shared_ptr<Observable<bool>> currentValue, Setter setter)
    : MenuEntrySwitchBase(switchType, std::move(text)), valueSetter(std::move(setter)), current_(std::move(currentValue)) {}

// There is no getter here, so the requested value counts as stored once the setter has finished.
// The comparison comes after the wait because the setter may have changed the shared observable
// itself.
QCoro::Task<void> MenuEntrySwitchSync::setOption(std::optional<bool> value) {
  if (!value) co_return;
  const Setter setter = valueSetter;
  const auto current = current_;
  co_await setter(*value);
  if (*value != current->value()) current->set(*value);
}

// ---- sub-menus ------------------------------------------------------------------------------------

MenuEntrySubMenu::MenuEntrySubMenu(QString text, MenuEntries entries, QMargins padding, double arrowScale)
    : text(std::move(text)), entries(std::move(entries)), padding(padding), arrowScale(arrowScale) {}

std::vector<PopupMenuEntry*> MenuEntrySubMenu::build(WindowContext& ctx, const MenuConfig& config) {
  if (!enabled) enabled = std::make_shared<Observable<bool>>(true);
  QMargins rowPadding = padding;
  // The arrow alignment is (40 - 2 - 24) / 2 = 7, so a right padding of 8 becomes 15. The item
  // applies this padding, which is why the row's own layout has no margins.
  rowPadding.setRight(rowPadding.right() + kArrowAlignment);
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("menuEntryContent"));
  row->setFixedHeight(config.height);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* label = plainLabel(text);
  label->setObjectName(QStringLiteral("menuEntryLabel"));
  layout->addWidget(label);
  layout->addStretch(1);
  auto* arrow = new SubmenuArrow(arrowScale);
  layout->addWidget(arrow, 0, Qt::AlignRight | Qt::AlignVCenter);
  const MenuTextStyle on = enabledStyle(ctx);
  const MenuTextStyle off = disabledStyle();
  const QColor arrowOn = unselectedWidgetColour(MyTheme::of(ctx));
  auto show = [label, arrow, on, off, arrowOn](bool isEnabled) {
    applyTextStyle(*label, isEnabled ? on : off);
    arrow->setColour(isEnabled ? arrowOn : QColor(material::grey));
  };
  show(enabled->value());
  observe<bool>(label, enabled, show);
  // The item's builder gets copies of the entries and the configuration, so it does not depend on
  // this object. It runs anew at each opening; the context is held by plain pointer and must
  // outlive the item.
  const MenuEntries sub = entries;
  WindowContext* c = &ctx;
  auto* item = new PopupSubMenuItem(
      ctx, row, rowPadding, config.height, [sub, c, config] { return buildMenuEntries(sub, *c, config); },
      !entries.empty(), enabled);
  return {item};
}

PopupSubMenuItem::PopupSubMenuItem(WindowContext& ctx, QWidget* row, QMargins padding, int height,
                                   EntriesBuilder entries, bool hasEntries, std::shared_ptr<Observable<bool>> enabled,
                                   QWidget* parent)
    : PopupMenuItem(row, {}, padding, height, parent),
      ctx_(ctx),
      entries_(std::move(entries)),
      hasEntries_(hasEntries),
      enabled_(std::move(enabled)) {
  setObjectName(QStringLiteral("popupSubMenuItem"));
  // One timer serves both the delayed opening and the delayed closing. Each use sets its own
  // callback first, and starting one purpose therefore requires that the other is over.
  timer_ = uiClock(ctx_).createTimer(this);
  if (enabled_) {
    QPointer<PopupSubMenuItem> guard(this);
    enabledListener_ = enabled_->listen([guard](const bool&) {
      if (guard) guard->update();
    });
  }
}

PopupSubMenuItem::~PopupSubMenuItem() {
  if (enabled_) enabled_->unlisten(enabledListener_);
  qApp->removeEventFilter(this);
  // The panel is a child of the layer, not of this row, so it would stay on screen if the row did
  // not take it along.
  if (panel_) panel_->deleteLater();
}

QColor PopupSubMenuItem::overlayColor() const {
  if (!isItemEnabled()) return Qt::transparent;
  // An open panel counts like hovering, so the row stays marked while the pointer is over its
  // sub-menu.
  if (submenuOpen() || hovered() || hasFocus() || pressed_) {
    QColor c = MyTheme::of(*this).colorScheme.onSurface;
    c.setAlphaF(0.08f);
    return c;
  }
  return Qt::transparent;
}

void PopupSubMenuItem::onClicked() {
  if (isItemEnabled()) openSubmenu();
}

// A tap opens the sub-menu and leaves the menu standing, unlike a tap on a button or check row.
void PopupSubMenuItem::handleTap() { onClicked(); }

void PopupSubMenuItem::enterEvent(QEnterEvent* event) {
  PopupMenuItem::enterEvent(event);
  hoverTrigger(true);
}

void PopupSubMenuItem::leaveEvent(QEvent* event) {
  PopupMenuItem::leaveEvent(event);
  hoverTrigger(false);
}

// Leaving before the delay has passed cancels the opening, and entering again starts it from zero.
// With the panel open it returns before touching the timer, which then belongs to the closing in
// eventFilter.
void PopupSubMenuItem::hoverTrigger(bool entered) {
  if (submenuOpen() || !isItemEnabled()) return;
  timer_->stop();
  if (!entered) return;
  QPointer<PopupSubMenuItem> guard(this);
  timer_->setCallback([guard] {
    if (guard) guard->openSubmenu();
  });
  timer_->start(kSubmenuOpenDelay, false);
}

// A menu shown as a route must be the current one; an inline menu has no route, so being inside
// one is enough.
bool PopupSubMenuItem::routeIsCurrent() const {
  if (auto* route = enclosingMenuRoute(this)) return route->isCurrent();
  return enclosingInlineMenu(this) != nullptr;
}

// Takes the nearest menu body around the row and gives its list area in the layer's coordinates;
// the layer must be an ancestor of that body. Without a body the result is an empty rectangle,
// which contains no point, so the pointer never counts as being elsewhere in the menu.
QRect PopupSubMenuItem::menuArea(QWidget* layer) const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* body = qobject_cast<PopupMenuBody*>(w)) {
      const QRect area = body->listArea();
      return QRect(body->mapTo(layer, area.topLeft()), area.size());
    }
  }
  return {};
}

void PopupSubMenuItem::openSubmenu() {
  timer_->stop();
  // Checked again here because the timer calls this after a delay, in which the row may have been
  // disabled or its menu covered.
  if (!isItemEnabled() || !hasEntries_ || submenuOpen()) return;
  if (!routeIsCurrent()) return;
  QWidget* layer = menuPanelLayer(this);
  if (!layer) return;
  const QRectF anchor(QPointF(mapTo(layer, QPoint(0, 0))), QSizeF(size()));
  panel_ = new PopupMenuOverlay(*this, anchor, entries_(), layer, panelStyle);
  // Installed only while a panel is open, since it sees every event of the application;
  // closeSubmenu and the destructor take it off again.
  qApp->installEventFilter(this);
  update();
}

void PopupSubMenuItem::closeSubmenu() {
  timer_->stop();
  if (!submenuOpen()) return;
  qApp->removeEventFilter(this);
  auto* panel = panel_.data();
  // Cleared before hiding, so that anything set off by the hiding finds the sub-menu already
  // closed.
  panel_ = nullptr;
  panel->hide();
  // Its shadow goes with it.
  if (auto* layer = panel->parentWidget()) layer->update();
  // Deferred because the call may come from the panel's own key handler, which is still running
  // when Escape closes it.
  panel->deleteLater();
  update();
  // The parent menu takes the keyboard back.
  if (auto* route = enclosingMenuRoute(this)) route->setFocus(Qt::PopupFocusReason);
}

// Closes from the inside out: first the panel, then the menu this row is in, provided that one is
// still current.
void PopupSubMenuItem::dismissSubmenu() {
  closeSubmenu();
  if (routeIsCurrent()) popMenu(this);
}

bool PopupSubMenuItem::eventFilter(QObject* watched, QEvent* event) {
  // Watches the pointer over the window as a layer above the parent menu
  // would, without taking anything from what lies below.
  const auto type = event->type();
  if (!panel_ || (type != QEvent::MouseMove && type != QEvent::MouseButtonPress)) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  QWidget* layer = panel_->parentWidget();
  // Events also pass here for objects that are not widgets and for other windows; neither says
  // anything about this menu.
  if (!target || !layer || target->window() != window()) return false;
  const QPoint at = layer->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
  const QRect itemRect(mapTo(layer, QPoint(0, 0)), size());
  const QRect area = menuArea(layer);
  const bool onPanel = panel_->cardRect().contains(at);
  // With a menu area of 200 by 200 at the origin, the row at y 40 and 24 high, and the panel to
  // the right of x 200: (50, 100) is elsewhere in the menu, while (50, 50) on the row, (250, 60)
  // on the panel and (50, 400) outside everything are not, so the panel stays open for those
  // three.
  const bool elsewhereInMenu = !onPanel && area.contains(at) && !itemRect.contains(at);
  if (type == QEvent::MouseButtonPress) {
    if (elsewhereInMenu) closeSubmenu();
    return false;
  }
  if (!elsewhereInMenu) {
    // Coming back to the row or reaching the panel in time calls off the closing. While the timer
    // is already running, further moves over other rows do not restart it, so a steadily moving
    // pointer cannot put the closing off.
    timer_->stop();
  } else if (!timer_->isActive()) {
    QPointer<PopupSubMenuItem> guard(this);
    timer_->setCallback([guard] {
      if (guard) guard->closeSubmenu();
    });
    timer_->start(kSubmenuCloseDelay, false);
  }
  return false;
}

// Starts at the widget itself and stops at the nearest panel, so in nested sub-menus it finds the
// innermost one. Null means the widget is not inside a panel.
PopupSubMenuItem* enclosingSubmenu(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* panel = qobject_cast<const PopupMenuOverlay*>(w)) {
      const QVariant owner = panel->property(kMenuPanelOwner);
      return qobject_cast<PopupSubMenuItem*>(qvariant_cast<QWidget*>(owner));
    }
  }
  return nullptr;
}

// The result tells callers whether anything is left to do: on false, a click goes on to pop the
// menu itself.
bool dismissSubmenuScope(const QWidget* widget) {
  auto* item = enclosingSubmenu(widget);
  if (!item) return false;
  auto* route = enclosingMenuRoute(item);
  if (route ? !route->isCurrent() : !enclosingInlineMenu(item)) return false;
  item->dismissSubmenu();
  return true;
}

// ---- the sub-menu's panel -------------------------------------------------------------------------

PopupMenuOverlay::PopupMenuOverlay(PopupSubMenuItem& owner, QRectF anchorRect, std::vector<PopupMenuEntry*> entries,
                                   QWidget* layer, PopupMenuStyle style)
    : QWidget(layer),
      owner_(&owner),
      anchorRect_(anchorRect),
      body_(new PopupMenuBody(std::move(entries), std::move(style), this)) {
  setObjectName(QStringLiteral("popupMenuOverlay"));
  // The panel hangs under the layer, so its parents do not lead back to the row; enclosingSubmenu
  // finds the row through this property.
  setProperty(kMenuPanelOwner, QVariant::fromValue(static_cast<QWidget*>(&owner)));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  layer->installEventFilter(this);
  body_->onItemsChanged = [this] { relayout(); };
  // Sized and placed before it is shown, so it does not flash up at a default position.
  relayout();
  raise();
  show();
  setFocus(Qt::PopupFocusReason);
}

// Runs at creation, when the items change and when the layer is resized. The order matters: the
// layout gives the largest size allowed, the body measures itself within it, and only that result
// can be placed. A row at (10, 40) and 200 wide asks for the panel's corner at (210, 40).
void PopupMenuOverlay::relayout() {
  QWidget* layer = parentWidget();
  if (!layer) return;
  PopupMenuLayout layout;
  // The panel's top-left corner wants the row's top-right corner.
  layout.position = RelativeRect::fromRect(anchorRect_.translated(anchorRect_.width(), 0), QSizeF(layer->size()));
  layout.anchorRect = anchorRect_;
  layout.direction = layoutDirection();
  if (owner_) layout.padding = QMarginsF(owner_->context().state<PopupMenuSettings>().windowPadding);
  const QSizeF available(layer->size());
  const QSizeF max = layout.maxSize(available);
  const QSize menu = body_->menuSize(QSize(static_cast<int>(max.width()), static_cast<int>(max.height())));
  const QPointF at = layout.place(available, QSizeF(menu));
  setGeometry(QRect(QPoint(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y()))), menu));
  body_->setGeometry(rect());
  // The layer draws the card's shadow.
  parentWidget()->update();
}

QRect PopupMenuOverlay::cardRect() const { return geometry(); }

bool PopupMenuOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) relayout();
  return false;
}

// Escape closes the parent menu too, not just the panel, as it goes through dismissSubmenu.
// Returning without ignoring the event keeps the key from reaching the layer as well.
void PopupMenuOverlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && owner_) {
    owner_->dismissSubmenu();
    return;
  }
  QWidget::keyPressEvent(event);
}



}  // namespace ui
