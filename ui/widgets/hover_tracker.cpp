/*
 * Turns a widget's enter and leave events into a stored flag, a callback and a repaint, in that
 * order, and returns false throughout so the events travel on.
 */
#include "widgets/hover_tracker.h"

#include <QEvent>
#include <QWidget>

namespace ui {

HoverTracker::HoverTracker(QWidget* widget, std::function<void(bool hovered)> onChange)
    : QObject(widget), widget_(widget), onChange_(std::move(onChange)) {
  widget->installEventFilter(this);
}

bool HoverTracker::eventFilter(QObject* watched, QEvent* event) {
  if (watched != widget_ || (event->type() != QEvent::Enter && event->type() != QEvent::Leave)) return false;
  hovered_ = event->type() == QEvent::Enter;
  if (onChange_) onChange_(hovered_);
  widget_->update();
  return false;
}

}  // namespace ui
