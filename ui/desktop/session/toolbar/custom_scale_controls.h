#pragma once
// The controls that set a session's custom scale (the "custom" view style):
// a slider whose first third covers 5 to 100 % and whose other two thirds
// cover 100 to 1000 %, snapping to 100 %, and one-step buttons. A change is
// applied to the session once the user has left it alone for 300 ms.

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class QLabel;
class QSlider;
class QToolButton;

namespace ui {

class FFI;
class UiTimer;

class CustomScaleControls : public QWidget {
  Q_OBJECT
 public:
  using OnChanged = std::function<void(int percent)>;

  static constexpr double kPivotPos = 1.0 / 3.0;
  static constexpr double kSnapTolerance = 0.006;
  static constexpr int kSliderDivisions = 995;
  static constexpr std::chrono::milliseconds kApplyDelay{300};

  // Without `onChanged` the control reports nothing to its owner.
  CustomScaleControls(FFI& ffi, OnChanged onChanged, QWidget* parent = nullptr);
  // A percentage still waiting to be applied is dropped.
  ~CustomScaleControls() override;

  int scaleValue() const { return scaleValue_; }
  double scalePos() const { return scalePos_; }

  // The slider's change handler; `x` in 0..1.
  void onSliderChanged(double x);
  // The buttons' handler: adds `step` percent, clamped.
  void nudgeScale(int step);

  static double mapPercentToPos(int percent);
  static int mapPosToPercent(double x);
  static double snapNormalizedPos(double x);

  QSlider* slider() const { return slider_; }
  QToolButton* decreaseButton() const { return decrease_; }
  QToolButton* increaseButton() const { return increase_; }
  QLabel* valueLabel() const { return valueLabel_; }

 protected:
  // Shows the current percentage and slider position.
  virtual void refresh();

 private:
  void setDebounced(int percent);
  QCoro::Task<void> loadInitial();
  QCoro::Task<void> applyScale(int percent);

  QPointer<FFI> ffi_;
  OnChanged onChanged_;
  int scaleValue_ = 100;
  double scalePos_ = 0;
  // The percentage the debouncer holds; setting it again changes nothing.
  int debounced_ = 100;
  UiTimer* applyTimer_ = nullptr;
  QSlider* slider_ = nullptr;
  QToolButton* decrease_ = nullptr;
  QToolButton* increase_ = nullptr;
  QLabel* valueLabel_ = nullptr;
};

// The compact variant: the same slider and buttons, no owner to report to.
class MobileCustomScaleControls : public CustomScaleControls {
  Q_OBJECT
 public:
  explicit MobileCustomScaleControls(FFI& ffi, QWidget* parent = nullptr);
};

}  // namespace ui
