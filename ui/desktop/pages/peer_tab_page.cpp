#include "desktop/pages/peer_tab_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPointingDevice>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/widgets/desktop_tab.h"
#include "engine/engine.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/debug_print.h"
#include "ground/material_colors.h"
#include "ground/window_context.h"
#include "models/ab_model.h"
#include "models/global_ffi.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "widgets/address_book.h"
#include "widgets/dialog/address_book_dialogs.h"
#include "widgets/hover_tracker.h"
#include "widgets/menu_entries.h"
#include "widgets/my_group.h"
#include "widgets/overlay_dialog.h"
#include "widgets/peers_view.h"
#include "widgets/popup_menu.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

constexpr int kTopBarHeight = 32;
constexpr int kMenuRowHeight = 36;

QColor title_color(const QWidget& w) {
  const ThemeData& theme = MyTheme::of(w);
  return theme.text.color.value_or(w.palette().color(QPalette::WindowText));
}

// The whole of the list's card, from the tab index stored.
PeerUiType ui_type_of(int value) {
  if (value == 0) return PeerUiType::grid;
  if (value == 1) return PeerUiType::tile;
  return PeerUiType::list;
}

PeerBarIcon ui_type_icon(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid: return PeerBarIcon::grid;
    case PeerUiType::tile: return PeerBarIcon::tile;
    case PeerUiType::list: return PeerBarIcon::list;
  }
  return PeerBarIcon::grid;
}

void toast(WindowContext& ctx, const QString& key) {
  if (auto global = globalFFI(ctx)) global->prompts().toast(translate(ctx, key));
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
  QPointer<RadioRow> chosen(radio);
  return holder_row(radio, enabled, [chosen] {
    if (chosen) chosen->radio().click();
  });
}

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

bool opensVisibilityMenu(const QMouseEvent& event) {
  const QPointingDevice* device = event.pointingDevice();
  const bool mouse = !device || device->type() == QInputDevice::DeviceType::Mouse;
  return mouse && event.source() == Qt::MouseEventNotSynthesized && event.buttons() == Qt::RightButton;
}

// --- Icons.

