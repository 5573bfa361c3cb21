#include "shell/toast_layer.h"

#include <QEvent>

namespace ui {

ToastLayer::ToastLayer(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  // Not in the parent's layout: it follows the parent's size itself.
  parent->installEventFilter(this);
  setGeometry(parent->rect());
}

bool ToastLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parentWidget()) return false;
  if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // A child added later, such as a rebuilt page, would otherwise cover it.
  if (event->type() == QEvent::ChildAdded) raise();
  return false;
}

}  // namespace ui
