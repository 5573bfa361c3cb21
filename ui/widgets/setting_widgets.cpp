/*
 * Provides the sliders for trackpad speed, custom image quality and frame rate, and ties the
 * latter two to stored user defaults. Sliders work in whole steps, while the widgets hold the true
 * value and redraw the slider from it with signals blocked, so that a redraw does not count as
 * input. A slider move updates value and display at once and goes to an IntDebouncer, which calls
 * the outside callback after a one-second delay. customImageQualitySetting() supplies callbacks
 * that write the options.
 */
#include "widgets/setting_widgets.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"

namespace ui {

namespace {

constexpr auto kDebounce = std::chrono::seconds(1);

// The whole number `text` spells, and nothing else ("12 " and "1.5" do not count).
std::optional<int> wholeNumber(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

// A slider whose positions stand for multiples of `step`.
QSlider* steppedSlider(int minValue, int maxValue, int step) {
  auto* slider = new QSlider(Qt::Horizontal);
  // Whole division, so the bounds should be multiples of `step`: 5 to 120 by 5 gives positions 1
  // to 24.
  slider->setRange(minValue / step, maxValue / step);
  slider->setSingleStep(1);
  slider->setPageStep(1);
  return slider;
}

void placeSlider(QSlider& slider, int value, int step) {
  // An unblocked move would send the rounded position back as a new value: 32 by 5 lands on
  // position 6, which would turn the value into 30.
  const QSignalBlocker block(&slider);
  slider.setValue(static_cast<int>(std::lround(static_cast<double>(value) / step)));
}

}  // namespace

IntDebouncer::IntDebouncer(WindowContext& ctx, std::chrono::milliseconds delay, std::function<void(int)> callback,
                           QObject* owner)
    : QObject(owner), timer_(uiClock(ctx).createTimer(this)), delay_(delay), callback_(std::move(callback)) {
  timer_->setCallback([this] {
    if (callback_) callback_(value_);
  });
}

IntDebouncer::~IntDebouncer() {
  // A value still waiting is delivered now, so closing the page within the delay does not lose it.
  // As a child object this may run when the owner's own members are gone, so the callback must not
  // use the owner.
  if (timer_->isActive()) {
    timer_->stop();
    if (callback_) callback_(value_);
  }
}

void IntDebouncer::setValue(int value) {
  value_ = value;
  timer_->start(delay_, false);
}

TrackpadSpeedWidget::TrackpadSpeedWidget(WindowContext& ctx, std::shared_ptr<SimpleWrapper<int>> value,
                                         std::function<void(int)> onDebouncedChanged,
                                         std::function<void(QString)> onTextChanged,
                                         std::function<void(QString)> onSubmitted, QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      onDebouncedChanged_(std::move(onDebouncedChanged)),
      onTextChanged_(std::move(onTextChanged)),
      onSubmitted_(std::move(onSubmitted)) {
  setObjectName(QStringLiteral("trackpadSpeed"));
  if (onDebouncedChanged_) {
    debouncer_ = new IntDebouncer(ctx, kDebounce, [cb = onDebouncedChanged_](int v) { cb(v); }, this);
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  slider_ = steppedSlider(kMin, kMax, 10);
  slider_->setObjectName(QStringLiteral("trackpadSpeedSlider"));
  row->addWidget(slider_, 3);
  auto* fieldBox = new QWidget;
  auto* fieldRow = new QHBoxLayout(fieldBox);
  fieldRow->setContentsMargins(0, 0, 0, 0);
  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("trackpadSpeedField"));
  field_->setAlignment(Qt::AlignCenter);
  field_->setText(QString::number(value_->value));
  fieldRow->addWidget(field_, 1);
  fieldRow->addWidget(plainLabel(QStringLiteral("%")));
  row->addWidget(fieldBox, 1);
  showValueOnSlider();

  connect(slider_, &QSlider::valueChanged, this, [this](int position) { updateValue(position * 10); });
  // textEdited comes only from the user's editing; textChanged would also answer the setText() in
  // updateValue().
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { updateTextValue(text); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { submitTextValue(field_->text()); });
}

// The clamp is for the slider alone; a stored value outside the limits stays as it is and still
// shows in the field.
void TrackpadSpeedWidget::showValueOnSlider() { placeSlider(*slider_, std::clamp(value_->value, kMin, kMax), 10); }

void TrackpadSpeedWidget::updateValue(int value) {
  value_->value = std::clamp(value, kMin, kMax);
  field_->setText(QString::number(value_->value));
  showValueOnSlider();
  if (debouncer_) debouncer_->setValue(value_->value);
  if (onTextChanged_) onTextChanged_(field_->text());
}

void TrackpadSpeedWidget::updateTextValue(const QString& text) {
  if (onTextChanged_) onTextChanged_(text);
  const auto number = wholeNumber(text);
  // An unfinished or out-of-range number leaves the last good value in place, and the field is not
  // rewritten while the user types. The shared value changes here, but the debouncer is not
  // started.
  if (number && *number >= kMin && *number <= kMax) {
    value_->value = *number;
    showValueOnSlider();
  }
}

void TrackpadSpeedWidget::submitTextValue(const QString& text) {
  if (onSubmitted_) {
    onSubmitted_(text);
    return;
  }
  // With a text callback and no submit callback, Enter does nothing more, as that callback has had
  // each edit already.
  if (onTextChanged_) return;
  if (const auto number = wholeNumber(text)) updateValue(*number);
}

CustomImageQualityWidget::CustomImageQualityWidget(WindowContext& ctx, std::function<void(double)> onFpsChanged,
                                                   std::function<void(double)> onQualityChanged, bool showFps,
                                                   bool showMoreQuality, double initFps, double initQuality,
                                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("customImageQuality"));
  setMinimumWidth(380);
  const double qualityTop = showMoreQuality ? 2000 : 100;
  // Written as a negated range so that NaN, which fails both comparisons, falls back too. A
  // quality of 150 becomes 50 when the top is 100, but stays when it is 2000.
  if (!(initQuality >= 10 && initQuality <= qualityTop)) initQuality = 50;
  if (!(initFps >= 5 && initFps <= 120)) initFps = 30;
  quality_ = static_cast<int>(std::lround(initQuality));
  fps_ = static_cast<int>(std::lround(initFps));
  more_ = quality_ > 100;

  // Captures the callback and not `this`, because the debouncer may call it while this widget is
  // being destroyed.
  qualityDebouncer_ = new IntDebouncer(ctx, kDebounce, [onQualityChanged](int v) {
    if (onQualityChanged) onQualityChanged(v);
  }, this);
  fpsDebouncer_ = new IntDebouncer(ctx, kDebounce, [onFpsChanged](int v) {
    if (onFpsChanged) onFpsChanged(v);
  }, this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);

  auto* qualityRow = new QHBoxLayout;
  qualitySlider_ = new QSlider(Qt::Horizontal);
  qualitySlider_->setObjectName(QStringLiteral("qualitySlider"));
  // An empty callback, as userDefaultWriter() returns for a fixed option, disables the slider.
  qualitySlider_->setEnabled(static_cast<bool>(onQualityChanged));
  qualityRow->addWidget(qualitySlider_, 1);
  qualityLabel_ = plainLabel();
  qualityLabel_->setObjectName(QStringLiteral("qualityValue"));
  qualityLabel_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("2000%")) + 4);
  qualityRow->addWidget(qualityLabel_);
  qualityRow->addWidget(plainLabel(translate(ctx, QStringLiteral("Bitrate"))));
  if (showMoreQuality) {
    moreBox_ = new QCheckBox(translate(ctx, QStringLiteral("More")));
    moreBox_->setObjectName(QStringLiteral("moreQuality"));
    moreBox_->setChecked(more_);
    qualityRow->addWidget(moreBox_);
    connect(moreBox_, &QCheckBox::toggled, this, [this](bool on) { setMore(on); });
  }
  column->addLayout(qualityRow);
  showQuality();
  // `more_` is read at the time of the move, so position 7 means 35 on the fine scale and 70 on
  // the coarse one.
  connect(qualitySlider_, &QSlider::valueChanged, this,
          [this](int position) { setQuality(position * (more_ ? 10 : 5)); });