void paintPeerBarIcon(QPainter& p, PeerBarIcon icon, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
  const double u = s / 18.0;
  QPen pen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto at = [&](double x, double y) { return QPointF(r.left() + x * u, r.top() + y * u); };
  switch (icon) {
    case PeerBarIcon::clock:
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawEllipse(r.adjusted(1.5 * u, 1.5 * u, -1.5 * u, -1.5 * u));
      p.setPen(QPen(color.lightness() > 128 ? QColor(Qt::black) : QColor(Qt::white), 1.6 * u, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(at(9, 9), at(9, 5));
      p.drawLine(at(9, 9), at(12, 11));
      break;
    case PeerBarIcon::star: {
      QPainterPath star;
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
      for (int j = 0; j < 3; ++j) p.drawRoundedRect(QRectF(at(3, 2.5 + j * 4.7), QSizeF(12 * u, 3.3 * u)), u, u);
      break;
    case PeerBarIcon::list:
      for (int j = 0; j < 3; ++j) {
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
  return hover_->hovered() || (hoverableWhenfalse_ && !hoverableWhenfalse_->value());
}

void HoverAction::tap() {
  if (onTap_) onTap_();
}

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
  if (event->button() == Qt::LeftButton && onTapDown_) onTapDown_(event->globalPosition().toPoint());
  event->accept();
}

void HoverAction::mouseReleaseEvent(QMouseEvent* event) {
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
    if (spinning_ && spinning_->value()) turn();
  });
  QPointer<RefreshWidget> self(this);
  if (spinning_) {
    listener_ = spinning_->listen([self](bool on) {
      if (self && on) self->turn();
    });
  }
}

RefreshWidget::~RefreshWidget() {
  if (spinning_) spinning_->unlisten(listener_);
}

void RefreshWidget::turn() {
  turns_ += 1;
  animation_->stop();
  animation_->setStartValue(angle_);
  animation_->setEndValue(turns_ * 360.0);
  animation_->start();
}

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
  box_->installEventFilter(this);
  auto* inner = new QHBoxLayout(box_);
  inner->setContentsMargins(4, 0, 0, 0);
  inner->setSpacing(2);
  auto* icon = new HoverAction(PeerBarIcon::search, QString(), {}, nullptr, {}, QMargins(1, 5, 1, 5));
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

void PeerSearchBar::expand() {
  expanded_ = true;
  field_->setText(peerViewGlobals(ctx_).peerSearchTextController().text());
  showState();
  field_->setFocus(Qt::OtherFocusReason);
}

void PeerSearchBar::closeSearch() {
  auto& globals = peerViewGlobals(ctx_);
  globals.peerSearchTextController().setText(QString());
  globals.peerSearchText.set(QString());
  field_->clear();
  expanded_ = false;
  showState();
}

bool PeerSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    showState();
    QTimer::singleShot(0, field_, [field = field_] { field->setSelection(0, static_cast<int>(field->text().size())); });
  }
  if (watched == box_ && event->type() == QEvent::Paint) {
    QPainter p(box_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(MyTheme::of(*box_).colorScheme.background);
    p.drawRoundedRect(QRectF(box_->rect()), 6, 6);
  }
  return QWidget::eventFilter(watched, event);
}

// --- The drop-downs.

PeerViewDropdown::PeerViewDropdown(WindowContext& ctx, QWidget* parent)
    : HoverAction(ui_type_icon(peerViewGlobals(ctx).peerCardUiType.value()), translate(ctx, QStringLiteral("Change view")),
                  {}, nullptr, {}, QMargins(4, 4, 4, 4), std::nullopt, parent),
      ctx_(ctx) {
  setObjectName(QStringLiteral("viewDropdown"));
  QPointer<PeerViewDropdown> self(this);
  setOnTapDown([self](QPoint at) {
    if (self) self->downAt_ = at;
  });
  setOnTap([self] {
    if (self) self->openMenu();
  });
  globals_ = ctx_.find<PeerViewGlobals>();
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
  const bool fixed = isOptionFixed(ctx_, QStringLiteral("peer-card-ui-type"));
  WindowContext* c = &ctx_;
  auto menuHolder = std::make_shared<QPointer<QWidget>>();
  const std::pair<PeerUiType, const char*> kinds[] = {
      {PeerUiType::grid, "Big tiles"}, {PeerUiType::tile, "Small tiles"}, {PeerUiType::list, "List"}};
  for (const auto& [type, tip] : kinds) {
    std::function<void(const int&)> onChanged;
    if (!fixed) {
      onChanged = [c, menuHolder](const int& value) {
        [[maybe_unused]] auto choosing = [](WindowContext* c, int value, std::shared_ptr<QPointer<QWidget>> menu) -> QCoro::Task<void> {
          peerViewGlobals(*c).peerCardUiType.set(ui_type_of(value));
          const QString key = QStringLiteral("peer-card-ui-type");
          const QString text = QString::number(value);
          if (auto b = bind(*c)) co_await (*b)->setLocalUiOption(key, text);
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
    if (auto* layout = qobject_cast<QBoxLayout*>(radio->layout())) layout->insertWidget(0, icon);
    rows.push_back(radio_row(radio, !fixed));
  }
  auto* route = push_menu_at(ctx_, std::move(rows), downAt_);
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
  auto radios = std::make_shared<std::vector<QPointer<RadioRow>>>();
  for (const QString& key : peerSortTypes()) {
    auto* radio = getRadio<QString>(translate(ctx_, key), key, peerViewGlobals(ctx_).peerSort.value(),
                                    [c, radios](const QString& value) {
                                      peerViewGlobals(*c).peerSort.set(value);
                                      // The menu stays open: its rows follow the choice.
                                      for (auto& r : *radios) {
                                        if (r) r->radio().setChecked(r->property("sortKey").toString() == value);
                                      }
                                      if (auto b = bind(*c)) {
                                        [[maybe_unused]] auto stored = (*b)->setLocalUiOption(QStringLiteral("peer-sorting"), value);
                                      }
                                    },
                                    true);
    radio->setProperty("sortKey", key);
    radio->setObjectName(QStringLiteral("sort_") + key);
    radios->push_back(radio);
    rows.push_back(radio_row(radio));
  }
  auto* route = push_menu_at(ctx_, std::move(rows), downAt_);
  if (!route) return;
  route->setObjectName(QStringLiteral("sortMenu"));
  menu_ = route;
}

// --- The tab switch bar.

namespace {

PeerBarIcon tab_icon(int index) {
  static constexpr PeerBarIcon kIcons[] = {PeerBarIcon::clock, PeerBarIcon::star, PeerBarIcon::compass,
                                           PeerBarIcon::addressBook, PeerBarIcon::deviceGroup};
  return kIcons[std::clamp(index, 0, 4)];
}

// The area under the bar while no tab is shown: a secondary press opens the menu.
class EmptyArea : public QWidget {
 public:
  explicit EmptyArea(std::function<void(QPoint)> onMenu) : onMenu_(std::move(onMenu)) {
    setObjectName(QStringLiteral("peerTabEmptyArea"));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (opensVisibilityMenu(*event) && onMenu_) onMenu_(event->globalPosition().toPoint());
  }

 private:
  std::function<void(QPoint)> onMenu_;
};

}  // namespace

PeerTabSwitchBar::PeerTabSwitchBar(WindowContext& ctx, PeerTabModel& model, PeerTabPage& page, QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(model), page_(page) {
  setObjectName(QStringLiteral("peerTabSwitchBar"));
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kTopBarHeight);
}

std::vector<int> PeerTabSwitchBar::items() const { return model_.visibleEnabledOrderedIndexs(); }

QRect PeerTabSwitchBar::itemRect(int position) const {
  const int step = kItemSize + 2 * kItemMargin;
  return {position * step + kItemMargin, (height() - kItemSize) / 2, kItemSize, kItemSize};
}

bool PeerTabSwitchBar::tappable() const { return !isOptionFixed(ctx_, QStringLiteral("peer-tab-index")); }

QSize PeerTabSwitchBar::sizeHint() const {
  return {static_cast<int>(items().size()) * (kItemSize + 2 * kItemMargin), kTopBarHeight};
}
QSize PeerTabSwitchBar::minimumSizeHint() const { return sizeHint(); }

int PeerTabSwitchBar::positionAt(QPoint at) const {
  const int count = static_cast<int>(items().size());
  for (int i = 0; i < count; ++i) {
    if (itemRect(i).adjusted(-kItemMargin, -kItemMargin, kItemMargin, kItemMargin).contains(at)) return i;
  }
  return -1;
}

void PeerTabSwitchBar::placeItemSpots(const std::vector<int>& shown) {
  while (spots_.size() < shown.size()) {
    auto* spot = new QWidget(this);
    spot->setAttribute(Qt::WA_TransparentForMouseEvents);
    spots_.push_back(spot);
  }
  for (size_t i = 0; i < spots_.size(); ++i) {
    QWidget* spot = spots_[i];
    const bool used = i < shown.size();
    if (used) {
      spot->setGeometry(itemRect(static_cast<int>(i)));
      spot->setAccessibleName(model_.tabTooltip(shown[i]));
    }
    spot->setVisible(used);
  }
}

void PeerTabSwitchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TabbarTheme& tabbar = MyTheme::tabbar(*this);
  const auto shown = items();
  placeItemSpots(shown);
  for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
    const QRect box = itemRect(i);
    const bool current = shown[i] == model_.currentTab();
    if (dragging_ && i == pressed_) p.setOpacity(0.5);
    if (!current && i == hovered_) {
      p.setPen(Qt::NoPen);
      p.setBrush(MyTheme::of(*this).colorScheme.background);
      p.drawRoundedRect(QRectF(box), 6, 6);
    }
    const QColor color = current ? tabbar.selectedIconColor : tabbar.unSelectedIconColor;
    paintPeerBarIcon(p, tab_icon(shown[i]), QRectF(box).adjusted(4, 4, -4, -4), color);
    if (current) p.fillRect(QRectF(box.left() + 4, box.bottom() + 1, box.width() - 8, 2), color);
    p.setOpacity(1);
  }
  if (dragging_) {
    // Where the dragged tab would go.
    const int slot = std::clamp((mapFromGlobal(QCursor::pos()).x() + (kItemSize + 2 * kItemMargin) / 2) /
                                    (kItemSize + 2 * kItemMargin),
                                0, static_cast<int>(shown.size()));
    const int x = slot * (kItemSize + 2 * kItemMargin);
    p.fillRect(QRectF(x - 1, 4, 2, height() - 8), tabbar.selectedIconColor);
  }
}

void PeerTabSwitchBar::mousePressEvent(QMouseEvent* event) {
  if (opensVisibilityMenu(*event)) {
    page_.visibleContextMenu(event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  pressed_ = positionAt(event->position().toPoint());
  pressAt_ = event->position().toPoint();
  dragging_ = false;
}

void PeerTabSwitchBar::mouseMoveEvent(QMouseEvent* event) {
  const int at = positionAt(event->position().toPoint());
  if (at != hovered_) {
    hovered_ = at;
    update();
  }
  if (pressed_ >= 0 && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - pressAt_).manhattanLength() >= 4) {
    dragging_ = true;
    update();
  }
}

void PeerTabSwitchBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int from = pressed_;
  const bool dragged = dragging_;
  pressed_ = -1;
  dragging_ = false;
  update();
  if (from < 0) return;
  const auto shown = items();
  if (dragged) {
    const int step = kItemSize + 2 * kItemMargin;
    const int slot = std::clamp((static_cast<int>(event->position().x()) + step / 2) / step, 0,
                                static_cast<int>(shown.size()));
    // The slot past the last tab is the last place.
    model_.reorder(from, slot);
    return;
  }
  if (positionAt(event->position().toPoint()) != from || !tappable()) return;
  [[maybe_unused]] auto tapping = page_.tapTab(shown[from]);
}

void PeerTabSwitchBar::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

bool PeerTabSwitchBar::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const int at = positionAt(help->pos());
    if (at < 0) {
      QToolTip::hideText();
      return true;
    }
    const QRect box = itemRect(at);
    // Above the item.
    QToolTip::showText(mapToGlobal(QPoint(box.left(), box.top() - 28)), model_.tabTooltip(items()[at]), this, box);
    return true;
  }
  return QWidget::event(e);
}

