#pragma once
// A hoverable icon button with a tooltip, as the file-transfer pages use it:
// a box with corners of radius 8 that takes the hover colour while the
// pointer is over it.

#include <QColor>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <functional>

namespace ui::menu_button {

class MenuButton : public QWidget {
  Q_OBJECT
 public:
  // The tooltip is shown as given (callers translate it), after the pointer
  // rests 300 ms.
  MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget* icon, QString tooltip,
             QMargins padding = QMargins(), QWidget* parent = nullptr);
  bool hovered() const { return hover_; }
  QColor boxColor() const { return hover_ ? hoverColor_ : color_; }
  static constexpr int kTooltipDelayMs = 300;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onPressed_;
  QColor color_;
  QColor hoverColor_;
  QMargins padding_;
  bool hover_ = false;
};

}  // namespace ui::menu_button
