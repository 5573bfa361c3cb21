/*
 * Provides the icon buttons, menu rows, thickness slider and tab-menu entries from which the
 * session toolbar is assembled. Sub-menu rows come from getter functions and pass through one
 * helper that attaches a pointer tracker to them while the session exists. The trackers write the
 * pointer position into the session's input model, and choosing a row can then ask that model to
 * refresh the mouse. Buttons and rows hold the session through guarded pointers, since they may
 * outlive it. The slider is separate: user input goes through one function that clamps, stores and
 * reports the value.
 */
#include "desktop/session/toolbar/toolbar_menu_items.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/material_colors.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

namespace {

// Shared by the icon boxes and the menu rows, so a change here alters both.
constexpr int kButtonHeight = 32;
constexpr int kDefaultWidth = 32;

// Stores every pointer move over `child` or what it holds as the session's
// last known pointer position. It watches the application's events, so the
// rows keep theirs.
class PointerTracker : public QObject {
 public:
  // Being a child of the tracked widget, the tracker is deleted with it, and its event filter goes
  // too. A filter on the widget alone would miss moves delivered to widgets nested inside it.
  PointerTracker(QWidget* child, FFI& ffi) : QObject(child), child_(child), ffi_(&ffi) {
    qApp->installEventFilter(this);
  }

 protected:
  // Returns false on every path, so the event still reaches its receiver.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::HoverMove) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    // isAncestorOf does not count the widget itself, hence the separate comparison with child_.
    if (!target || !ffi_ || (target != child_ && !child_->isAncestorOf(target))) return false;
    QPointF global;
    if (event->type() == QEvent::MouseMove) {
      global = static_cast<QMouseEvent*>(event)->globalPosition();
    } else {
      // A hover position is local to the widget that received it, so it is mapped from there and
      // not from child_.
      global = target->mapToGlobal(static_cast<QHoverEvent*>(event)->position());
    }
    ffi_->inputModel().lastPointerPos = QPointF(child_->window()->mapFromGlobal(global.toPoint()));
    return false;
  }

 private:
  QWidget* child_;
  QPointer<FFI> ffi_;
};

// The image of an asset, in white on its box: the drawings are ours.
void paintAsset(QPainter& p, const QRectF& box) {
  p.setPen(QPen(Qt::white, 1.6));
  p.setBrush(Qt::NoBrush);
  // The insets scale with the box: one of 32 by 32 leaves an outline of about 14 by 13 in the
  // middle.
  p.drawRoundedRect(box.adjusted(box.width() * 0.28, box.height() * 0.3, -box.width() * 0.28, -box.height() * 0.3), 2,
                    2);
}

void paintBox(QPainter& p, const QRect& box, const QColor& colour) {
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(box), 8, 8);
  p.fillPath(path, colour);
}

// The round mark of a radio row, or the box of a check row.
class RowMark : public QWidget {
 public:
  enum class Kind { check, radio };
  // A value of none is drawn like off, as the painting falls back to false.
  RowMark(Kind kind, std::optional<bool> on) : kind_(kind), on_(on) {
    setObjectName(kind == Kind::check ? QStringLiteral("checkMark") : QStringLiteral("radioMark"));
    setFixedSize(24, 24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemeData& theme = MyTheme::of(*this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor active = isEnabled() ? theme.colorScheme.primary : QColor(material::grey);
    QColor border = isEnabled() ? theme.colorScheme.onSurface : QColor(material::grey);
    border.setAlphaF(isEnabled() ? 0.54f : 0.6f);
    // 14 pixels centred in the fixed 24: (24 - 14) / 2 = 5 on each side.
    const QRectF box(5, 5, 14, 14);
    const bool on = on_.value_or(false);
    if (kind_ == Kind::radio) {
      p.setPen(QPen(on ? active : border, 1.6));
      // 0.8 is half the pen width, so the ring's outer rim stays on the box.
      p.drawEllipse(box.adjusted(0.8, 0.8, -0.8, -0.8));
      if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(active);
        // 3.5 off each side of 14 leaves a dot 7 pixels across.
        p.drawEllipse(box.adjusted(3.5, 3.5, -3.5, -3.5));
      }
      return;
    }
    if (on) {
      QPainterPath path;
      path.addRoundedRect(box, 3, 3);
      p.fillPath(path, active);
      QPainterPath tick;
      tick.moveTo(box.left() + 3, box.top() + 7.3);
      tick.lineTo(box.left() + 6, box.top() + 10.2);
      tick.lineTo(box.left() + 11, box.top() + 4.2);
      p.setPen(QPen(theme.colorScheme.onPrimary, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(tick);
    } else {
      p.setPen(QPen(border, 1.6));
      p.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 3, 3);
    }
  }

 private:
  Kind kind_;
  std::optional<bool> on_;
};

// Either part may be null and is then left out. The child stretches over the width the mark
// leaves. The result has no parent yet, so whoever receives it must take it over; the layout has
// already given it the two parts.
QWidget* rowContent(QWidget* lead, QWidget* child) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("toolbarMenuRowContent"));
  auto* layout = new QHBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (lead) layout->addWidget(lead);
  if (child) layout->addWidget(child, 1);
  return content;
}

}  // namespace