// --- The page.

PeerTabPage::PeerTabPage(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("PeerTabPage"));
  auto global = globalFFI(ctx_);
  if (global) model_ = &global->peerTabModel();
  isVisibleFixed_ = isOptionFixed(ctx_, QStringLiteral("peer-tab-visible"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  barHolder_ = new QHBoxLayout;
  barHolder_->setContentsMargins(0, 0, 12, 0);
  column->addLayout(barHolder_);
  column->addSpacing(12);
  stack_ = new QStackedWidget;
  column->addWidget(stack_, 1);
  column->addSpacing(12);
  // The peer lists load their peers from the start; every view, the hidden tabs' included, is
  // built when its tab is first shown.
  for (auto tab : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan}) askForPeersAgain(ctx_, tab);
  constructing_ = true;
  QPointer<PeerTabPage> self(this);
  empty_ = new EmptyArea([self](QPoint at) {
    if (self) self->visibleContextMenu(at);
  });
  stack_->addWidget(empty_);
  loadLocalOptions();
  if (global) {
    connect(model_, &PeerTabModel::changed, this, [this] { onModelChanged(); });
    auto updateLoading = [this] {
      auto g = globalFFI(ctx_);
      if (!g) return;
      abLoading_->set(g->abModel().current().abLoading);
      groupLoading_->set(g->groupModel().groupLoading());
      updateTools();
    };
    connect(&global->abModel(), &AbModel::changed, this, updateLoading);
    connect(&global->groupModel(), &GroupModel::changed, this, updateLoading);
    connect(&global->userModel(), &UserModel::changed, this, updateLoading);
  }
  globals_ = ctx_.find<PeerViewGlobals>();
  hideListener_ = peerViewGlobals(ctx_).hideAbTagsPanel.listen([self](bool hidden) {
    if (self) self->hideTags_->set(hidden);
  });
  hideTags_->set(peerViewGlobals(ctx_).hideAbTagsPanel.value());
  onModelChanged();
  constructing_ = false;
}

