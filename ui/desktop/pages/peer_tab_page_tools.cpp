/*
 * Provides the small painted controls of the peer area: icon buttons, the refresh button, the
 * search field and the two drop-down menus. Icons are drawn from vectors by one function, which
 * the buttons call from their paint events. The search field and the menus keep no choice of their
 * own; they write it to the shared peer view globals, and the menus also store it as a local
 * option. A drop-down notes the pointer on the press and opens its menu there on the release.
 * Listeners on shared observables are taken off again in the destructors.
 */
#include "desktop/pages/peer_tab_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "desktop/pages/peer_tab_page_internal.h"
#include "ground/window_context.h"
#include "models/peer_tab_model.h"
#include "widgets/hover_tracker.h"
#include "widgets/menu_entries.h"
#include "widgets/peers_view.h"
#include "widgets/popup_menu.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

constexpr int kMenuRowHeight = 36;

QColor title_color(const QWidget& w) {
  const ThemeData& theme = MyTheme::of(w);
  // A theme need not set a text color; the widget's palette then decides.
  return theme.text.color.value_or(w.palette().color(QPalette::WindowText));
}

PeerBarIcon ui_type_icon(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid: return PeerBarIcon::grid;
    case PeerUiType::tile: return PeerBarIcon::tile;
    case PeerUiType::list: return PeerBarIcon::list;
  }
  // Reached when the value is none of the enumerators, for instance after a cast from an integer.
  return PeerBarIcon::grid;
}

// A popup row that holds a widget of its own and does nothing on a tap.
PopupMenuItem* holder_row(QWidget* child, bool enabled = true, std::function<void()> onTap = {}) {
  auto* row = new PopupMenuItem(child, std::move(onTap), QMargins(12, 0, 12, 0), kMenuRowHeight);
  row->setEnabled(enabled);
  return row;
}

// A menu row that holds a radio: a click on it goes to the radio's row, which chooses (a row
// that only showed its radio closed the menu and chose nothing); the keyboard's Enter on the
// row chooses too.
PopupMenuItem* radio_row(RadioRow* radio, bool enabled = true) {
  radio->setProperty("takesClicks", true);
  // The row's handler is a separate object from the radio, so it checks that the radio still
  // exists.
  QPointer<RadioRow> chosen(radio);
  return holder_row(radio, enabled, [chosen] {
    if (chosen) chosen->radio().click();
  });
}

// Takes over the rows in either case: they go to the route or, with no overlay to show them on,
// are deleted here. The caller must not use them afterwards, and has to expect null.
PopupMenuRoute* push_menu_at(WindowContext& ctx, std::vector<PopupMenuEntry*> rows, QPoint globalPos) {
  QWidget* overlay = popupMenuOverlay(ctx);
  if (!overlay) {
    qDeleteAll(rows);
    return nullptr;
  }
  ShowMenuOptions options;
  options.elevation = 8;
  return pushPopupMenu(ctx, std::move(rows),
                       RelativeRect::fromPoint(QPointF(overlay->mapFromGlobal(globalPos)), QSizeF(overlay->size())),
                       std::move(options));
}

}  // namespace

// 0 is the grid, 1 the tiles, and any other number, such as -1 or 7, the list. The view menu casts
// the enumerators to int and comes back through here, so their numbers have to agree with these.
PeerUiType ui_type_of(int value) {
  if (value == 0) return PeerUiType::grid;
  if (value == 1) return PeerUiType::tile;
  return PeerUiType::list;
}

// --- Icons.

