#pragma once
// Draws one decoded image (a remote frame or the remote cursor) scaled on a
// canvas, and places the remote cursor over the remote image.

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QPainter;

namespace ui {

class FFI;
template <class T>
class Observable;

enum class FilterQuality { none, medium, high };

// Smoothing is paid for only when the image is scaled: a frame shown pixel
// for pixel stays sharp.
FilterQuality filterQualityForScale(double scale);

// Stateless: a view may make a new one on every rebuild.
struct ImagePainter {
  const QImage* image = nullptr;
  // Top-left corner in the scaled coordinates (screen position / scale).
  double x = 0;
  double y = 0;
  double scale = 1;

  // Draws at (trunc(x), trunc(y)) in the scaled coordinates; nothing without
  // an image or with a coordinate that is not a number.
  void paint(QPainter& painter) const;
  // Where the image lands on screen; none when nothing is drawn.
  std::optional<QRectF> screenRect() const;
};

// What the cursor painter reads of the canvas and cursor models.
struct CursorPaintInput {
  double hotx = 0;
  double hoty = 0;
  // The cursor model has no image of its own: the default shape is drawn.
  std::optional<QSizeF> defaultCursorSize;
  double canvasX = 0;
  double canvasY = 0;
  double canvasScale = 1;
  bool zoomCursor = false;
  bool styleOriginal = false;
  bool scrollbarStyle = false;
  double scrollX = 0;
  double scrollY = 0;
  std::optional<QRectF> displaysRect;
  double displayOriginX = 0;
  double displayOriginY = 0;
  double cursorX = 0;
  double cursorY = 0;
};

// The painter's position and scale for the cursor image; none, with a log
// line, when the original scroll-bar view has no displays rectangle.
std::optional<ImagePainter> cursorPainter(const CursorPaintInput& in, const QImage* image);

// The remote cursor over the remote picture, for displays that do not draw it
// into the video. Repaints when the cursor or the canvas changes; lets the
// pointer through to the picture below.
class CursorPaint : public QWidget {
  Q_OBJECT
 public:
  CursorPaint(FFI& ffi, std::shared_ptr<Observable<bool>> zoomCursor, QWidget* parent = nullptr);
  ~CursorPaint() override;
  // Where the cursor image was last drawn; none when nothing was.
  std::optional<QRectF> lastDrawn() const { return lastDrawn_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<FFI> ffi_;
  std::shared_ptr<Observable<bool>> zoomCursor_;
  uint64_t zoomListener_ = 0;
  std::optional<QRectF> lastDrawn_;
};

}  // namespace ui