PeerTabPage::~PeerTabPage() {
  if (auto globals = globals_.lock()) globals->hideAbTagsPanel.unlisten(hideListener_);
}

void PeerTabPage::loadLocalOptions() {
  auto b = bind(ctx_);
  if (!b) return;
  auto& globals = peerViewGlobals(ctx_);
  const QString uiType = (*b)->getLocalUiOption(QStringLiteral("peer-card-ui-type")).value_or(QString());
  if (!uiType.isEmpty()) {
    bool ok = false;
    const int value = uiType.trimmed().toInt(&ok);
    // Only this page writes the option, as "0", "1" or "2": anything else unreadable changes nothing.
    if (ok) globals.peerCardUiType.set(ui_type_of(value));
  }
  globals.hideAbTagsPanel.set((*b)->mainGetLocalOption(QStringLiteral("hideAbTagsPanel")).value_or(QString()) ==
                              QLatin1String("Y"));
}

QCoro::Task<void> PeerTabPage::handleTabSelection(int index) {
  if (!model_ || index < 0 || index >= kPeerTabCount) co_return;
  if (index != model_->currentTab()) model_->setCurrentTabCachedPeers({});
  model_->setCurrentTab(index);
  if (index == static_cast<int>(PeerTabIndex::ab) || index == static_cast<int>(PeerTabIndex::group)) {
    [[maybe_unused]] auto loading = load(index, false);
  }
  co_return;
}

QCoro::Task<void> PeerTabPage::tapTab(int index) {
  QPointer<PeerTabPage> self(this);
  WindowContext* c = &ctx_;
  QCoro::Task<void> selecting = handleTabSelection(index);
  co_await std::move(selecting);
  const QString key = QStringLiteral("peer-tab-index");
  const QString value = QString::number(index);
  if (auto b = bind(*c)) co_await (*b)->setLocalUiOption(key, value);
}