// ---- theme ----------------------------------------------------------------------------------------

namespace ToolbarTheme {

QColor borderColor(const QWidget& context) { return MyTheme::color(context).toolbarBorder; }
QColor dividerColor(const QWidget& context) { return MyTheme::color(context).divider; }

PopupMenuStyle defaultMenuStyle(const QWidget& context) {
  PopupMenuStyle style;
  style.borderColor = borderColor(context);
  style.radius = menuBorderRadius;
  style.padding = menuPadding;
  return style;
}

}  // namespace ToolbarTheme

void menuDismissCallback(FFI& ffi) { ffi.inputModel().refreshMousePos(); }

QWidget* buildPointerTrackWidget(QWidget* child, FFI& ffi) {
  // The tracker need not be kept, as the child owns it. A null child is passed through without
  // one.
  if (child) new PointerTracker(child, ffi);
  return child;
}

namespace {
// Sub-menu rows report the pointer as the session's, while the session lives.
std::vector<PopupMenuEntry*> trackedRows(std::vector<PopupMenuEntry*> rows, FFI* ffi) {
  // With the session gone the rows come back untracked but still usable. Each tracker is a filter
  // on the whole application for as long as its row lives, so rows that are not deleted keep
  // costing time on every event.
  if (ffi) {
    for (auto* row : rows) buildPointerTrackWidget(row, *ffi);
  }
  return rows;
}
}  // namespace

// ---- icon buttons ---------------------------------------------------------------------------------

ToolbarIconBox::ToolbarIconBox(WindowContext& ctx, const QString& tooltip, const QString& asset, QWidget* icon,
                               int width, int hMargin, int vMargin, QWidget* parent)
    : QWidget(parent), box_(hMargin, vMargin, width, kButtonHeight), drawAsset_(!icon) {
  setAttribute(Qt::WA_Hover);
  // The margins belong to the widget, the colour just to the box: width 32 with margins 2 and 6
  // makes a widget of 36 by 44 with its box at (2, 6).
  setFixedSize(width + 2 * hMargin, kButtonHeight + 2 * vMargin);
  setToolTip(translate(ctx, tooltip));
  if (!asset.isEmpty()) setProperty("asset", asset);
  if (icon) {
    // The button takes ownership of the icon. The icon must let mouse events through, or it could
    // take the press and release meant for the button.
    icon->setParent(this);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setGeometry(box_);
  }
}

void ToolbarIconBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Must come before the asset: it fills the background and also switches on the antialiasing that
  // the asset's outline is drawn with.
  paintBox(p, box_, boxColor());
  if (drawAsset_) paintAsset(p, QRectF(box_));
}

void ToolbarIconBox::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QWidget::enterEvent(event);
}

void ToolbarIconBox::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QWidget::leaveEvent(event);
}

// Accepting the press makes this widget receive the matching release, even when the pointer has
// left it by then.
void ToolbarIconBox::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ToolbarIconBox::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Letting go outside cancels the click. The test uses the whole widget, so the margins around
  // the coloured box count as part of the button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked();
}

// The base class is initialised before params_, so it reads the parameters while they are still
// intact; the move follows after.
IconMenuButton::IconMenuButton(WindowContext& ctx, Params params, QWidget* parent)
    : ToolbarIconBox(ctx, params.tooltip, params.assetName, params.icon, params.width.value_or(kDefaultWidth),
                     params.hMargin.value_or(2), params.vMargin.value_or(6), parent),
      params_(std::move(params)) {
  setObjectName(QStringLiteral("iconMenuButton"));
}

void IconMenuButton::clicked() {
  // Runs a copy of the callback, so the function being called survives if it deletes this button
  // and its parameters.
  if (auto onPressed = params_.onPressed) onPressed();
}

