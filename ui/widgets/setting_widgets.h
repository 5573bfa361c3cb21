#pragma once
// Two controls shared by the display settings and the session dialogs that
// change the same values for one open session: the trackpad speed (a slider
// with a number field) and the custom image quality (quality and frame-rate
// sliders). Neither stores anything: each reports to its caller's callbacks.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "widgets/small_widgets.h"

namespace ui {

struct WindowContext;
class UiTimer;

// Runs its callback with the last value it was given, once `delay` has passed
// without a newer one. A value still pending when the debouncer goes (with the
// control that owns it) is reported then, so that a last move is not lost.
class IntDebouncer : public QObject {
 public:
  IntDebouncer(WindowContext& ctx, std::chrono::milliseconds delay, std::function<void(int)> callback,
               QObject* owner);
  ~IntDebouncer() override;
  void setValue(int value);

 private:
  UiTimer* timer_;
  std::chrono::milliseconds delay_;
  std::function<void(int)> callback_;
  int value_ = 0;
};

class TrackpadSpeedWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMin = 10;
  static constexpr int kMax = 1000;

  // `value` is shared with the caller, who reads the last speed from it.
  TrackpadSpeedWidget(WindowContext& ctx, std::shared_ptr<SimpleWrapper<int>> value,
                      std::function<void(int)> onDebouncedChanged = {}, std::function<void(QString)> onTextChanged = {},
                      std::function<void(QString)> onSubmitted = {}, QWidget* parent = nullptr);

  QSlider& slider() const { return *slider_; }
  QLineEdit& field() const { return *field_; }

  // A slider position, as whole percent: clamped, kept, shown and reported.
  void updateValue(int value);
  void updateTextValue(const QString& text);
  void submitTextValue(const QString& text);

 private:
  void showValueOnSlider();

  std::shared_ptr<SimpleWrapper<int>> value_;
  std::function<void(int)> onDebouncedChanged_;
  std::function<void(QString)> onTextChanged_;
  std::function<void(QString)> onSubmitted_;
  IntDebouncer* debouncer_ = nullptr;
  QSlider* slider_;
  QLineEdit* field_;
};

// The quality (bitrate) slider with its "More" range and, when shown, the
// frame-rate slider; each reports one second after the user stops moving it.
// Out-of-range starting values become 50 (quality) and 30 (frame rate).
class CustomImageQualityWidget : public QWidget {
  Q_OBJECT
 public:
  CustomImageQualityWidget(WindowContext& ctx, std::function<void(double)> onFpsChanged,
                           std::function<void(double)> onQualityChanged, bool showFps, bool showMoreQuality,
                           double initFps, double initQuality, QWidget* parent = nullptr);

  QSlider& qualitySlider() const { return *qualitySlider_; }
  QSlider* fpsSlider() const { return fpsSlider_; }
  QCheckBox* moreBox() const { return moreBox_; }
  int quality() const { return quality_; }
  int fps() const { return fps_; }

  void setQuality(int quality);
  void setFps(int fps);
  void setMore(bool more);

 private:
  void showQuality();

  bool more_ = false;
  int quality_;
  int fps_;
  IntDebouncer* qualityDebouncer_;
  IntDebouncer* fpsDebouncer_;
  QSlider* qualitySlider_;
  QLabel* qualityLabel_;
  QCheckBox* moreBox_ = nullptr;
  QSlider* fpsSlider_ = nullptr;
  QLabel* fpsLabel_ = nullptr;
};

CustomImageQualityWidget* customImageQualityWidget(WindowContext& ctx, std::function<void(double)> onFpsChanged,
                                                   std::function<void(double)> onQualityChanged, bool showFps,
                                                   bool showMoreQuality, double initFps, double initQuality);

}  // namespace ui

namespace ui {

// The custom-quality block of the display settings: both sliders and the
// "More" range, bound to the default session options "custom_image_quality"
// (50 when it is no number) and "custom-fps" (30 when it is no number). A
// fixed option's slider is disabled.
CustomImageQualityWidget* customImageQualitySetting(WindowContext& ctx);

}  // namespace ui