  if (showFps) {
    auto* fpsRow = new QHBoxLayout;
    fpsSlider_ = steppedSlider(5, 120, 5);
    fpsSlider_->setObjectName(QStringLiteral("fpsSlider"));
    fpsSlider_->setEnabled(static_cast<bool>(onFpsChanged));
    placeSlider(*fpsSlider_, fps_, 5);
    fpsRow->addWidget(fpsSlider_, 1);
    fpsLabel_ = plainLabel(QString::number(fps_));
    fpsLabel_->setObjectName(QStringLiteral("fpsValue"));
    fpsLabel_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("2000%")) + 4);
    fpsRow->addWidget(fpsLabel_);
    fpsRow->addWidget(plainLabel(translate(ctx, QStringLiteral("FPS"))));
    column->addLayout(fpsRow);
    connect(fpsSlider_, &QSlider::valueChanged, this, [this](int position) { setFps(position * 5); });
  }
}

void CustomImageQualityWidget::showQuality() {
  const int step = more_ ? 10 : 5;
  {
    // A new range can push the old position and emit valueChanged, which would overwrite
    // `quality_`. The positions run from 2 to 20 in steps of 5, or from 1 to 200 in steps of 10,
    // so 100 sits at 20 or at 10.
    const QSignalBlocker block(qualitySlider_);
    qualitySlider_->setRange(10 / step, (more_ ? 2000 : 100) / step);
  }
  placeSlider(*qualitySlider_, quality_, step);
  qualityLabel_->setText(QString::number(quality_) + QLatin1Char('%'));
}

