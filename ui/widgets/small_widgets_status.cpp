// The small widgets that tell a state: the error banner, the network error, the progress
// circle, the preset-password warning and the box of a pending result.
#include "widgets/small_widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "models/user_model.h"
#include "widgets/icons.h"

namespace ui {

// Builds a centred row of icon, text and close button, then lets refresh() decide whether it
// shows. The close button merely calls onClose; the banner does not hide itself, so the owner has
// to clear the text through setErrorText().
ErrorBanner::ErrorBanner(WindowContext& ctx, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  auto* outer = new QVBoxLayout(this);
  // The 14 pixels below the row are the gap that paintEvent leaves uncoloured; change both numbers
  // together.
  outer->setContentsMargins(0, 0, 0, 14);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  auto* info = new IconView(IconKind::info, 18, QColor(0xF9, 0x51, 0x51));
  info->setContentsMargins(4, 4, 4, 4);
  row->addSpacing(4);
  row->addWidget(info);
  row->addSpacing(4);
  text_ = plainLabel();
  text_->setObjectName(QStringLiteral("errorBannerText"));
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setContentsMargins(0, 2, 0, 2);
  row->addWidget(text_);
  row->addSpacing(5);
  auto* close = new QPushButton;
  close->setObjectName(QStringLiteral("errorBannerClose"));
  close->setFlat(true);
  close->setFixedSize(26, 26);
  close->setCursor(Qt::PointingHandCursor);
  auto* glyph = new IconView(IconKind::close, 18, std::nullopt, close);
  glyph->move(4, 4);
  // The glyph covers most of the button, so without this clicks on it would not go straight to the
  // button.
  glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(close, &QPushButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  row->addWidget(close);
  row->addStretch(1);
  outer->addLayout(row);
  refresh();
}

void ErrorBanner::setErrorText(const QString& errorText) {
  error_ = errorText;
  refresh();
}

void ErrorBanner::setLoading(bool loading) {
  loading_ = loading;
  refresh();
}

// Both setters end here, so text and visibility stay in step. error_ keeps the untranslated text,
// and that is what decides whether there is an error. While loading the banner is hidden but the
// error is kept, and it shows again once loading ends.
void ErrorBanner::refresh() {
  const QString shown = translate(ctx_, error_);
  text_->setText(shown);
  text_->setToolTip(plainToolTip(shown));
  setVisible(!loading_ && !error_.isEmpty());
}

void ErrorBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect().adjusted(0, 0, 0, -14), MyTheme::color(*this).errorBannerBg);
}

// Shows the tip, a retry button and the model's error. Retry starts a refresh of the user, and the
// texts are read again whenever the model signals a change.
NetworkErrorWidget::NetworkErrorWidget(WindowContext& ctx, UserModel& userModel, QWidget* parent)
    : QWidget(parent), userModel_(userModel) {
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  tip_ = plainLabel(translate(ctx, QStringLiteral("network_error_tip")));
  tip_->setWordWrap(true);
  tip_->setAlignment(Qt::AlignCenter);
  column->addWidget(tip_, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* retry = new QPushButton(translate(ctx, QStringLiteral("Retry")));
  retry->setObjectName(QStringLiteral("retryButton"));
  // The result is not awaited here; this widget learns of news through the changed signal
  // connected below.
  connect(retry, &QPushButton::clicked, this, [this] { [[maybe_unused]] auto refreshing = userModel_.refreshCurrentUser(); });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  error_ = plainLabel();
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->setWordWrap(true);
  error_->setAlignment(Qt::AlignCenter);
  QFont f = error_->font();
  f.setPixelSize(11);
  error_->setFont(f);
  QPalette pal = error_->palette();
  pal.setColor(QPalette::WindowText, Qt::red);
  error_->setPalette(pal);
  column->addWidget(error_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  connect(&userModel_, &UserModel::changed, this, [this] { refresh(); });
  refresh();
}

// The general tip is hidden once the model reports a failed refresh, leaving the model's own error
// text.
void NetworkErrorWidget::refresh() {
  tip_->setVisible(!userModel_.refreshFailed());
  error_->setText(userModel_.networkError());
}

// The animation runs from 0 to 360 in a second and repeats without end. It is used just as a
// clock: each change asks for a repaint, and paintEvent reads the current value as the angle.
ProgressCircle::ProgressCircle(int size, int stroke, QWidget* parent) : QWidget(parent), stroke_(stroke) {
  setObjectName(QStringLiteral("progressCircle"));
  setFixedSize(size, size);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0);
  spin_->setEndValue(360);
  spin_->setDuration(1000);
  spin_->setLoopCount(-1);
  QObject::connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  spin_->start();
}

void ProgressCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Highlight), stroke_);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // The pen straddles the outline, so half its width must stay inside the widget, plus one pixel
  // for smoothing. A stroke of 4 gives an inset of 3.
  const qreal inset = stroke_ / 2.0 + 1;
  const int start = spin_->currentValue().toInt();
  // Qt counts sixteenths of a degree counter-clockwise from three o'clock, so the negated start
  // turns the arc clockwise. At value 90 it starts at six o'clock and runs 270 degrees back to
  // nine, leaving a quarter open.
  p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -start * 16, 270 * 16);
}

