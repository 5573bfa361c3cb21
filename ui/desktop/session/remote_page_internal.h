#pragma once
// What the two kinds of session page share: the stack of layers over the picture, and the
// facts of the pointer and the keyboard that their entries and exits ask for.

#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace ui {

class FfiModel;

// Every child fills it, save `corner`, which sits at its size hint 10 px
// from the top right.
class LayerStack : public QWidget {
 public:
  using QWidget::QWidget;
  QPointer<QWidget> corner;

  void layoutChildren();

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* event) override;
};

// A session without a word on the keyboard may use it.
bool hasKeyboardPermission(const FfiModel& model);

// Where the pointer is, in the window's coordinates, for an entry or exit
// that carries no position of its own.
QPointF pointerInWindow(const QWidget* region);

}  // namespace ui