void paintPeerBarIcon(QPainter& p, PeerBarIcon icon, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The icon takes the largest square that fits, centred in the box. Shapes are given on a grid of
  // 18 units: in a box of 36 by 18, s is 18 and u is 1; in one of 9 by 9, u is 0.5 and the pen 0.8
  // wide.
  const double s = std::min(box.width(), box.height());
  const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
  const double u = s / 18.0;
  QPen pen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Turns grid units into painter coordinates; (9, 9) is the middle of the icon.
  auto at = [&](double x, double y) { return QPointF(r.left() + x * u, r.top() + y * u); };
  switch (icon) {
    case PeerBarIcon::clock:
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawEllipse(r.adjusted(1.5 * u, 1.5 * u, -1.5 * u, -1.5 * u));
      // The hands lie on a disc filled with the icon's color, so they need a contrasting one:
      // black on a light disc, white on a dark one.
      p.setPen(QPen(color.lightness() > 128 ? QColor(Qt::black) : QColor(Qt::white), 1.6 * u, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(at(9, 9), at(9, 5));
      p.drawLine(at(9, 9), at(12, 11));
      break;
    case PeerBarIcon::star: {
      QPainterPath star;
      // Ten corners 36 degrees apart, beginning at the top, with the radius alternating between 8
      // for the tips and 3.6 for the notches. The star sits 0.6 units low, since its upper tip
      // reaches further than its lower ones.
      for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 ? 3.6 : 8) * u;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(r.center().x() + radius * std::cos(a), r.center().y() + 0.6 * u + radius * std::sin(a));
        if (i == 0) star.moveTo(pt); else star.lineTo(pt);
      }
      star.closeSubpath();
      p.drawPath(star);
      break;
    }
    case PeerBarIcon::compass: {
      p.drawEllipse(r.adjusted(1.5 * u, 1.5 * u, -1.5 * u, -1.5 * u));
      QPainterPath needle;
      needle.moveTo(at(12.5, 5.5));
      needle.lineTo(at(10, 10));
      needle.lineTo(at(5.5, 12.5));
      needle.lineTo(at(8, 8));
      needle.closeSubpath();
      p.setBrush(color);
      p.drawPath(needle);
      break;
    }
    case PeerBarIcon::addressBook:
      p.drawRoundedRect(QRectF(at(3.5, 2), at(15, 16)), 1.5 * u, 1.5 * u);
      p.drawLine(at(2, 5.5), at(4.5, 5.5));
      p.drawLine(at(2, 12.5), at(4.5, 12.5));
      p.drawEllipse(QRectF(at(7.5, 5), at(11, 8.5)));
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so
      // this is the upper half of the ellipse.
      p.drawArc(QRectF(at(6, 10), at(12.5, 15.5)), 0, 180 * 16);
      break;
    case PeerBarIcon::deviceGroup:
      p.drawRoundedRect(QRectF(at(2, 3), at(11, 9.5)), u, u);
      p.drawRoundedRect(QRectF(at(7, 8.5), at(16, 15)), u, u);
      break;
    case PeerBarIcon::search:
      p.drawEllipse(QRectF(at(3, 3), at(12, 12)));
      p.drawLine(at(11, 11), at(15.5, 15.5));
      break;
    case PeerBarIcon::close:
      p.drawLine(at(4.5, 4.5), at(13.5, 13.5));
      p.drawLine(at(13.5, 4.5), at(4.5, 13.5));
      break;
    case PeerBarIcon::refresh: {
      // Starts at 60 degrees and runs for 290, which leaves a gap of 70 at the right. The arrow
      // head below sits at the arc's start.
      p.drawArc(r.adjusted(3 * u, 3 * u, -3 * u, -3 * u), 60 * 16, 290 * 16);
      QPainterPath head;
      head.moveTo(at(12.2, 1.8));
      head.lineTo(at(15.2, 5.6));
      head.lineTo(at(10.6, 6.4));
      head.closeSubpath();
      p.setBrush(color);
      p.drawPath(head);
      break;
    }
    case PeerBarIcon::checkbox:
      p.drawRoundedRect(QRectF(at(2.5, 2.5), at(15.5, 15.5)), 2 * u, 2 * u);
      p.drawPolyline(QPolygonF({at(5.5, 9), at(8, 11.5), at(12.5, 6.5)}));
      break;
    case PeerBarIcon::grid:
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) p.drawRect(QRectF(at(3 + i * 7, 3 + j * 7), QSizeF(5 * u, 5 * u)));
      }
      break;
    case PeerBarIcon::tile:
      // The bars begin at 2.5, 7.2 and 11.9 and are 3.3 high, which leaves 1.4 units between them.
      for (int j = 0; j < 3; ++j) p.drawRoundedRect(QRectF(at(3, 2.5 + j * 4.7), QSizeF(12 * u, 3.3 * u)), u, u);
      break;
    case PeerBarIcon::list:
      for (int j = 0; j < 3; ++j) {
        // With the round cap a point comes out as a dot as wide as the pen.
        p.drawPoint(at(3.5, 5 + j * 4));
        p.drawLine(at(6.5, 5 + j * 4), at(15, 5 + j * 4));
      }
      break;
    case PeerBarIcon::sort:
      p.drawLine(at(3, 5), at(15, 5));
      p.drawLine(at(3, 9), at(11, 9));
      p.drawLine(at(3, 13), at(7, 13));
      break;
    case PeerBarIcon::openInNew:
      p.drawPolyline(QPolygonF({at(8, 3), at(3, 3), at(3, 15), at(15, 15), at(15, 10)}));
      p.drawLine(at(9, 9), at(15, 3));
      p.drawPolyline(QPolygonF({at(11, 3), at(15, 3), at(15, 7)}));
      break;
    case PeerBarIcon::tag: {
      QPainterPath tag;
      tag.moveTo(at(2.5, 2.5));
      tag.lineTo(at(9, 2.5));
      tag.lineTo(at(15.5, 9));
      tag.lineTo(at(9, 15.5));
      tag.lineTo(at(2.5, 9));
      tag.closeSubpath();
      p.drawPath(tag);
      p.setBrush(color);
      p.drawEllipse(at(6, 6), 1.1 * u, 1.1 * u);
      break;
    }
    case PeerBarIcon::remove:
      p.drawLine(at(3, 4.5), at(15, 4.5));
      p.drawLine(at(7, 4.5), at(7.5, 2.5));
      p.drawLine(at(7.5, 2.5), at(10.5, 2.5));
      p.drawLine(at(10.5, 2.5), at(11, 4.5));
      p.drawPolyline(QPolygonF({at(4.5, 4.5), at(5.5, 15.5), at(12.5, 15.5), at(13.5, 4.5)}));
      break;
    case PeerBarIcon::selectAll:
      p.drawRoundedRect(QRectF(at(2.5, 2.5), at(15.5, 15.5)), 2 * u, 2 * u);
      p.drawRoundedRect(QRectF(at(5.5, 5.5), at(12.5, 12.5)), u, u);
      break;
  }
  // Pairs with the save at the top, so the cases may change pen and brush freely. A case that
  // returned early would leave the painter's state behind.
  p.restore();
}

