#pragma once
// The hoverable square icon button of title bars and small floating windows.

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>

#include "widgets/hover_tracker.h"

class QPainter;
class QMouseEvent;

namespace ui {

struct WindowContext;

class ActionIcon : public QWidget {
  Q_OBJECT
 public:
  using Painter = std::function<void(QPainter&, const QRectF& box, const QColor& color)>;
  ActionIcon(WindowContext& ctx, QString message, Painter icon, std::function<void()> onTap, bool isClose,
             double iconSize, double boxSize, QWidget* parent = nullptr);
  bool hovered() const { return hover_->hovered(); }
  QSize sizeHint() const override;
  // Runs on a press of the primary button, with the press's global position.
  void setOnTapDown(std::function<void(const QPoint& global)> onTapDown) { onTapDown_ = std::move(onTapDown); }
  void tap() {
    if (onTap_) onTap_();
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Painter icon_;
  std::function<void()> onTap_;
  std::function<void(const QPoint&)> onTapDown_;
  bool isClose_;
  double iconSize_;
  double boxSize_;
  HoverTracker* hover_;
};

}  // namespace ui