QCoro::Task<void> PeerTabPage::load(int index, std::optional<bool> hint) {
  QPointer<FFI> global = globalFFI(ctx_).get();
  if (!global) co_return;
  if (index == static_cast<int>(PeerTabIndex::ab)) {
    QPointer<AbModel> ab = &global->abModel();
    std::optional<ForcePullAb> force;
    if (!hint) force = ForcePullAb::listAndCurrent;
    QCoro::Task<void> pulling = ab->pullAb(force);
    co_await std::move(pulling);
  } else if (index == static_cast<int>(PeerTabIndex::group)) {
    QPointer<GroupModel> groups = &global->groupModel();
    QCoro::Task<void> pulling = groups->pull(!hint.has_value());
    co_await std::move(pulling);
  }
}

void PeerTabPage::visibleContextMenu(QPoint globalPos) {
  if (!model_) return;
  QPointer<PeerTabModel> model = model_;
  const bool fixed = isVisibleFixed_;
  WindowContext* c = &ctx_;
  showRightMenu(
      ctx_,
      [c, model, fixed](std::function<void()> close) -> QWidget* {
        MenuEntries entries;
        if (model) {
          const auto visible = model->isVisibleEnabled();
          for (int index : model->tabOrder()) {
            if (!model->isEnabled()[index]) continue;
            auto value = std::make_shared<Observable<bool>>(visible[index]);
            auto entry = std::make_shared<MenuEntrySwitchSync>(
                SwitchType::scheckbox, model->tabTooltip(index), value, [model, index, value](bool on) -> QCoro::Task<void> {
                  if (model) model->setTabVisible(index, on);
                  value->set(on);
                  co_return;
                });
            entry->dismissOnClicked = false;
            if (fixed) entry->enabled = std::make_shared<Observable<bool>>(false);
            entries.push_back(entry);
          }
        }
        MenuConfig config;
        config.height = 20;
        config.dividerHeight = 12;
        auto* menu = new PopupMenu(buildMenuEntries(entries, *c, config), close);
        menu->setObjectName(QStringLiteral("peerTabVisibilityMenu"));
        return menu;
      },
      globalPos);
}

void PeerTabPage::onModelChanged() {
  if (!model_) return;
  if (model_->multiSelectionMode()) {
    if (topBar_) {
      topBar_->hide();
      topBar_->deleteLater();
      topBar_ = nullptr;
      switchBar_ = nullptr;
    }
    buildSelectionBar();
  } else {
    if (selectionBar_) {
      selectionBar_->hide();
      selectionBar_->deleteLater();
      selectionBar_ = nullptr;
    }
    if (!topBar_) buildTopBar();
    if (switchBar_) {
      switchBar_->updateGeometry();
      switchBar_->update();
    }
    updateTools();
  }
  showCurrentView();
}

void PeerTabPage::showCurrentView() {
  const auto shown = model_->visibleEnabledOrderedIndexs();
  if (shown.empty()) {
    stack_->setCurrentWidget(empty_);
    return;
  }
  const int current = model_->currentTab();
  if (std::find(shown.begin(), shown.end(), current) != shown.end()) {
    const bool built = views_[current] != nullptr;
    QWidget* shownNow = view(current);
    const bool switched = stack_->currentWidget() != shownNow;
    stack_->setCurrentWidget(shownNow);
    // The page keeps its views where each tab once built its own: a view shown, for the first
    // time or again, asks for its list, so that a peer added to the favourites elsewhere shows.
    // The lists asked for at the start are not asked for again by the first view shown.
    if (!constructing_ && (!built || switched)) askForPeersAgain(ctx_, static_cast<PeerTabIndex>(current));
    return;
  }
  debug_print(QStringLiteral("should not happen! currentTab not in visibleIndexs"));
  const bool builtFirst = views_[0] != nullptr;
  stack_->setCurrentWidget(view(0));
  if (!builtFirst && !constructing_) askForPeersAgain(ctx_, PeerTabIndex::recent);
  if (repairScheduled_) return;
  repairScheduled_ = true;
  QPointer<PeerTabPage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->model_) return;
    self->repairScheduled_ = false;
    const auto now = self->model_->visibleEnabledOrderedIndexs();
    if (!now.empty()) self->model_->setCurrentTab(now.front());
  });
}

QWidget* PeerTabPage::currentView() const { return stack_->currentWidget(); }

