#pragma once
// The row of tag-colour dots on a peer card or suggestion: drawn leftwards
// from the painter's origin, each dot but the leftmost cut where its left
// neighbour overlaps it, so that they look stacked.

#include <QColor>
#include <QPainterPath>
#include <QPointF>

#include <vector>

class QPainter;

namespace ui {

class TagPainter {
 public:
  // `colors` in the order they read left to right; `radius` of each dot.
  TagPainter(std::vector<QColor> colors, double radius);

  struct Dot {
    QColor color;
    QPointF center;
    bool whole = false;
    // The filled area (even-odd rule), in the painter's coordinates.
    QPainterPath path;
  };
  // The k-th dot from the right is centred at (-(k + 1)(radius + 1), radius);
  // the leftmost (the first colour) is whole, the others crescents.
  std::vector<Dot> dots() const;
  // Fills the dots, the origin at the right end of the row, its top edge at y 0.
  void paint(QPainter& painter) const;

 private:
  // Reversed: the rightmost dot first.
  std::vector<QColor> colors_;
  double radius_;
};

}  // namespace ui
