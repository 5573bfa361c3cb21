/*
 * Keeps a percentage and a slider position in step and applies the percentage to the session after
 * a delay. Slider moves and button clicks both update the pair, redraw, report to the owner and
 * hand the percentage to one shared timer. When the timer fires, the percentage is stored in the
 * session, the view style is switched to "custom" if needed, and the canvas is updated. The stored
 * percentage is loaded once the event loop runs after construction.
 */
#include "desktop/session/toolbar/custom_scale_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <exception>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/scale.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "models/canvas_model.h"
#include "models/model.h"

namespace ui {

// Two straight lines that meet at the pivot: 5 % gives 0, 100 % gives 1/3 and 1000 % gives 1. For
// 550 % the result is 1/3 + 450/900 * 2/3 = 2/3.
double CustomScaleControls::mapPercentToPos(int percent) {
  const int p = clampCustomScalePercent(percent);
  if (p <= 100) return (p - 5) / 95.0 * kPivotPos;
  return kPivotPos + (p - 100) / 900.0 * (2.0 / 3.0);
}

// The inverse of mapPercentToPos, rounded to whole percent: 2/3 gives 550. NaN and anything at or
// below 0 give the minimum. The pivot itself belongs to the lower line, which yields exactly 100
// there.
int CustomScaleControls::mapPosToPercent(double x) {
  if (std::isnan(x) || x <= 0) return kMinCustomScalePercent;
  if (x >= 1) return kMaxCustomScalePercent;
  const double percent = x <= kPivotPos ? x / kPivotPos * 95 + 5 : (x - kPivotPos) / (2.0 / 3.0) * 900 + 100;
  // std::round takes halves away from zero.
  return clampCustomScalePercent(static_cast<qint64>(std::round(percent)));
}

// With 995 slider steps, the tolerance pulls steps 326 to 337 onto 100 %. NaN passes through
// unchanged and is dealt with by mapPosToPercent.
double CustomScaleControls::snapNormalizedPos(double x) {
  if (std::abs(x - kPivotPos) <= kSnapTolerance) return kPivotPos;
  if (x < 0) return 0;
  if (x > 1) return 1;
  return x;
}

CustomScaleControls::CustomScaleControls(FFI& ffi, OnChanged onChanged, QWidget* parent)
    : QWidget(parent), ffi_(&ffi), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("customScaleControls"));
  applyTimer_ = uiClock(ffi.context()).createTimer(this);
  // Reads the percentage when the timer fires, not when it was started, so only the latest of
  // several quick changes is applied.
  applyTimer_->setCallback([this] { [[maybe_unused]] auto task = applyScale(debounced_); });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  decrease_ = new QToolButton;
  decrease_->setObjectName(QStringLiteral("customScaleDecrease"));
  decrease_->setText(QStringLiteral("−"));
  decrease_->setToolTip(translate(ffi.context(), QStringLiteral("Decrease")));
  decrease_->setAutoRaise(true);
  connect(decrease_, &QToolButton::clicked, this, [this] { nudgeScale(-1); });
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setObjectName(QStringLiteral("customScaleSlider"));
  slider_->setRange(0, kSliderDivisions);
  slider_->setAccessibleName(QStringLiteral("Custom scale slider"));
  connect(slider_, &QSlider::valueChanged, this,
          [this](int v) { onSliderChanged(static_cast<double>(v) / kSliderDivisions); });
  increase_ = new QToolButton;
  increase_->setObjectName(QStringLiteral("customScaleIncrease"));
  increase_->setText(QStringLiteral("+"));
  increase_->setToolTip(translate(ffi.context(), QStringLiteral("Increase")));
  increase_->setAutoRaise(true);
  connect(increase_, &QToolButton::clicked, this, [this] { nudgeScale(1); });
  valueLabel_ = plainLabel();
  valueLabel_->setObjectName(QStringLiteral("customScaleValue"));
  // Reserves the width of the longest value, so the slider does not change size as digits come and
  // go.
  valueLabel_->setMinimumWidth(valueLabel_->fontMetrics().horizontalAdvance(QStringLiteral("1000%")) + 4);
  valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(decrease_);
  row->addWidget(slider_, 1);
  row->addWidget(increase_);
  row->addWidget(valueLabel_);
  refresh();

  // After the first frame, as the stored value may take a round trip.
  QTimer::singleShot(0, this, [this] { [[maybe_unused]] auto task = loadInitial(); });
}

CustomScaleControls::~CustomScaleControls() {
  // The timer goes with this widget: a waiting percentage is not applied.
  applyTimer_->stop();
}

