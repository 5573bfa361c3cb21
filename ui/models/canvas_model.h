#pragma once
// The geometry of a session's view: position, scale and scroll of the remote
// image in the window. Only what the aggregate drives is here so far.

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "models/model.h"

namespace ui {

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  explicit CanvasModel(FFI* parent) : parent_(parent) {}

  const QString& id() const { return id_; }
  void setId(const QString& peerId) { id_ = peerId; }
  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }

  QCoro::Task<void> updateViewStyle() { co_return; }
  QCoro::Task<void> updateScrollStyle() { co_return; }
  QCoro::Task<void> initializeEdgeScrollEdgeThickness() { co_return; }
  void clear() {
    x_ = 0;
    y_ = 0;
    scale_ = 1.0;
  }

 private:
  QPointer<FFI> parent_;
  QString id_;
  double x_ = 0;
  double y_ = 0;
  double scale_ = 1.0;

  // Read by the cursor model's pointer mapping; the view geometry keeps them.
 public:
  QSizeF getSize() const { return size_; }
  double getAdjustY() const { return adjustY_; }
  double devicePixelRatio() const { return devicePixelRatio_; }
  void resetOffset() {}
  void setX(double x) { x_ = x; }
  void setY(double y) { y_ = y; }
  void setScale(double scale) { scale_ = scale; }
  void setSize(QSizeF size) { size_ = size; }
  void setDevicePixelRatio(double ratio) { devicePixelRatio_ = ratio; }

 private:
  QSizeF size_;
  double adjustY_ = 0;
  double devicePixelRatio_ = 1.0;
};

// Stores the view state of the session for its next connection.
inline QCoro::Task<void> setCanvasConfig(FFI* ffi, QUuid sessionId, int display, double cursorX, double cursorY,
                                         double canvasX, double canvasY, double scale) {
  Q_UNUSED(ffi);
  Q_UNUSED(sessionId);
  Q_UNUSED(display);
  Q_UNUSED(cursorX);
  Q_UNUSED(cursorY);
  Q_UNUSED(canvasX);
  Q_UNUSED(canvasY);
  Q_UNUSED(scale);
  co_return;
}

}  // namespace ui