QWidget* PeerTabPage::view(int index) {
  QWidget*& built = views_[index];
  if (built) return built;
  switch (static_cast<PeerTabIndex>(index)) {
    // The page asks for the lists itself (see showCurrentView).
    case PeerTabIndex::recent:
    case PeerTabIndex::fav:
    case PeerTabIndex::lan:
      built = buildPeersView(ctx_, static_cast<PeerTabIndex>(index));
      break;
    case PeerTabIndex::ab:
      built = new AddressBook(ctx_);
      break;
    case PeerTabIndex::group:
      built = new MyGroup(ctx_);
      break;
  }
  if (!built) built = new QWidget;
  if (auto* frame = qobject_cast<QFrame*>(built)) frame->setFrameShape(QFrame::NoFrame);
  stack_->addWidget(built);
  return built;
}

QWidget* PeerTabPage::tool(const QString& name) const {
  return topBar_ ? topBar_->findChild<QWidget*>(name) : nullptr;
}

PeerSearchBar* PeerTabPage::searchBar() const {
  return topBar_ ? topBar_->findChild<PeerSearchBar*>() : nullptr;
}

void PeerTabPage::buildTopBar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("peerTabTopBar"));
  bar->setFixedHeight(kTopBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  switchBar_ = new PeerTabSwitchBar(ctx_, *model_, *this);
  row->addWidget(switchBar_, 1);
  auto* search = new PeerSearchBar(ctx_);
  row->addWidget(search);
  row->addSpacing(13);
  QPointer<PeerTabPage> self(this);
  auto refreshOf = [self](int index) {
    return [self, index] {
      if (!self || !self->model_) return;
      // The current tab's own load, forced.
      [[maybe_unused]] auto loading = self->load(self->model_->currentTab());
      (void)index;
    };
  };
  auto* abRefresh = new RefreshWidget(refreshOf(3), abLoading_);
  abRefresh->setObjectName(QStringLiteral("abRefresh"));
  abRefresh->setToolTip(translate(ctx_, QStringLiteral("Refresh")));
  row->addWidget(abRefresh);
  auto* groupRefresh = new RefreshWidget(refreshOf(4), groupLoading_);
  groupRefresh->setObjectName(QStringLiteral("groupRefresh"));
  groupRefresh->setToolTip(translate(ctx_, QStringLiteral("Refresh")));
  row->addWidget(groupRefresh);
  auto* select = new HoverAction(PeerBarIcon::checkbox, translate(ctx_, QStringLiteral("Select")), [self] {
    if (self && self->model_) self->model_->setMultiSelectionMode(true);
  });
  select->setObjectName(QStringLiteral("selectButton"));
  row->addWidget(select);
  row->addWidget(new PeerViewDropdown(ctx_));
  row->addWidget(new PeerSortDropdown(ctx_));
  WindowContext* c = &ctx_;
  auto* console = new HoverAction(PeerBarIcon::openInNew, translate(ctx_, QStringLiteral("ab_web_console_tip")), [c] {
    [[maybe_unused]] auto opening = [](WindowContext* c) -> QCoro::Task<void> {
      auto b = bind(*c);
      if (!b) co_return;
      const QString url = (co_await (*b)->mainGetApiServer()).value_or(QString());
      if (auto* launcher = c->engine.plugin<engine::UrlLauncherPlugin>()) launcher->launch(QUrl(url));
    }(c);
  });
  console->setObjectName(QStringLiteral("webConsole"));
  row->addWidget(console);
  auto* tags = new HoverAction(PeerBarIcon::tag, translate(ctx_, QStringLiteral("Toggle Tags")), [self] {
    if (self) [[maybe_unused]] auto toggling = self->toggleTags();
  }, hideTags_);
  tags->setObjectName(QStringLiteral("tagsToggle"));
  row->addWidget(tags);
  barHolder_->addWidget(bar);
  topBar_ = bar;
  // Right-clicks anywhere on the tab area, not only on an icon.
  switchBar_->setMinimumWidth(switchBar_->sizeHint().width());
}

bool PeerTabPage::showWebConsole() const {
  auto global = globalFFI(ctx_);
  if (!global || !model_ || model_->currentTab() != static_cast<int>(PeerTabIndex::ab)) return false;
  if (global->userModel().userName().isEmpty()) return false;
  const AbModel& ab = global->abModel();
  if (ab.legacyMode()) return false;
  if (!ab.book(ab.currentName())) return false;
  BaseAb& book = ab.current();
  auto* server = dynamic_cast<Ab*>(&book);
  return book.isPersonal() || !server || server->profile().rule == 2 || server->profile().rule == 3;
}

