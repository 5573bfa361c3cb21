/*
 * Draws a rounded box around an optional icon and runs a callback when the left button is released
 * over the widget. The enter and leave events keep one hover flag, which picks the box colour when
 * painting and decides whether a delayed tooltip may still appear. The padding lies outside the
 * painted box but inside the widget, so it reacts to the pointer too.
 */
#include "desktop/widgets/menu_button.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

namespace ui::menu_button {

MenuButton::MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget* icon,
                       QString tooltip, QMargins padding, QWidget* parent)
    : QWidget(parent),
      onPressed_(std::move(onPressed)),
      color_(color),
      hoverColor_(hoverColor),
      padding_(padding) {
  setObjectName(QStringLiteral("menuButton"));
  setToolTip(tooltip);
  setToolTipDuration(-1);
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  // The box sits inside the padding; the icon inside the box.
  layout->setContentsMargins(padding + QMargins(4, 4, 4, 4));
  if (icon) layout->addWidget(icon, 0, Qt::AlignCenter);
}

bool MenuButton::event(QEvent* event) {
  // The tooltip waits until the pointer has rested over the button.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QPoint global = help->globalPos();
    // The position is copied because the event is gone when the timer fires. Hover is tested again
    // then, so a pointer that has left gets no tooltip.
    QTimer::singleShot(kTooltipDelayMs, this, [this, global] {
      if (hover_ && !toolTip().isEmpty()) QToolTip::showText(global, toolTip(), this);
    });
    // Stops QWidget::event from showing the tooltip at once.
    return true;
  }
  return QWidget::event(event);
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  // With a padding of 4 on each side, a 40 by 40 widget gets a 32 by 32 box.
  box.addRoundedRect(QRectF(rect().marginsRemoved(padding_)), 8, 8);
  p.fillPath(box, boxColor());
}

void MenuButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QWidget::enterEvent(event);
}

void MenuButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QWidget::leaveEvent(event);
}

void MenuButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MenuButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Dragging off the widget before releasing cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onPressed_) onPressed_();
}

}  // namespace ui::menu_button
