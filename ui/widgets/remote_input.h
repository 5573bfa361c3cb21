#pragma once
// The thin views between the toolkit's input events and a session's input
// model: the key focus scope of the remote image, its pointer region, and the
// reduced pointer region of camera views.

#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "models/input_model.h"

class QMouseEvent;

namespace ui {

class FfiModel;

// Takes the keyboard focus for the remote image; every key event that
// reaches it goes to the input model and no further, so no shortcut of the
// local toolkit sees it.
class RawKeyFocusScope : public QWidget {
  Q_OBJECT
 public:
  RawKeyFocusScope(InputModel& inputModel, QWidget* child, QWidget* parent = nullptr);
  std::function<void(bool)> onFocusChange;

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QPointer<InputModel> inputModel_;
};

// Hands mouse and wheel events over the remote image to the input model and
// reports entry, exit and pointer-down to its page.
class RawPointerMouseRegion : public QWidget {
  Q_OBJECT
 public:
  // `ffiModel` decides, by the view-only toggle, whether `cursor` is shown.
  RawPointerMouseRegion(InputModel& inputModel, FfiModel& ffiModel, QWidget* child, QWidget* parent = nullptr);
  std::optional<QCursor> cursor;
  std::function<void()> onEnter;
  std::function<void()> onExit;
  // Before the input model sees the pointer-down.
  std::function<void(const PointerEventData&)> onPointerDown;
  // Applies `cursor` or defers to the enclosing view.
  void updateCursor();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPointer<InputModel> inputModel_;
  QPointer<FfiModel> ffiModel_;
};

// Camera views: the pointer's position is tracked while it hovers; nothing
// is sent for buttons or the wheel.
class CameraRawPointerMouseRegion : public QWidget {
  Q_OBJECT
 public:
  CameraRawPointerMouseRegion(InputModel& inputModel, QWidget* child, QWidget* parent = nullptr);
  std::function<void()> onEnter;
  std::function<void()> onExit;
  std::function<void(const PointerEventData&)> onPointerDown;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPointer<InputModel> inputModel_;
};

// A toolkit pointer event in the input model's terms; `region` received it.
PointerEventData pointerEventFrom(const QWidget& region, const QMouseEvent& event);
PointerEventData pointerEventFrom(const QWidget& region, const QWheelEvent& event);

}  // namespace ui