void PeerTabPage::updateTools() {
  if (!topBar_ || !model_) return;
  const int current = model_->currentTab();
  auto show = [this](const char* name, bool visible) {
    if (QWidget* w = tool(QString::fromLatin1(name))) w->setVisible(visible);
  };
  show("abRefresh", current == static_cast<int>(PeerTabIndex::ab));
  show("groupRefresh", current == static_cast<int>(PeerTabIndex::group));
  show("selectButton", !model_->currentTabCachedPeers().empty());
  show("sortDropdown", current != static_cast<int>(PeerTabIndex::recent));
  show("webConsole", showWebConsole());
  show("tagsToggle", current == static_cast<int>(PeerTabIndex::ab));
  if (switchBar_) switchBar_->setMinimumWidth(switchBar_->sizeHint().width());
}

QCoro::Task<void> PeerTabPage::toggleTags() {
  WindowContext* c = &ctx_;
  const bool hiddenNow = peerViewGlobals(*c).hideAbTagsPanel.value();
  const QString value = hiddenNow ? boolOptionValue(*c, false) : QStringLiteral("Y");
  const QString key = QStringLiteral("hideAbTagsPanel");
  if (auto b = bind(*c)) co_await (*b)->mainSetLocalOption(key, value);
  if (auto globals = c->find<PeerViewGlobals>()) globals->hideAbTagsPanel.set(!globals->hideAbTagsPanel.value());
}

// --- The multi-selection bar.

void PeerTabPage::buildSelectionBar() {
  if (selectionBar_) {
    selectionBar_->hide();
    selectionBar_->deleteLater();
  }
  auto global = globalFFI(ctx_);
  if (!global) return;
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("multiSelectionBar"));
  bar->setFixedHeight(kTopBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  QPointer<PeerTabPage> self(this);
  const int current = model_->currentTab();
  const bool loggedIn = !global->userModel().userName().isEmpty();
  const AbModel& ab = global->abModel();
  if (!model_->selectedPeers().empty()) {
    if (current != static_cast<int>(PeerTabIndex::group)) {
      auto* del = new HoverAction(PeerBarIcon::remove, translate(ctx_, QStringLiteral("Delete")), [self] {
        if (self) self->deleteSelection();
      }, nullptr, {}, QMargins(4, 4, 4, 4), QColor::fromRgba(material::red));
      del->setObjectName(QStringLiteral("deleteSelection"));
      row->addWidget(del);
    }
    if (current == static_cast<int>(PeerTabIndex::recent)) {
      auto* fav = new HoverAction(PeerBarIcon::star, translate(ctx_, QStringLiteral("Add to Favorites")), [self] {
        if (self) [[maybe_unused]] auto adding = self->addSelectionToFav();
      });
      fav->setObjectName(QStringLiteral("addSelectionToFav"));
      row->addWidget(fav);
    }
    QStringList targets = ab.addressBooksCanWrite();
    if (current == static_cast<int>(PeerTabIndex::ab)) targets.removeAll(ab.currentName());
    if (loggedIn && !targets.isEmpty()) {
      auto* toAb = new HoverAction(PeerBarIcon::addressBook, translate(ctx_, QStringLiteral("Add to address book")), [self] {
        if (self) self->addSelectionToAb();
      });
      toAb->setObjectName(QStringLiteral("addSelectionToAb"));
      row->addWidget(toAb);
    }
    if (loggedIn && current == static_cast<int>(PeerTabIndex::ab) && !ab.current().tags.isEmpty()) {
      auto* tags = new HoverAction(PeerBarIcon::tag, translate(ctx_, QStringLiteral("Edit Tag")), [self] {
        if (self) self->editSelectionTags();
      });
      tags->setObjectName(QStringLiteral("editSelectionTags"));
      row->addWidget(tags);
    }
  }
  row->addStretch(1);
  auto* count = plainLabel(QString::number(model_->selectedPeers().size()) + QLatin1Char(' ') +
                           translate(ctx_, QStringLiteral("Selected")));
  count->setObjectName(QStringLiteral("selectionCount"));
  row->addWidget(count);
  if (model_->selectedPeers().size() < model_->currentTabCachedPeers().size()) {
    auto* all = new HoverAction(PeerBarIcon::selectAll, translate(ctx_, QStringLiteral("Select All")), [self] {
      if (self && self->model_) self->model_->selectAll();
    });
    all->setObjectName(QStringLiteral("selectAll"));
    row->addWidget(all);
  }
  auto* close = new HoverAction(PeerBarIcon::close, translate(ctx_, QStringLiteral("Close")), [self] {
    if (self && self->model_) self->model_->setMultiSelectionMode(false);
  });
  close->setObjectName(QStringLiteral("closeSelection"));
  row->addWidget(close);
  barHolder_->addWidget(bar);
  selectionBar_ = bar;
}