// --- HoverAction.

HoverAction::HoverAction(PeerBarIcon icon, const QString& tooltip, std::function<void()> onTap,
                         std::shared_ptr<Observable<bool>> hoverableWhenfalse, std::function<void(QPoint)> onTapDown,
                         QMargins padding, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent),
      icon_(icon),
      onTap_(std::move(onTap)),
      hoverableWhenfalse_(std::move(hoverableWhenfalse)),
      onTapDown_(std::move(onTapDown)),
      padding_(padding),
      color_(color) {
  setToolTip(plainToolTip(tooltip));
  setCursor(Qt::PointingHandCursor);
  hover_ = new HoverTracker(this);
  // The observable is shared and may outlive the button. The listener therefore holds the button
  // weakly, and its id is kept for the destructor to remove it.
  if (hoverableWhenfalse_) {
    QPointer<HoverAction> self(this);
    listener_ = hoverableWhenfalse_->listen([self](bool) {
      if (self) self->update();
    });
  }
}

HoverAction::~HoverAction() {
  if (hoverableWhenfalse_) hoverableWhenfalse_->unlisten(listener_);
}

void HoverAction::setIcon(PeerBarIcon icon) {
  icon_ = icon;
  update();
}

bool HoverAction::highlighted() const {
  // Besides the pointer, a given observable lights the button for as long as its value is false.
  // Without one, only the hover counts.
  return hover_->hovered() || (hoverableWhenfalse_ && !hoverableWhenfalse_->value());
}

