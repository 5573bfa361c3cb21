#pragma once
// A left click delivered to a widget as its press and release, without the
// event loop's turn that a synthesized click through the window would take.
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace mouse_test {

inline void click_at(QWidget* widget, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// A click at the widget's centre.
inline void click(QWidget* widget) { click_at(widget, QPointF(widget->width() / 2.0, widget->height() / 2.0)); }

}  // namespace mouse_test
