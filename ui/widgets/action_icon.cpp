/*
 * Paints a square button whose icon is drawn by a function from the caller, reporting a left press
 * at once and a tap on release; without a tap callback it turns grey and keeps the arrow cursor.
 */
#include "widgets/action_icon.h"

#include <QMouseEvent>
#include <QPainter>

#include "base/common.h"
#include "base/theme.h"

namespace ui {

ActionIcon::ActionIcon(WindowContext& ctx, QString message, Painter icon, std::function<void()> onTap, bool isClose,
                       double iconSize, double boxSize, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), onTap_(std::move(onTap)), isClose_(isClose), iconSize_(iconSize),
      boxSize_(boxSize), hover_(new HoverTracker(this)) {
  setToolTip(message.isEmpty() ? QString() : translate(ctx, message));
  setFixedSize(static_cast<int>(boxSize_), static_cast<int>(boxSize_));
  setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize ActionIcon::sizeHint() const { return QSize(static_cast<int>(boxSize_), static_cast<int>(boxSize_)); }

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = MyTheme::tabbar(*this);
  const bool hovered = hover_->hovered();
  // The background goes down before the icon, which is painted over it.
  if (hovered) p.fillRect(rect(), isClose_ ? QColor(0xFFC42B1C) : theme.hoverColor);
  QColor color = Qt::gray;
  if (onTap_) color = (hovered && isClose_) ? QColor(Qt::white) : theme.unSelectedIconColor;
  // Centres the icon: a box of 28 with an icon of 12 leaves 8 on each side.
  const QRectF box((boxSize_ - iconSize_) / 2, (boxSize_ - iconSize_) / 2, iconSize_, iconSize_);
  if (icon_) icon_(p, box, color);
}

void ActionIcon::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onTapDown_) onTapDown_(event->globalPosition().toPoint());
}

void ActionIcon::mouseReleaseEvent(QMouseEvent* event) {
  // Qt keeps sending mouse events to the pressed widget, so the position check lets a drag off the
  // button cancel the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

}  // namespace ui