void CustomScaleControls::refresh() {
  // Without the blocker, setValue would re-enter onSliderChanged with a rounded position. A click
  // from 101 to 102 % sets step 333, which lies within the snap range and would throw the value
  // back to 100 %.
  const QSignalBlocker block(slider_);
  slider_->setValue(static_cast<int>(std::lround(scalePos_ * kSliderDivisions)));
  slider_->setAccessibleDescription(QString::number(scaleValue_) + QLatin1Char('%'));
  valueLabel_->setText(QString::number(scaleValue_) + QLatin1Char('%'));
}

void CustomScaleControls::setDebounced(int percent) {
  if (percent == debounced_) return;
  debounced_ = percent;
  applyTimer_->start(kApplyDelay, false);
}

void CustomScaleControls::onSliderChanged(double x) {
  const double pos = snapNormalizedPos(x);
  const int p = mapPosToPercent(pos);
  // Both are compared because below 100 % several slider steps share one percentage. Such a move
  // still updates the position, while setDebounced ignores the repeated percentage.
  if (p == scaleValue_ && pos == scalePos_) return;
  scalePos_ = pos;
  scaleValue_ = p;
  refresh();
  if (onChanged_) onChanged_(p);
  setDebounced(p);
}

void CustomScaleControls::nudgeScale(int step) {
  // The position is derived from the percentage without snapping. The buttons can thus stop at 99
  // or 101 %, while the slider goes from 98 to 100 and then to 109. The sum is widened so that it
  // cannot overflow before it is clamped.
  const int p = clampCustomScalePercent(static_cast<qint64>(scaleValue_) + step);
  scaleValue_ = p;
  scalePos_ = mapPercentToPos(p);
  refresh();
  if (onChanged_) onChanged_(p);
  setDebounced(p);
}

QCoro::Task<void> CustomScaleControls::loadInitial() {
  // The widget or the session may be destroyed while the value is being read, so both are held
  // weakly and the widget is checked before its members are touched.
  QPointer<CustomScaleControls> self = this;
  QPointer<FFI> ffi = ffi_;
  if (!ffi) co_return;
  try {
    const int stored = co_await getSessionCustomScalePercent(ffi->context(), ffi->sessionId());
    if (!self) co_return;
    scaleValue_ = stored;
    scalePos_ = mapPercentToPos(stored);
    // What the session holds already needs no apply; a later move back to
    // 100 % must still be applied.
    if (!applyTimer_->isActive()) debounced_ = stored;
    refresh();
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("[CustomScale] Failed to get initial value: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<void> CustomScaleControls::applyScale(int percent) {
  QPointer<CustomScaleControls> self = this;
  QPointer<FFI> ffi = ffi_;
  percent = clampCustomScalePercent(percent);
  scaleValue_ = percent;
  refresh();
  const OnChanged onChanged = onChanged_;
  auto fail = [](const QString& error) { debug_print(QStringLiteral("[CustomScale] Apply failed: ") + error); };
  if (!ffi) co_return;
  try {
    auto b = bind(ffi->context());
    if (!b) {
      fail(b.error().message);
      co_return;
    }
    // Copied, so that the later calls can name the session without going through the model, which
    // may disappear between two awaits.
    const QUuid sessionId = ffi->sessionId();
    // The percentage goes in before the style, so the session does not enter the "custom" style
    // with the previous percentage. A failure at any step is logged and ends the sequence; steps
    // already done are not undone.
    auto stored = co_await (*b)->sessionSetUiOption(sessionId, QStringLiteral("custom_scale_percent"),
                                                    QString::number(percent));
    if (!stored) {
      fail(stored.error().message);
      co_return;
    }
    if (!ffi) co_return;
    auto style = co_await (*b)->sessionGetViewStyle(sessionId);
    if (!style) {
      fail(style.error().message);
      co_return;
    }
    // A session that reports no style counts as not custom and is switched too.
    if (style->value_or(QString()) != QLatin1String("custom")) {
      auto set = co_await (*b)->sessionSetViewStyle(sessionId, QStringLiteral("custom"));
      if (!set) {
        fail(set.error().message);
        co_return;
      }
    }
    if (!ffi) co_return;
    // Comes last, when the percentage and the style are both in the session.
    co_await ffi->canvasModel().updateViewStyle();
    // Reported again once applied: the owner may show what the session now uses.
    if (self && onChanged) onChanged(percent);
  } catch (const std::exception& e) {
    fail(QString::fromUtf8(e.what()));
  }
}

MobileCustomScaleControls::MobileCustomScaleControls(FFI& ffi, QWidget* parent)
    : CustomScaleControls(ffi, {}, parent) {
  setObjectName(QStringLiteral("mobileCustomScaleControls"));
  setMaximumWidth(220);
}

}  // namespace ui
