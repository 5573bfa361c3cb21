#pragma once
// The transparent layer above a window's content in which toasts are shown.
// It covers its parent, stays above the parent's other children and lets
// every mouse event through to the content below it.

#include <QWidget>

namespace ui {

class ToastLayer : public QWidget {
  Q_OBJECT
 public:
  explicit ToastLayer(QWidget* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace ui