IconSubmenuButton::IconSubmenuButton(WindowContext& ctx, FFI& ffi, Params params, QWidget* parent)
    : ToolbarIconBox(ctx, params.tooltip, params.svg, params.icon, params.width.value_or(kDefaultWidth), 2, 6, parent),
      ctx_(ctx),
      ffi_(&ffi),
      params_(std::move(params)) {
  setObjectName(QStringLiteral("iconSubmenuButton"));
}

IconSubmenuButton::~IconSubmenuButton() {
  // Rows may have been given a reference to this button through the getter, so an open menu must
  // not stay behind once the button is destroyed.
  if (menu_) menu_->pop();
}

// The getter receives this button, which lets a row call setState on it later. Without a getter
// the list is empty.
std::vector<PopupMenuEntry*> IconSubmenuButton::children() {
  return trackedRows(params_.menuChildrenGetter ? params_.menuChildrenGetter(*this) : std::vector<PopupMenuEntry*>{},
                     ffi_.data());
}

// The change runs first so that the getter builds the rows from the new values. With no open menu
// just the button is repainted, and the next opening builds fresh rows.
void IconSubmenuButton::setState(const std::function<void()>& change) {
  if (change) change();
  update();
  if (menu_ && menu_->isOpen()) menu_->body()->setItems(children());
}

void IconSubmenuButton::openMenu() {
  // A second click while the menu is open neither closes it nor stacks another one.
  if (menu_ && menu_->isOpen()) return;
  QWidget* overlay = popupMenuOverlay(ctx_);
  if (!overlay) return;
  // An empty rectangle at the button's lower left corner, in the overlay's coordinates, so the
  // menu hangs from that point.
  const QRect below(mapTo(overlay, QPoint(0, height())), QSize(0, 0));
  ShowMenuOptions options;
  options.style = params_.menuStyle.value_or(ToolbarTheme::defaultMenuStyle(*this));
  menu_ = pushPopupMenu(ctx_, children(), RelativeRect::fromRect(QRectF(below), QSizeF(overlay->size())),
                        std::move(options));
  update();
}

// The row builder can run long after this constructor, so it holds its own copy of the getter and
// a guarded session pointer. If the session is gone the rows are still built, but not tracked.
SubmenuButton::SubmenuButton(WindowContext& ctx, FFI& ffi, Children menuChildren, QWidget* child, QWidget* parent)
    : PopupSubMenuItem(
          ctx, child, QMargins(12, 0, 12, 0), kButtonHeight,
          [menuChildren, guard = QPointer<FFI>(&ffi)] {
            return trackedRows(menuChildren ? menuChildren() : std::vector<PopupMenuEntry*>{}, guard.data());
          },
          static_cast<bool>(menuChildren), nullptr, parent) {
  setObjectName(QStringLiteral("submenuButton"));
  panelStyle = ToolbarTheme::defaultMenuStyle(*this);
  // Takes the border colour from the window's theme in place of the one looked up through this
  // widget.
  panelStyle.borderColor = MyTheme::of(ctx).colors.toolbarBorder;
}

// ---- check and radio rows -------------------------------------------------------------------------

ToolbarMenuRow::ToolbarMenuRow(FFI& ffi, QWidget* lead, QWidget* child, std::function<void()> onChosen,
                               bool closeOnActivate, bool dismissWhenKept)
    : PopupMenuItem(rowContent(lead, child), {}, QMargins(12, 0, 12, 0), kButtonHeight),
      ffi_(&ffi),
      onChosen_(std::move(onChosen)),
      closeOnActivate_(closeOnActivate),
      dismissWhenKept_(dismissWhenKept) {
  setObjectName(QStringLiteral("toolbarMenuRow"));
  setMinimumWidth(64);
  setEnabled(static_cast<bool>(onChosen_));
}

// A disabled row shows no tint, so it does not look as if it could be chosen.
QColor ToolbarMenuRow::overlayColor() const { return isEnabled() ? PopupMenuItem::overlayColor() : Qt::transparent; }

// Works in a fixed order: ask the menu to close, refresh the peer's pointer, then run the action.
// A row that stays open refreshes the pointer just when dismissWhenKept_ is set.
void ToolbarMenuRow::onClicked() {
  if (!onChosen_) return;
  // Choosing may close the menu and delete this row.
  const auto onChosen = onChosen_;
  const QPointer<FFI> ffi = ffi_;
  if (closeOnActivate_ && menuCanPop(this)) popMenu(this);
  if (ffi && (closeOnActivate_ || dismissWhenKept_)) menuDismissCallback(*ffi);
  onChosen();
}