void HoverAction::tap() {
  if (onTap_) onTap_();
}

// An icon of 18 pixels plus the padding: with 4 on each side the button is 26 by 26.
QSize HoverAction::sizeHint() const { return {18 + padding_.left() + padding_.right(), 18 + padding_.top() + padding_.bottom()}; }

void HoverAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (highlighted()) {
    p.setPen(Qt::NoPen);
    p.setBrush(MyTheme::of(*this).colorScheme.background);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const QRectF iconBox = QRectF(rect()).adjusted(padding_.left(), padding_.top(), -padding_.right(), -padding_.bottom());
  paintPeerBarIcon(p, icon_, iconBox, color_.value_or(title_color(*this)));
}

void HoverAction::mousePressEvent(QMouseEvent* event) {
  // Runs on the press, before onTap on the release. The drop-downs rely on this order to know
  // where to open. Accepting the event keeps the press from going on to the parent.
  if (event->button() == Qt::LeftButton && onTapDown_) onTapDown_(event->globalPosition().toPoint());
  event->accept();
}

void HoverAction::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the button cancels the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

// --- RefreshWidget.

RefreshWidget::RefreshWidget(std::function<void()> onPressed, std::shared_ptr<Observable<bool>> spinning, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), spinning_(std::move(spinning)) {
  setObjectName(QStringLiteral("refresh"));
  setToolTip(QStringLiteral("Refresh"));
  setCursor(Qt::PointingHandCursor);
  hover_ = new HoverTracker(this);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(200);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
  // After each turn, another while the loading lasts: it stops on a whole turn.
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    // Looks at the loading state at the end of a turn, so loading that ends halfway through still
    // lets the icon come round to its resting position.
    if (spinning_ && spinning_->value()) turn();
  });
  QPointer<RefreshWidget> self(this);
  if (spinning_) {
    // Only the start of loading matters here; its end is seen when the running turn finishes.
    listener_ = spinning_->listen([self](bool on) {
      if (self && on) self->turn();
    });
  }
}

RefreshWidget::~RefreshWidget() {
  if (spinning_) spinning_->unlisten(listener_);
}

// The goal is counted in whole turns from the beginning, and the angle goes on from where it is. A
// second call at 90 degrees of the first turn makes turns_ 2 and runs from 90 to 720 in the same
// 200 milliseconds, so the icon speeds up but does not jump.
void RefreshWidget::turn() {
  turns_ += 1;
  animation_->stop();
  animation_->setStartValue(angle_);
  animation_->setEndValue(turns_ * 360.0);
  animation_->start();
}

// Turns at once, so a tap is answered even before any loading begins.
void RefreshWidget::tap() {
  turn();
  if (onPressed_) onPressed_();
}

void RefreshWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 0, -1, 0);
  if (hover_->hovered()) {
    p.setPen(Qt::NoPen);
    p.setBrush(MyTheme::of(*this).colorScheme.background);
    p.drawRoundedRect(box, 6, 6);
  }
  // The origin moves to the centre first, so that the rotation goes around it; the icon is then
  // drawn from -9 to 9.
  p.translate(box.center());
  // Drawn turned by half a turn.
  p.rotate(180 + angle_);
  paintPeerBarIcon(p, PeerBarIcon::refresh, QRectF(-9, -9, 18, 18), title_color(*this));
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

// --- PeerSearchBar.

