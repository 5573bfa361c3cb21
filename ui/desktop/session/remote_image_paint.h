#pragma once
// The remote screen of one session: paints the frame image (or the core's
// per-display textures) with the canvas model's scale and offset, lays it
// out to fit the view or inside a pair of scroll bars, tells the canvas
// model when the view's size or pixel ratio changed, and chooses the local
// mouse cursor shown over the picture.

#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/observable.h"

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

  // Paints of a frame since construction, the same frame painted again
  // included.
  uint64_t paintedFrames() const { return paintedFrames_; }
  // Distinct frames painted since construction: a frame replaced before any
  // paint showed it is not counted.
  uint64_t shownFrames() const { return shownFrames_; }
  // The scroll-bar layout is in use (the image overflows and the scroll
  // style is not the mouse-following one).
  bool scrollLayout() const;
  QScrollBar* horizontalBar() const { return hbar_; }
  QScrollBar* verticalBar() const { return vbar_; }
  // On by default: after each layout that changed the view's size or pixel
  // ratio, the canvas refits and the input model learns the new size. The
  // camera page does its own refits and turns it off.
  void setViewStyleUpdater(bool on) { viewStyleUpdater_ = on; }

  // The per-peer values the cursor over the picture follows; a null pointer
  // counts as false. The cursor is chosen again whenever one of them, the
  // session's cursor, canvas or peer information, or relative mouse mode
  // changes. The values may go before this view (the page drops its per-peer
  // states first): listeners left on them do nothing once the view is gone
  // or the inputs were given again.
  void setCursorInputs(Observable<bool>* zoomCursor, Observable<bool>* cursorOverImage,
                       Observable<bool>* keyboardEnabled, Observable<bool>* remoteCursorMoved);

  enum class CursorKind {
    inherited,  // the pointer is not over the image: the enclosing widget's cursor
    hidden,     // the peer's cursor is what the user sees
    custom,     // the peer's current shape, or the default dot before any arrived
    forbidden,  // the session may not send input
  };
  CursorKind cursorKind() const { return cursorKind_; }
  // The cursor set on this view; none leaves the enclosing widget's. A page
  // whose pointer region covers this view shows this one (cursorChosen tells
  // it when to look again).
  const std::optional<QCursor>& chosenCursor() const { return chosenCursor_; }
  // The scale the custom and forbidden cursors are built at.
  double desktopCursorScale() const;
  // The scale of the display the pointer last entered or hovered, for a
  // Linux peer showing all its displays; 1 until then.
  double cursorDisplayScale() const { return cursorDisplayScale_; }

 signals:
  void cursorChosen();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A frame changed the image: repaints what it changed, as this view shows it.
  void imageChanged();
  // Where `part` of the image lands in this view, widened by the pixels that smoothing lets it
  // reach; the whole view when the image is not what this view paints.
  QRect viewRectOfImage(const QRect& part) const;
  void relayout();
  void scheduleViewStyleUpdate();
  double paintingScale() const;
  bool useTextures() const;
  void countPaintedFrame();
  void paintTextures(QPainter& painter, QPointF offset, double scale);
  // Where the picture's top-left corner lies in this view.
  QPointF pictureOffset() const;
  // Each shown display's texture view (rectangle in this view) with the
  // display's scale, placed as the texture renderer places them.
  std::vector<std::pair<QRectF, double>> textureViews(QPointF offset, double scale) const;
  void chooseCursor();
  double cursorScaleForDisplay(double x) const;
  void trackCursorDisplay(QPointF local);
  void watchPointerReceiver();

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
  uint64_t shownFrames_ = 0;
  // The image model's copy count of the frame painted last.
  uint64_t lastShownCopy_ = 0;
  // The latest frame asked for a paint that has not come yet: the frame waits for it.
  bool framePaintAsked_ = false;

  Observable<bool>* zoomCursor_ = nullptr;
  Observable<bool>* cursorOverImage_ = nullptr;
  Observable<bool>* keyboardEnabled_ = nullptr;
  Observable<bool>* remoteCursorMoved_ = nullptr;
  // Listeners of earlier inputs see a stale generation and do nothing.
  uint64_t inputsGeneration_ = 0;
  uint64_t relativeMouseListener_ = 0;
  double cursorDisplayScale_ = 1.0;
  CursorKind cursorKind_ = CursorKind::inherited;
  std::optional<QCursor> chosenCursor_;
  // The widget that gets this view's pointer events while this one is
  // transparent for them.
  QPointer<QWidget> pointerReceiver_;
};

}  // namespace ui
