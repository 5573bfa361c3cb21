/*
 * Draws the strip of tab icons and turns mouse input on it into taps, drags and the visibility
 * menu. Two kinds of number meet here: a position counts the places on the strip, while a tab
 * index names the tab, and items() maps the first to the second. A press records the position, a
 * move may turn it into a drag, and the release either reorders the tabs or taps one. Painting and
 * hit testing both go through itemRect, so what is drawn and what reacts stay in line.
 */
#include "desktop/pages/peer_tab_page.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QToolTip>

#include <algorithm>

#include "base/options.h"
#include "base/theme.h"
#include "desktop/pages/peer_tab_page_internal.h"
#include "ground/window_context.h"
#include "models/peer_tab_model.h"

namespace ui {

// True for a press of a real mouse with the right button alone. Events synthesized from touch do
// not count, nor does a right press while the left button is held, as buttons() must equal
// RightButton exactly. An event without a device is taken as a mouse.
bool opensVisibilityMenu(const QMouseEvent& event) {
  const QPointingDevice* device = event.pointingDevice();
  const bool mouse = !device || device->type() == QInputDevice::DeviceType::Mouse;
  return mouse && event.source() == Qt::MouseEventNotSynthesized && event.buttons() == Qt::RightButton;
}

// --- The tab switch bar.

namespace {

PeerBarIcon tab_icon(int index) {
  static constexpr PeerBarIcon kIcons[] = {PeerBarIcon::clock, PeerBarIcon::star, PeerBarIcon::compass,
                                           PeerBarIcon::addressBook, PeerBarIcon::deviceGroup};
  // The icons stand in the order of the tab indexes. An index outside the table takes the nearest
  // end: -1 gives the clock, 7 the device group.
  return kIcons[std::clamp(index, 0, 4)];
}

}  // namespace

PeerTabSwitchBar::PeerTabSwitchBar(WindowContext& ctx, PeerTabModel& model, PeerTabPage& page, QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(model), page_(page) {
  setObjectName(QStringLiteral("peerTabSwitchBar"));
  // Without tracking, moves would arrive only while a button is held and the hover would not
  // follow the pointer.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kTopBarHeight);
}

// With tabs 0, 3 and 4 shown, position 1 is tab 3. The list is asked for anew on each call, so it
// may differ between two events.
std::vector<int> PeerTabSwitchBar::items() const { return model_.visibleEnabledOrderedIndexs(); }

QRect PeerTabSwitchBar::itemRect(int position) const {
  const int step = kItemSize + 2 * kItemMargin;
  return {position * step + kItemMargin, (height() - kItemSize) / 2, kItemSize, kItemSize};
}

bool PeerTabSwitchBar::tappable() const { return !isOptionFixed(ctx_, QStringLiteral("peer-tab-index")); }

QSize PeerTabSwitchBar::sizeHint() const {
  return {static_cast<int>(items().size()) * (kItemSize + 2 * kItemMargin), kTopBarHeight};
}
// The same as the preferred size, so a layout does not squeeze tabs out of view.
QSize PeerTabSwitchBar::minimumSizeHint() const { return sizeHint(); }

int PeerTabSwitchBar::positionAt(QPoint at) const {
  const int count = static_cast<int>(items().size());
  for (int i = 0; i < count; ++i) {
    // The box is grown by its margin on each side, so neighbouring areas meet and no gap between
    // two tabs is dead. Off the tabs the result is -1.
    if (itemRect(i).adjusted(-kItemMargin, -kItemMargin, kItemMargin, kItemMargin).contains(at)) return i;
  }
  return -1;
}

// The tabs are painted, not widgets, so each gets an empty child that carries its accessible name.
// The children let the mouse through to the bar. They are reused and not removed: after going from
// five tabs to three, the last two are hidden.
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
    // bottom() is the box's last row, so the underline starts on the row just below it.
    if (current) p.fillRect(QRectF(box.left() + 4, box.bottom() + 1, box.width() - 8, 2), color);
    p.setOpacity(1);
  }
  // Painting has no mouse event, so the pointer is read from the cursor. The rounding must stay
  // the same as in mouseReleaseEvent, or the tab would land elsewhere than the line shows.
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
  // A press beside the tabs stores -1, which keeps the move and the release from doing anything
  // with it.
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
  // Small shakes stay a tap: 2 pixels right and 2 down make 4 and start the drag, 3 to one side do
  // not.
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
  // The press is cleared before the reorder or the tap, so code they run sees the bar at rest.
  pressed_ = -1;
  dragging_ = false;
  update();
  if (from < 0) return;
  const auto shown = items();
  if (dragged) {
    const int step = kItemSize + 2 * kItemMargin;
    // Rounds to the nearest edge between tabs. If a step were 32, x = 40 would give (40 + 16) / 32
    // = 1 and x = 50 would give 2; a drop left of the bar is held at 0.
    const int slot = std::clamp((static_cast<int>(event->position().x()) + step / 2) / step, 0,
                                static_cast<int>(shown.size()));
    // The slot past the last tab is the last place.
    model_.reorder(from, slot);
    return;
  }
  // The release must be on the tab that was pressed. As positionAt looks at the current tabs, this
  // also keeps shown[from] in range if tabs vanished since the press.
  if (positionAt(event->position().toPoint()) != from || !tappable()) return;
  [[maybe_unused]] auto tapping = page_.tapTab(shown[from]);
}

void PeerTabSwitchBar::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

bool PeerTabSwitchBar::event(QEvent* e) {
  // Handled here because the tip depends on the tab under the pointer. The tab's box is passed
  // along so that the tip goes away when the pointer leaves that tab.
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

}  // namespace ui