void CustomImageQualityWidget::setQuality(int quality) {
  quality_ = quality;
  showQuality();
  qualityDebouncer_->setValue(quality_);
}

void CustomImageQualityWidget::setFps(int fps) {
  fps_ = fps;
  if (fpsSlider_) placeSlider(*fpsSlider_, fps_, 5);
  if (fpsLabel_) fpsLabel_->setText(QString::number(fps_));
  fpsDebouncer_->setValue(fps_);
}

void CustomImageQualityWidget::setMore(bool more) {
  more_ = more;
  // The short scale ends at 100, so 350 drops to 100; going the other way keeps the value.
  if (!more_ && quality_ > 100) quality_ = 100;
  if (moreBox_ && moreBox_->isChecked() != more_) {
    const QSignalBlocker block(moreBox_);
    moreBox_->setChecked(more_);
  }
  showQuality();
  qualityDebouncer_->setValue(quality_);
}

CustomImageQualityWidget* customImageQualityWidget(WindowContext& ctx, std::function<void(double)> onFpsChanged,
                                                   std::function<void(double)> onQualityChanged, bool showFps,
                                                   bool showMoreQuality, double initFps, double initQuality) {
  return new CustomImageQualityWidget(ctx, std::move(onFpsChanged), std::move(onQualityChanged), showFps,
                                      showMoreQuality, initFps, initQuality);
}

}  // namespace ui

namespace ui {

namespace {

double storedNumber(WindowContext& ctx, const QString& key, double fallback) {
  bool ok = false;
  // Text that is no number gives the fallback; a number out of range is left to the widget's
  // constructor to replace.
  const double value = mainGetUserDefaultOptionText(ctx, key).toDouble(&ok);
  return ok ? value : fallback;
}

// Stored as the text of a floating-point number ("50.0").
std::function<void(double)> userDefaultWriter(WindowContext& ctx, const QString& key) {
  if (isOptionFixed(ctx, key)) return {};
  return [ctx = &ctx, key](double value) {
    // Looked up at each write and not when the function is made; if binding fails, the write is
    // skipped.
    auto b = bind(*ctx);
    if (!b) return;
    // Six decimals bring a point, so trimming zeros stops there and spares those of the whole
    // part: 100 goes from "100.000000" to "100." and then to "100.0".
    QString text = QString::number(value, 'f', 6);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text += QLatin1Char('0');
    [[maybe_unused]] auto written = (*b)->mainSetUserDefaultOption(key, text);
  };
}

}  // namespace

CustomImageQualityWidget* customImageQualitySetting(WindowContext& ctx) {
  const QString qualityKey = QStringLiteral("custom_image_quality");
  const QString fpsKey = QStringLiteral("custom-fps");
  // FPS comes before quality in both pairs; the types are equal, so a swap would compile and store
  // each number under the other key.
  auto* widget = customImageQualityWidget(ctx, userDefaultWriter(ctx, fpsKey), userDefaultWriter(ctx, qualityKey),
                                          true, true, storedNumber(ctx, fpsKey, 30), storedNumber(ctx, qualityKey, 50));
  widget->setObjectName(QStringLiteral("customImageQualitySetting"));
  return widget;
}

}  // namespace ui