// The layout must exist before show_state(), which fills it. The spinner goes in before load()
// starts, because a QCoro task runs at once up to its first wait, and a failed bind replaces the
// spinner while still in this constructor.
PresetPasswordWarning::PresetPasswordWarning(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("presetPasswordWarning"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  show_state(State::waiting);
  load(QPointer<PresetPasswordWarning>(this));
}

// Asks whether the password is a preset one and shows the outcome. The guard is passed by value so
// that it lives in the coroutine and can tell, after the wait, whether the widget still exists.
QCoro::Task<void> PresetPasswordWarning::load(QPointer<PresetPasswordWarning> self) {
  auto b = bind(ctx_);
  if (!b) {
    show_state(State::error, b.error().to_string());
    co_return;
  }
  CorvalisImpl* impl = *b;
  const auto preset = co_await impl->isPresetPassword();
  // The widget may have been deleted during the wait; members, including show_state(), must not be
  // touched before this check.
  if (!self) co_return;
  if (!preset) {
    show_state(State::error, preset.error().to_string());
    co_return;
  }
  // The warning needs this option to be exactly "N". An unset or unreadable option becomes an
  // empty string, and so shows nothing.
  const bool asked = impl->mainGetBuildinOption(QStringLiteral("remove-preset-password-warning")).value_or(QString()) ==
                     QLatin1String("N");
  show_state(*preset && asked ? State::warning : State::none);
}

// Replaces the whole content with that of the new state. The cast relies on the constructor having
// installed a QVBoxLayout.
void PresetPasswordWarning::show_state(State state, const QString& error) {
  state_ = state;
  auto* column = static_cast<QVBoxLayout*>(layout());
  // takeAt() hands over the layout item but not its widget, so both are deleted. Index 0 is taken
  // repeatedly because the remaining items move up.
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  switch (state) {
    case State::waiting:
      column->addWidget(new ProgressCircle, 0, Qt::AlignHCenter);
      break;
    case State::error: {
      auto* text = plainLabel(QStringLiteral("Error: ") + error);
      text->setObjectName(QStringLiteral("presetPasswordError"));
      text->setWordWrap(true);
      column->addWidget(text);
      break;
    }
    case State::warning: {
      auto* box = new QWidget;
      box->setObjectName(QStringLiteral("presetPasswordAlert"));
      // A plain child widget does not paint its background by itself; without this the yellow set
      // below would not appear.
      box->setAutoFillBackground(true);
      QPalette pal = box->palette();
      pal.setColor(QPalette::Window, QColor(0xFF, 0xEB, 0x3B));
      box->setPalette(pal);
      auto* inner = new QVBoxLayout(box);
      inner->setContentsMargins(8, 8, 8, 8);
      inner->setSpacing(8);
      auto* title = plainLabel(translate(ctx_, QStringLiteral("Security Alert")));
      QFont f = title->font();
      f.setPixelSize(18);
      f.setWeight(QFont::Bold);
      title->setFont(f);
      title->setStyleSheet(QStringLiteral("color: red;"));
      title->setWordWrap(true);
      inner->addWidget(title);
      auto* text = plainLabel(translate(ctx_, QStringLiteral("preset_password_warning")));
      text->setStyleSheet(QStringLiteral("color: red;"));
      text->setWordWrap(true);
      inner->addWidget(text);
      column->addWidget(box);
      break;
    }
    case State::none:
      break;
  }
}

QWidget* buildPresetPasswordWarning(WindowContext& ctx) { return new PresetPasswordWarning(ctx); }

FutureBuilderBox::FutureBuilderBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("futureBuilder"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
}

// The box owns its content. The former widget is deleted at once, so pass a new one rather than
// the one already shown, and do not call this from a signal of something inside it. Null leaves
// the box empty.
void FutureBuilderBox::setContent(QWidget* content) {
  delete content_;
  content_ = content;
  if (content_) layout()->addWidget(content_);
}

void logFutureError(const QString& error) { debug_print(error); }

QString describeFutureError(const BridgeError& error) { return error.to_string(); }

}  // namespace ui