namespace {

// The confirmed deletion of the selected peers from the current tab's list.
QCoro::Task<void> deleteSelected(WindowContext* c, QPointer<PeerTabModel> model) {
  if (!model) co_return;
  // What the tab and the selection are when "OK" is pressed.
  const int current = model->currentTab();
  QStringList ids;
  for (const Peer& peer : model->selectedPeers()) ids << peer.id;
  auto b = bind(*c);
  if (b && current == static_cast<int>(PeerTabIndex::recent)) {
    for (const QString& id : ids) co_await (*b)->mainRemovePeer(id);
    [[maybe_unused]] auto reloading = (*b)->mainLoadRecentPeers();
  } else if (b && current == static_cast<int>(PeerTabIndex::fav)) {
    QStringList favs = (co_await (*b)->mainGetFav()).value_or(QStringList());
    for (const QString& id : ids) favs.removeOne(id);
    co_await (*b)->mainStoreFav(favs);
    [[maybe_unused]] auto reloading = (*b)->mainLoadFavPeers();
  } else if (b && current == static_cast<int>(PeerTabIndex::lan)) {
    for (const QString& id : ids) co_await (*b)->mainRemoveDiscovered(id);
    [[maybe_unused]] auto reloading = (*b)->mainLoadLanPeers();
  } else if (current == static_cast<int>(PeerTabIndex::ab)) {
    if (QPointer<FFI> global = globalFFI(*c).get()) {
      QPointer<AbModel> ab = &global->abModel();
      QCoro::Task<bool> deleting = ab->deletePeers(ids);
      co_await std::move(deleting);
    }
  }
  if (auto global = globalFFI(*c)) global->peerTabModel().setMultiSelectionMode(false);
  // The book reports its own result.
  if (current != static_cast<int>(PeerTabIndex::ab)) toast(*c, QStringLiteral("Successful"));
}

QCoro::Task<void> changeSelectedTags(WindowContext* c, QPointer<PeerTabModel> model, QStringList tags) {
  QStringList ids;
  if (model) {
    for (const Peer& peer : model->selectedPeers()) ids << peer.id;
  }
  if (QPointer<FFI> global = globalFFI(*c).get()) {
    QPointer<AbModel> ab = &global->abModel();
    QCoro::Task<bool> changing = ab->changeTagForPeers(ids, tags);
    co_await std::move(changing);
  }
  if (auto global = globalFFI(*c)) global->peerTabModel().setMultiSelectionMode(false);
  toast(*c, QStringLiteral("Successful"));
}

}  // namespace

void PeerTabPage::deleteSelection() {
  auto global = globalFFI(ctx_);
  if (!global) return;
  WindowContext* c = &ctx_;
  QPointer<PeerTabModel> model = model_;
  deleteConfirmDialog(sessionDialogs(*global), [c, model]() { return deleteSelected(c, model); },
      translate(ctx_, QStringLiteral("Delete")));
}

QCoro::Task<void> PeerTabPage::addSelectionToFav() {
  WindowContext* c = &ctx_;
  QPointer<PeerTabModel> model = model_;
  if (!model) co_return;
  QStringList ids;
  for (const Peer& peer : model->selectedPeers()) ids << peer.id;
  auto b = bind(*c);
  if (!b) co_return;
  QStringList favs = (co_await (*b)->mainGetFav()).value_or(QStringList());
  for (const QString& id : ids) {
    if (!favs.contains(id)) favs << id;
  }
  co_await (*b)->mainStoreFav(favs);
  if (auto global = globalFFI(*c)) global->peerTabModel().setMultiSelectionMode(false);
  toast(*c, QStringLiteral("Successful"));
}

void PeerTabPage::addSelectionToAb() {
  auto global = globalFFI(ctx_);
  if (!global || !model_) return;
  std::vector<Peer> peers = model_->selectedPeers();
  const bool abTab = model_->currentTab() == static_cast<int>(PeerTabIndex::ab);
  [[maybe_unused]] auto adding = addPeersToAbDialog(sessionDialogs(*global), std::move(peers), abTab);
  model_->setMultiSelectionMode(false);
}

void PeerTabPage::editSelectionTags() {
  auto global = globalFFI(ctx_);
  if (!global || !model_) return;
  WindowContext* c = &ctx_;
  QPointer<PeerTabModel> model = model_;
  editAbTagDialog(sessionDialogs(*global), {},
                  [c, model](QStringList tags) { return changeSelectedTags(c, model, std::move(tags)); });
}

}  // namespace ui