// The new value is worked out from the one given at construction: none and false report true, true
// reports false. The mark does not flip by itself; a new row must be built to show the change. An
// empty onChanged has to stay an empty function, because wrapping it would leave the row enabled
// and calling it would throw.
CkbMenuButton::CkbMenuButton(FFI& ffi, std::optional<bool> value, std::function<void(bool)> onChanged, QWidget* child)
    : ToolbarMenuRow(ffi, new RowMark(RowMark::Kind::check, value), child,
                     onChanged ? std::function<void()>([onChanged, value] { onChanged(!value.value_or(false)); })
                               : std::function<void()>(),
                     true, true),
      value_(value) {
  setObjectName(QStringLiteral("ckbMenuButton"));
}

// Passes false for dismissWhenKept, so a radio row that leaves its menu open does not refresh the
// pointer.
RadioMenuRow::RadioMenuRow(FFI& ffi, bool selected, std::function<void()> onChosen, QWidget* child,
                           bool closeOnActivate)
    : ToolbarMenuRow(ffi, new RowMark(RowMark::Kind::radio, selected), child, std::move(onChosen), closeOnActivate,
                     false),
      selected_(selected) {
  setObjectName(QStringLiteral("rdoMenuButton"));
}

// ---- edge thickness -------------------------------------------------------------------------------

namespace {
// Besides the look, the width sets how far the thumb can travel and where the track begins and
// ends.
constexpr int kThumbWidth = 52;
constexpr int kThumbHeight = 24;
}  // namespace

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged,
                                           std::optional<ThemeData::ColorScheme> colorScheme, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)), colorScheme_(std::move(colorScheme)) {
  setObjectName(QStringLiteral("edgeThicknessControl"));
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(kThumbWidth * 2, kThumbHeight + 8);
  setEnabled(static_cast<bool>(onChanged_));
  // value_ is already set; this call fills in the accessible name and description.
  setValue(value);
}

// Neither clamps nor calls onChanged_, so the owner can set a value without hearing it back. With
// 200, value() stays 200 and the description says 200px, while the thumb stops at the end and
// shows 150px.
void EdgeThicknessControl::setValue(double value) {
  value_ = value;
  setAccessibleName(QString::number(announcedValue()));
  setAccessibleDescription(semanticValueText());
  update();
}

// Cuts off where the texts round: 37.6 is announced as 37 but written as 38px.
int EdgeThicknessControl::announcedValue() const { return static_cast<int>(std::trunc(value_)); }

QString EdgeThicknessControl::semanticValueText() const {
  return QString::number(static_cast<long>(std::lround(value_))) + QStringLiteral("px");
}

QString EdgeThicknessControl::thumbText() const {
  const double v = std::clamp((value_ - kMin) / (kMax - kMin), 0.0, 1.0);
  return QString::number(static_cast<long>(std::lround(kMin + v * (kMax - kMin)))) + QStringLiteral("px");
}

// The value's share of the range becomes the same share of the free width. At 240 by 32 the travel
// is 188, so 85 (halfway from 20 to 150) puts the thumb at x 94, y 4.
QRect EdgeThicknessControl::thumbRect() const {
  const double v = std::clamp((value_ - kMin) / (kMax - kMin), 0.0, 1.0);
  const double travel = width() - kThumbWidth;
  return QRect(static_cast<int>(std::lround(v * travel)), (height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight);
}

QColor EdgeThicknessControl::primary() const {
  return colorScheme_ ? colorScheme_->primary : MyTheme::of(*this).colorScheme.primary;
}

// The inverse of thumbRect, taking x as the thumb's centre: at width 240, x 120 gives (120 - 26) /
// 188 = 0.5 and so 85. The minimum travel of 1 prevents a division by zero when the widget is no
// wider than the thumb.
double EdgeThicknessControl::valueAt(double x) const {
  const double travel = std::max(1, width() - kThumbWidth);
  const double v = std::clamp((x - kThumbWidth / 2.0) / travel, 0.0, 1.0);
  // 130 divisions: whole pixels.
  return std::round(kMin + v * (kMax - kMin));
}

// The path for mouse and keyboard input. Dropping equal values keeps a drag within one pixel step
// from calling onChanged_ repeatedly, and storing first means the callback already sees the new
// value().
void EdgeThicknessControl::change(double value) {
  value = std::clamp(value, kMin, kMax);
  if (value == value_) return;
  setValue(value);
  if (onChanged_) onChanged_(value);
}

void EdgeThicknessControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor active = isEnabled() ? primary() : QColor(material::grey);
  QColor inactive = active;
  inactive.setAlphaF(0.24f);
  const QRect thumb = thumbRect();
  const double y = height() / 2.0;
  // The track starts and ends half a thumb inside the widget, which is where the thumb's centre
  // stands at the lowest and highest value.
  const double left = kThumbWidth / 2.0;
  const double right = width() - kThumbWidth / 2.0;
  p.setPen(QPen(inactive, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(left, y), QPointF(right, y));
  p.setPen(QPen(active, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(left, y), QPointF(thumb.center().x(), y));
  // The halo is painted before the thumb so that it shows just around it.
  if (dragging_ || hasFocus()) {
    QColor overlay = active;
    overlay.setAlphaF(0.1f);
    p.setPen(Qt::NoPen);
    p.setBrush(overlay);
    p.drawRoundedRect(QRectF(thumb).adjusted(-6, -6, 6, 6), 8, 8);
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(thumb), 4, 4);
  p.fillPath(path, active);
  QFont font = p.font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.setPen(Qt::white);
  const QString text = p.fontMetrics().elidedText(thumbText(), Qt::ElideRight, kThumbWidth - 4);
  p.drawText(thumb, Qt::AlignCenter, text);
}

void EdgeThicknessControl::mousePressEvent(QMouseEvent* event) {
  // Ignoring the event leaves it to the parent. An accepted press moves the thumb's centre to the
  // pointer at once, wherever on the control it lands.
  if (event->button() != Qt::LeftButton || !onChanged_) return event->ignore();
  dragging_ = true;
  change(valueAt(event->position().x()));
}

void EdgeThicknessControl::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) change(valueAt(event->position().x()));
}

