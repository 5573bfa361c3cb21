#pragma once
// The frame of a page's left side panel (the address book's tags, the
// group's users): a rounded border in the theme's background colour.

#include <QWidget>

namespace ui {

class SideFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
