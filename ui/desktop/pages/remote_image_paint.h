#pragma once
// The remote screen of one session: paints the frame image (or the core's
// per-display textures) with the canvas model's scale and offset, lays it
// out to fit the view or inside a pair of scroll bars, and tells the canvas
// model when the view's size or pixel ratio changed.

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QScrollBar;

namespace engine {
class TextureRendererPlugin;
}

namespace ui {

class FFI;

class ImagePaint : public QWidget {
  Q_OBJECT
 public:
  explicit ImagePaint(FFI& ffi, QWidget* parent = nullptr);
  ~ImagePaint() override;

  // Frames painted since construction.
  uint64_t paintedFrames() const { return paintedFrames_; }
  // The scroll-bar layout is in use (the image overflows and the scroll
  // style is not the mouse-following one).
  bool scrollLayout() const;
  QScrollBar* horizontalBar() const { return hbar_; }
  QScrollBar* verticalBar() const { return vbar_; }
  // On by default: after each layout that changed the view's size or pixel
  // ratio, the canvas refits and the input model learns the new size. The
  // camera page does its own refits and turns it off.
  void setViewStyleUpdater(bool on) { viewStyleUpdater_ = on; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  void scheduleViewStyleUpdate();
  double paintingScale() const;
  bool useTextures() const;
  void paintTextures(QPainter& painter, QPointF offset, double scale);

  QPointer<FFI> ffi_;
  engine::TextureRendererPlugin* textures_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  uint64_t overflowListener_ = 0;
  QSize lastSize_;
  double lastRatio_ = 0;
  bool updateScheduled_ = false;
  bool viewStyleUpdater_ = true;
  uint64_t paintedFrames_ = 0;
};

}  // namespace ui