PeerSearchBar::PeerSearchBar(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("peerSearchBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  QPointer<PeerSearchBar> self(this);
  button_ = new HoverAction(PeerBarIcon::search, translate(ctx_, QStringLiteral("Search")), [self] {
    if (self) self->expand();
  }, nullptr, {}, QMargins(4, 4, 6, 4));
  button_->setObjectName(QStringLiteral("searchButton"));
  row->addWidget(button_);
  box_ = new QWidget;
  box_->setObjectName(QStringLiteral("searchBox"));
  box_->setFixedWidth(140);
  box_->setFixedHeight(28);
  // The box is a plain widget, and its rounded background is painted in eventFilter.
  box_->installEventFilter(this);
  auto* inner = new QHBoxLayout(box_);
  inner->setContentsMargins(4, 0, 0, 0);
  inner->setSpacing(2);
  auto* icon = new HoverAction(PeerBarIcon::search, QString(), {}, nullptr, {}, QMargins(1, 5, 1, 5));
  // This icon is decoration inside the box: letting the mouse through keeps it from lighting up or
  // taking clicks.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  icon->setFixedWidth(18);
  inner->addWidget(icon);
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("peerSearchField"));
  field_->setFrame(false);
  QFont f = field_->font();
  f.setPixelSize(14);
  field_->setFont(f);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette pal = field_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(pal);
  field_->installEventFilter(this);
  inner->addWidget(field_, 1);
  auto* close = new HoverAction(PeerBarIcon::close, translate(ctx_, QStringLiteral("Close")), [self] {
    if (self) self->closeSearch();
  }, nullptr, {}, QMargins(3, 5, 3, 5));
  close->setObjectName(QStringLiteral("searchClose"));
  close->setFixedWidth(22);
  inner->addWidget(close);
  row->addWidget(box_);
  // textEdited comes from the user's typing and not from setText or clear, so expand and
  // closeSearch do not come back through here. Both the controller and the observable are set, as
  // they hold the text separately.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    auto& globals = peerViewGlobals(ctx_);
    globals.peerSearchTextController().setText(text);
    globals.peerSearchText.set(text);
  });
  showState();
}

void PeerSearchBar::showState() {
  button_->setVisible(!expanded_);
  box_->setVisible(expanded_);
  // The hint shows only while the field does not have the focus.
  field_->setPlaceholderText(field_->hasFocus() ? QString() : translate(ctx_, QStringLiteral("Search ID")));
}

// The field takes up the text held by the controller, which may have been set elsewhere. The box
// is shown before the field gets the focus, and the focus event then has the text selected by
// eventFilter.
void PeerSearchBar::expand() {
  expanded_ = true;
  field_->setText(peerViewGlobals(ctx_).peerSearchTextController().text());
  showState();
  field_->setFocus(Qt::OtherFocusReason);
}

void PeerSearchBar::closeSearch() {
  auto& globals = peerViewGlobals(ctx_);
  // Emptying the field does not emit textEdited, so the shared text has to be reset by hand;
  // otherwise the search would stay in force with its box hidden.
  globals.peerSearchTextController().setText(QString());
  globals.peerSearchText.set(QString());
  field_->clear();
  expanded_ = false;
  showState();
}

bool PeerSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    showState();
    // The filter runs before the field handles the focus event itself, so the selection waits for
    // the next round of the event loop. With "123" it covers 0 to 3. Having the field as the
    // timer's context drops the call if the field is deleted first.
    QTimer::singleShot(0, field_, [field = field_] { field->setSelection(0, static_cast<int>(field->text().size())); });
  }
  if (watched == box_ && event->type() == QEvent::Paint) {
    QPainter p(box_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MyTheme::of(*box_).colorScheme.background);
    p.drawRoundedRect(QRectF(box_->rect()), 6, 6);
  }
  // The events are looked at but not consumed: the field still has to handle its focus.
  return QWidget::eventFilter(watched, event);
}

// --- The drop-downs.

