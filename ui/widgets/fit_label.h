#pragma once
// A one-line label whose text shrinks to fit its width.

#include <QLabel>

namespace ui {

// Draws its text at its largest pixel size, or smaller, down to its smallest, as far as the text
// needs to fit the label's width; past the smallest it is cut.
class FitLabel : public QLabel {
  Q_OBJECT
 public:
  explicit FitLabel(QWidget* parent = nullptr, int largestPixels = 14, int smallestPixels = 12);
  // The pixel size the text is drawn with at the current width.
  double fittedPointSize() const;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int largest_;
  int smallest_;
};

}  // namespace ui
