#pragma once
// Whether the pointer is over a widget, for the widgets that paint or show
// something while hovered: kept from the widget's enter and leave events,
// which it watches without taking them.

#include <QObject>

#include <functional>

class QWidget;

namespace ui {

class HoverTracker : public QObject {
 public:
  // `onChange` runs at each change, before the widget is repainted.
  explicit HoverTracker(QWidget* widget, std::function<void(bool hovered)> onChange = {});
  bool hovered() const { return hovered_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  std::function<void(bool)> onChange_;
  bool hovered_ = false;
};

}  // namespace ui