PeerViewDropdown::PeerViewDropdown(WindowContext& ctx, QWidget* parent)
    : HoverAction(ui_type_icon(peerViewGlobals(ctx).peerCardUiType.value()), translate(ctx, QStringLiteral("Change view")),
                  {}, nullptr, {}, QMargins(4, 4, 4, 4), std::nullopt, parent),
      ctx_(ctx) {
  setObjectName(QStringLiteral("viewDropdown"));
  QPointer<PeerViewDropdown> self(this);
  // Keeps the screen position of the press for openMenu, which gets no position from the tap.
  setOnTapDown([self](QPoint at) {
    if (self) self->downAt_ = at;
  });
  setOnTap([self] {
    if (self) self->openMenu();
  });
  // Kept for the destructor, which locks it and skips the unlisten if the globals have already
  // gone.
  globals_ = ctx_.find<PeerViewGlobals>();
  // The icon follows the shared value, so it is right also when something other than this menu
  // changes the view.
  listener_ = peerViewGlobals(ctx_).peerCardUiType.listen([self](PeerUiType type) {
    if (self) self->setIcon(ui_type_icon(type));
  });
}

PeerViewDropdown::~PeerViewDropdown() {
  if (auto globals = globals_.lock()) globals->peerCardUiType.unlisten(listener_);
}

PopupMenuRoute* PeerViewDropdown::menu() const { return qobject_cast<PopupMenuRoute*>(menu_.data()); }

void PeerViewDropdown::openMenu() {
  std::vector<PopupMenuEntry*> rows;
  auto* header = plainLabel(translate(ctx_, QStringLiteral("Change view")));
  QFont f = header->font();
  f.setPixelSize(14);
  f.setWeight(QFont::Normal);
  header->setFont(f);
  rows.push_back(holder_row(header, false));
  // A fixed option still shows the menu with the current view marked, but the radios get no
  // handler and the rows are disabled.
  const bool fixed = isOptionFixed(ctx_, QStringLiteral("peer-card-ui-type"));
  WindowContext* c = &ctx_;
  // The handlers are made before the menu exists, so they share this holder, which is filled at
  // the end once the route is known. It is a weak pointer and does not keep the menu alive.
  auto menuHolder = std::make_shared<QPointer<QWidget>>();
  const std::pair<PeerUiType, const char*> kinds[] = {
      {PeerUiType::grid, "Big tiles"}, {PeerUiType::tile, "Small tiles"}, {PeerUiType::list, "List"}};
  for (const auto& [type, tip] : kinds) {
    std::function<void(const int&)> onChanged;
    if (!fixed) {
      onChanged = [c, menuHolder](const int& value) {
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // copies its parameters into its frame, while captures would die with the lambda object at
        // the end of this statement.
        [[maybe_unused]] auto choosing = [](WindowContext* c, int value, std::shared_ptr<QPointer<QWidget>> menu) -> QCoro::Task<void> {
          peerViewGlobals(*c).peerCardUiType.set(ui_type_of(value));
          const QString key = QStringLiteral("peer-card-ui-type");
          const QString text = QString::number(value);
          // The view has changed by now; the menu closes after the option is stored, or straight
          // away without the bridge.
          if (auto b = bind(*c)) co_await (*b)->setLocalUiOption(key, text);
          // The menu may have been closed during the wait; the pointer is then null and nothing is
          // popped.
          if (auto* route = qobject_cast<PopupMenuRoute*>(menu->data())) route->pop();
        }(c, value, menuHolder);
      };
    }
    auto* radio = getRadio<int>(QString(), static_cast<int>(type), static_cast<int>(peerViewGlobals(ctx_).peerCardUiType.value()),
                                onChanged, true);
    radio->setObjectName(QStringLiteral("viewType_%1").arg(static_cast<int>(type)));
    radio->setEnabled(!fixed);
    auto* icon = new HoverAction(ui_type_icon(type), translate(ctx_, QString::fromLatin1(tip)), {}, nullptr, {}, QMargins(0, 0, 0, 0));
    icon->setFixedSize(18, 18);
    // The icon only shows what the row chooses: its clicks are the row's.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Index 0 puts the icon in front of the radio.
    if (auto* layout = qobject_cast<QBoxLayout*>(radio->layout())) layout->insertWidget(0, icon);
    rows.push_back(radio_row(radio, !fixed));
  }
  auto* route = push_menu_at(ctx_, std::move(rows), downAt_);
  // The rows are already deleted in this case, and the handlers with them.
  if (!route) return;
  route->setObjectName(QStringLiteral("viewMenu"));
  menu_ = route;
  *menuHolder = route;
}

