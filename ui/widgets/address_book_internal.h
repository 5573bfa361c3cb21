#pragma once
// What the address-book tab's sources share. Only they include this.

#include <QWidget>

#include <algorithm>
#include <vector>

namespace ui {


// Lays its children out left to right without gaps, wrapping to new rows.
class FlowBox : public QWidget {
 public:
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override { return {120, place(std::max(120, width()), false)}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  int place(int width, bool apply) const {
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* w : items_) {
      QSize s = w->sizeHint();
      s.setWidth(std::min(s.width(), std::max(1, width)));
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += rowHeight;
        rowHeight = 0;
      }
      if (apply) w->setGeometry(x, y, s.width(), s.height());
      x += s.width();
      rowHeight = std::max(rowHeight, s.height());
    }
    return y + rowHeight;
  }
  std::vector<QWidget*> items_;
};

}  // namespace ui