void EdgeThicknessControl::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
  // Repaints because the halo goes with the drag, unless the control still has focus.
  update();
}

void EdgeThicknessControl::keyPressEvent(QKeyEvent* event) {
  if (!onChanged_) return QWidget::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      // Rounded before stepping, so a fractional value lands on whole pixels: from 37.6, Left
      // gives 37 and Right 39. Steps past either end are clamped in change().
      return change(std::round(value_) - 1);
    case Qt::Key_Right:
    case Qt::Key_Up:
      return change(std::round(value_) + 1);
    case Qt::Key_Home:
      return change(kMin);
    case Qt::Key_End:
      return change(kMax);
    default:
      // Keys without a meaning here go to the base class, which leaves them for the parent, so Tab
      // or Escape handling elsewhere keeps working.
      QWidget::keyPressEvent(event);
  }
}

// ---- tab-menu entries -----------------------------------------------------------------------------

namespace {

// Common to both entries below, so they share the translated label, the margins and closing on a
// click.
std::shared_ptr<MenuEntryButton> remoteEntry(WindowContext& ctx, const QString& key,
                                             std::function<void()> onActivate) {
  auto entry = std::make_shared<MenuEntryButton>(textLabel(translate(ctx, key)), std::move(onActivate),
                                                 QMargins(8, 0, 5, 0));
  entry->dismissOnClicked = true;
  return entry;
}

}  // namespace

void RemoteMenuEntry::sendCtrlAltDel(WindowContext& ctx, const QUuid& sessionId) {
  // If no binding is available for this context, nothing is sent and the caller is not told.
  if (auto b = bind(ctx)) [[maybe_unused]] auto sent = (*b)->sessionCtrlAltDel(sessionId);
}

void RemoteMenuEntry::sendLockScreen(WindowContext& ctx, const QUuid& sessionId) {
  if (auto b = bind(ctx)) [[maybe_unused]] auto sent = (*b)->sessionLockScreen(sessionId);
}

std::shared_ptr<MenuEntryButton> RemoteMenuEntry::insertCtrlAltDel(WindowContext& ctx, QUuid sessionId,
                                                                   std::function<void()> dismiss) {
  // The entry keeps a bare pointer to the context, which must therefore outlive it; the session id
  // is copied. The command goes out before dismiss, which may be empty.
  WindowContext* c = &ctx;
  return remoteEntry(ctx, QStringLiteral("Insert Ctrl + Alt + Del"), [c, sessionId, dismiss] {
    sendCtrlAltDel(*c, sessionId);
    if (dismiss) dismiss();
  });
}

std::shared_ptr<MenuEntryButton> RemoteMenuEntry::insertLock(WindowContext& ctx, QUuid sessionId,
                                                             std::function<void()> dismiss) {
  // Same rules as for the entry above: the context must outlive the entry, and dismiss follows the
  // command even if that could not be sent.
  WindowContext* c = &ctx;
  return remoteEntry(ctx, QStringLiteral("Insert Lock"), [c, sessionId, dismiss] {
    sendLockScreen(*c, sessionId);
    if (dismiss) dismiss();
  });
}

}  // namespace ui