PeerSortDropdown::PeerSortDropdown(WindowContext& ctx, QWidget* parent)
    : HoverAction(PeerBarIcon::sort, translate(ctx, QStringLiteral("Sort by")), {}, nullptr, {}, QMargins(4, 4, 4, 4),
                  std::nullopt, parent),
      ctx_(ctx) {
  setObjectName(QStringLiteral("sortDropdown"));
  QPointer<PeerSortDropdown> self(this);
  setOnTapDown([self](QPoint at) {
    if (self) self->downAt_ = at;
  });
  setOnTap([self] {
    if (self) self->openMenu();
  });
  auto& globals = peerViewGlobals(ctx_);
  // A sort key that is not among the known ones is replaced by the first, both in the globals and
  // in the stored option, so that the menu has a row to mark. The list must not be empty.
  if (!peerSortTypes().contains(globals.peerSort.value())) {
    globals.peerSort.set(peerSortTypes().front());
    if (auto b = bind(ctx_)) {
      [[maybe_unused]] auto stored = (*b)->setLocalUiOption(QStringLiteral("peer-sorting"), peerSortTypes().front());
    }
  }
}

PopupMenuRoute* PeerSortDropdown::menu() const { return qobject_cast<PopupMenuRoute*>(menu_.data()); }

void PeerSortDropdown::openMenu() {
  std::vector<PopupMenuEntry*> rows;
  auto* header = plainLabel(translate(ctx_, QStringLiteral("Sort by")));
  rows.push_back(holder_row(header, false));
  WindowContext* c = &ctx_;
  // One list shared by the handlers. It is still growing while they are made, but holds all the
  // radios by the time one can be clicked. The pointers are weak, so handlers and radios do not
  // keep each other alive.
  auto radios = std::make_shared<std::vector<QPointer<RadioRow>>>();
  for (const QString& key : peerSortTypes()) {
    auto* radio = getRadio<QString>(translate(ctx_, key), key, peerViewGlobals(ctx_).peerSort.value(),
                                    [c, radios](const QString& value) {
                                      peerViewGlobals(*c).peerSort.set(value);
                                      // The menu stays open: its rows follow the choice.
                                      for (auto& r : *radios) {
                                        // Each row is its own radio, so the others are unchecked
                                        // here by comparing keys.
                                        if (r) r->radio().setChecked(r->property("sortKey").toString() == value);
                                      }
                                      if (auto b = bind(*c)) {
                                        [[maybe_unused]] auto stored = (*b)->setLocalUiOption(QStringLiteral("peer-sorting"), value);
                                      }
                                    },
                                    true);
    // The label is translated and cannot be compared with the chosen value, so the key travels
    // with the radio.
    radio->setProperty("sortKey", key);
    radio->setObjectName(QStringLiteral("sort_") + key);
    radios->push_back(radio);
    rows.push_back(radio_row(radio));
  }
  // The handlers need no route here, unlike those of the view menu, since a choice does not close
  // this one.
  auto* route = push_menu_at(ctx_, std::move(rows), downAt_);
  if (!route) return;
  route->setObjectName(QStringLiteral("sortMenu"));
  menu_ = route;
}

}  // namespace ui
