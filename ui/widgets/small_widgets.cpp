#include "widgets/small_widgets.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/common.h"
#include "base/net_module.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "models/user_model.h"
#include "widgets/icons.h"

namespace ui {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

std::optional<QColor> disabledTextColor(const QWidget& widget, bool enabled) {
  if (enabled) return std::nullopt;
  const auto& theme = MyTheme::of(widget);
  QColor colour = theme.text.color.value_or(theme.colorScheme.onSurface);
  colour.setAlphaF(colour.alphaF() * 0.6);
  return colour;
}

FixedWidthButton::FixedWidthButton(WindowContext& ctx, const QString& label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), label_(translate(ctx, label)), onTap_(std::move(onTap)) {
  // Leaving the button ends a press.
  hover_ = new HoverTracker(this, [this](bool hovered) {
    if (!hovered) pressed_ = false;
  });
  // The label is painted: assistive tools read the button by it.
  setAccessibleName(label_);
  setFixedWidth(150);
  setFixedHeight(8 + 8 + 28);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

int FixedWidthButton::labelPixelSize() const {
  const int room = width() - 2 * 8 - 2 * 12;
  for (int size = 20; size > 12; --size) {
    QFont f = font();
    f.setPixelSize(size);
    if (QFontMetrics(f).horizontalAdvance(label_) <= room) return size;
  }
  return 12;
}

void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor background = Qt::transparent;
  QColor border = Qt::white;
  if (pressed_) {
    background = border = QColor(0xEA, 0x49, 0x28);
  } else if (hover_->hovered()) {
    border = QColor(0x99, 0x99, 0x99);
  }
  p.setPen(QPen(border, 1));
  p.setBrush(background);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  QFont f = font();
  f.setPixelSize(labelPixelSize());
  p.setFont(f);
  p.setPen(Qt::white);
  const QRect text = rect().adjusted(8 + 12, 8, -(8 + 12), -8);
  p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, QFontMetrics(f).elidedText(label_, Qt::ElideRight, text.width()));
}

void FixedWidthButton::mousePressEvent(QMouseEvent*) {
  pressed_ = true;
  update();
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  update();
  if (tap && onTap_) onTap_();
}

LineDivider::LineDivider(Qt::Orientation orientation, QWidget* parent) : QFrame(parent) {
  setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  setFrameShadow(QFrame::Plain);
}

void LineDivider::paintEvent(QPaintEvent*) {
  // The pixels the style's plain line of width 1 covers: through the middle of the frame's
  // rectangle, from its start to one past its end.
  const QRect r = frameRect();
  const QRect line = frameShape() == QFrame::HLine
                         ? QRect(QPoint(r.x(), r.y() + r.height() / 2), QPoint(r.x() + r.width(), r.y() + r.height() / 2))
                         : QRect(QPoint(r.x() + r.width() / 2, r.y()), QPoint(r.x() + r.width() / 2, r.y() + r.height()));
  QPainter p(this);
  p.fillRect(line, palette().brush(QPalette::WindowText));
}

DraggableDivider::DraggableDivider(std::function<void(double)> onPointerMove, QMargins padding, QColor color,
                                   QWidget* parent)
    : QWidget(parent), onPointerMove_(std::move(onPointerMove)), color_(color) {
  setContentsMargins(padding);
  setFixedWidth(1 + padding.left() + padding.right());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setCursor(Qt::SizeHorCursor);
}

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(contentsRect().x(), contentsRect().y(), 1, contentsRect().height(), color_);
}

void DraggableDivider::mousePressEvent(QMouseEvent* event) { lastX_ = event->globalPosition().x(); }

void DraggableDivider::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->globalPosition().x();
  const double dx = x - lastX_;
  lastX_ = x;
  if (onPointerMove_) onPointerMove_(dx);
}

ResizablePanelRow::ResizablePanelRow(QWidget* parent) : QWidget(parent) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
}

void ResizablePanelRow::addWidget(QWidget* child, int stretch) {
  static_cast<QHBoxLayout*>(layout())->addWidget(child, stretch);
}

namespace {

class PanelResizeHandle : public QWidget {
 public:
  explicit PanelResizeHandle(ResizableSidePanel& panel) : QWidget(&panel), panel_(panel) {
    setFixedWidth(ResizableSidePanel::kHandleWidth);
    setCursor(Qt::SizeHorCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { lastX_ = event->globalPosition().x(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    const double x = event->globalPosition().x();
    panel_.dragBy(x - lastX_);
    lastX_ = x;
  }
  void mouseReleaseEvent(QMouseEvent*) override { panel_.endDrag(); }

 private:
  ResizableSidePanel& panel_;
  double lastX_ = 0;
};

}  // namespace

ResizableSidePanel::ResizableSidePanel(WindowContext& ctx, QString optionKey, double initialWidth, QWidget* child,
                                       QWidget* parent)
    : QWidget(parent), ctx_(ctx), optionKey_(std::move(optionKey)), child_(child) {
  bool ok = false;
  double stored = mainGetLocalOptionText(ctx, optionKey_).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(stored)) stored = initialWidth;
  width_ = std::clamp(stored, kMinWidth, kMaxWidth);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  child_->setParent(this);
  l->addWidget(child_);
  handle_ = new PanelResizeHandle(*this);
  l->addWidget(handle_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

double ResizableSidePanel::maxWidthFor(double available) {
  const double w = available - kHandleWidth;
  if (std::isinf(w) || std::isnan(w)) return kInfinity;
  return std::max({0.0, w - 232, std::min(150.0, w - 120)});
}

double ResizableSidePanel::available() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* row = qobject_cast<ResizablePanelRow*>(w)) return row->contentsRect().width();
  }
  return kInfinity;
}

double ResizableSidePanel::shownWidth() const { return std::min(width_, maxWidthFor(available())); }

QSize ResizableSidePanel::sizeHint() const {
  return {static_cast<int>(std::lround(shownWidth())) + kHandleWidth, child_->sizeHint().height()};
}

QSize ResizableSidePanel::minimumSizeHint() const { return sizeHint(); }

void ResizableSidePanel::dragBy(double dx) {
  const double direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
  width_ = std::clamp(shownWidth() + direction * dx, kMinWidth, kMaxWidth);
  updateGeometry();
}

void ResizableSidePanel::endDrag() {
  if (auto b = bind(ctx_)) {
    [[maybe_unused]] auto stored = (*b)->mainSetLocalOption(optionKey_, QString::number(std::lround(width_)));
  }
}

AnimatedRotationWidget::AnimatedRotationWidget(std::function<void()> onPressed, std::function<void(bool)> onHover,
                                               QWidget* child, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)), child_(child) {
  // The child is drawn turned, from a picture of it; it takes no input itself.
  child_->setParent(this);
  child_->hide();
  setCursor(Qt::PointingHandCursor);
  new HoverTracker(this, [this](bool hovered) {
    if (onHover_) onHover_(hovered);
  });
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(200);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toDouble();
    update();
  });
}

QSize AnimatedRotationWidget::sizeHint() const { return child_->sizeHint(); }

void AnimatedRotationWidget::paintEvent(QPaintEvent*) {
  child_->resize(size());
  const QPixmap picture = child_->grab();
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  p.drawPixmap(QPointF(-width() / 2.0, -height() / 2.0), picture);
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!rect().contains(event->position().toPoint())) return;
  turns_ += 1;
  animation_->stop();
  animation_->setStartValue(angle_);
  animation_->setEndValue(turns_ * 360.0);
  animation_->start();
  if (onPressed_) onPressed_();
}

ListSearchAction TimeoutStringBuffer::input(const QString& character) {
  const QString ch = character.toLower();
  const auto now = clock_->now();
  ListSearchAction action;
  if (now - last_ > kTimeout) {
    buffer_ = ch;
    action = ListSearchAction::search;
  } else if (ch == buffer_) {
    action = ListSearchAction::next;
  } else {
    buffer_ += ch;
    action = ListSearchAction::search;
  }
  last_ = now;
  return action;
}

ListSearchActionListener::ListSearchActionListener(TimeoutStringBuffer& buffer, QWidget* child,
                                                   std::function<void(const QString&)> onNext,
                                                   std::function<void(const QString&)> onSearch, QWidget* parent)
    : QWidget(parent), buffer_(buffer), onNext_(std::move(onNext)), onSearch_(std::move(onSearch)) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(child);
  child->installEventFilter(this);
  setFocusProxy(child);
  if (child->focusPolicy() == Qt::NoFocus) child->setFocusPolicy(Qt::StrongFocus);
}

bool ListSearchActionListener::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const QString text = static_cast<QKeyEvent*>(event)->text();
  if (text.isEmpty()) return false;
  if (text.size() == 1) {
    const auto code = text[0].unicode();
    if (code <= 31 || (code >= 127 && code <= 159)) return false;
  }
  if (buffer_.input(text) == ListSearchAction::next) {
    if (onNext_) onNext_(buffer_.buffer());
  } else if (onSearch_) {
    onSearch_(buffer_.buffer());
  }
  return false;
}

namespace {

std::optional<QImage> load_resource(const QString& name) {
  const QString path = QStringLiteral(":/") + name;
  // Asking the image reader about a missing file loads every image-format
  // plug-in, which delays the main window's first frame.
  if (!QFile::exists(path)) return std::nullopt;
  QImage image;
  if (!image.load(path)) return std::nullopt;
  return image;
}

}  // namespace

Logo::Logo(AssetLoader load, QWidget* parent) : QWidget(parent), load_(load ? std::move(load) : load_resource) {}

std::optional<QImage> Logo::image() const {
  const bool dark = MyTheme::of(*this).dark;
  auto cached = cache_.find(dark);
  if (cached != cache_.end()) return cached->second;
  const QStringList names = dark ? QStringList{QStringLiteral("assets/logo_dark.png"), QStringLiteral("assets/logo.png")}
                                 : QStringList{QStringLiteral("assets/logo_light.png"), QStringLiteral("assets/logo.png")};
  std::optional<QImage> found;
  for (const auto& name : names) {
    if ((found = load_(name))) break;
  }
  cache_[dark] = found;
  return found;
}

QSize Logo::sizeHint() const {
  const auto img = image();
  if (!img) return {0, 0};
  const QSize fitted = img->isNull() ? QSize(300, 60) : img->size().scaled(300, 60, Qt::KeepAspectRatio);
  return fitted + QSize(24, 12);
}

void Logo::paintEvent(QPaintEvent*) {
  const auto img = image();
  if (!img) return;
  const QRect box = rect().adjusted(12, 12, -12, 0);
  QPainter p(this);
  // An image that does not decode leaves the box empty.
  if (img->isNull()) return;
  const QSize fitted = img->size().scaled(box.size().boundedTo(QSize(300, 60)), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), fitted);
  target.moveCenter(box.center());
  p.fillRect(target, Qt::white);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, *img);
}

std::optional<QImage> decodeDataImage(const QString& avatar) {
  const QString text = avatar.trimmed();
  if (!text.startsWith(QLatin1String("data:image/"))) return std::nullopt;
  const auto comma = text.indexOf(QLatin1Char(','));
  if (comma < 1) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(text.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  QImage image;
  if (!image.loadFromData(*decoded)) return std::nullopt;
  return image;
}

namespace {

// The image of an avatar, clipped; the fallback until (and unless) it loads.
class AvatarView : public QWidget {
 public:
  AvatarView(int size, double radius, QWidget* fallback) : size_(size), radius_(radius), fallback_(fallback) {
    setFixedSize(size, size);
    if (fallback_) {
      fallback_->setParent(this);
      fallback_->setGeometry(rect());
    }
  }
  void setImage(QImage image) {
    image_ = std::move(image);
    if (fallback_) fallback_->hide();
    update();
  }
  // The request goes with the view.
  void fetch(const QUrl& url, const AvatarFetch& how) {
    if (fallback_) fallback_->hide();
    net::Request request;
    request.url = url;
    request.publicOnly = !how.localAddresses;
    request.maxBodyBytes = how.maxBytes;
    auto* call = new net::Call(request, this);
    connect(call, &net::Call::finished, this, [this, call] {
      call->deleteLater();
      const net::Reply& reply = call->reply();
      const bool ok = reply.outcome == net::Reply::Outcome::response && reply.status >= 200 && reply.status < 300;
      QImage image;
      if (ok && image.loadFromData(reply.body)) {
        setImage(std::move(image));
      } else if (fallback_) {
        fallback_->show();
      }
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.setClipPath(clip);
    // Covering the box: the shorter side fills it.
    const QSize covered = image_.size().scaled(size_, size_, Qt::KeepAspectRatioByExpanding);
    QRect target(QPoint(0, 0), covered);
    target.moveCenter(rect().center());
    p.drawImage(target, image_);
  }

 private:
  int size_;
  double radius_;
  QWidget* fallback_;
  QImage image_;
};

}  // namespace

QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<double> borderRadius, QWidget* fallback,
                           AvatarFetch fetch) {
  const QString text = avatar.trimmed();
  auto give_fallback = [&]() -> QWidget* { return fallback; };
  if (text.isEmpty()) return give_fallback();
  const double radius = borderRadius.value_or(size / 2.0);
  if (text.startsWith(QLatin1String("data:image/"))) {
    auto image = decodeDataImage(text);
    if (!image) return give_fallback();
    auto* view = new AvatarView(size, radius, fallback);
    view->setImage(std::move(*image));
    return view;
  }
  if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return give_fallback();
    auto* view = new AvatarView(size, radius, fallback);
    view->fetch(url, fetch);
    return view;
  }
  return give_fallback();
}

ErrorBanner::ErrorBanner(WindowContext& ctx, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  auto* outer = new QVBoxLayout(this);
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

void NetworkErrorWidget::refresh() {
  tip_->setVisible(!userModel_.refreshFailed());
  error_->setText(userModel_.networkError());
}

}  // namespace ui

namespace ui {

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
  const qreal inset = stroke_ / 2.0 + 1;
  const int start = spin_->currentValue().toInt();
  p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -start * 16, 270 * 16);
}

PresetPasswordWarning::PresetPasswordWarning(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("presetPasswordWarning"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  show_state(State::waiting);
  load(QPointer<PresetPasswordWarning>(this));
}

QCoro::Task<void> PresetPasswordWarning::load(QPointer<PresetPasswordWarning> self) {
  auto b = bind(ctx_);
  if (!b) {
    show_state(State::error, b.error().to_string());
    co_return;
  }
  CorvalisImpl* impl = *b;
  const auto preset = co_await impl->isPresetPassword();
  if (!self) co_return;
  if (!preset) {
    show_state(State::error, preset.error().to_string());
    co_return;
  }
  const bool asked = impl->mainGetBuildinOption(QStringLiteral("remove-preset-password-warning")).value_or(QString()) ==
                     QLatin1String("N");
  show_state(*preset && asked ? State::warning : State::none);
}

void PresetPasswordWarning::show_state(State state, const QString& error) {
  state_ = state;
  auto* column = static_cast<QVBoxLayout*>(layout());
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

}  // namespace ui

namespace ui {

QWidget* buildPresetPasswordWarning(WindowContext& ctx) { return new PresetPasswordWarning(ctx); }

RadioRow::RadioRow(const QString& title, QVariant value, const QVariant& groupValue,
                   std::function<void(const QVariant&)> onChanged, bool dense, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("radioRow"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(dense ? 8 : 16, dense ? 0 : 4, dense ? 8 : 16, dense ? 0 : 4);
  auto* label = plainLabel(title);
  label->setWordWrap(true);
  row->addWidget(label, 1);
  radio_ = new QRadioButton;
  // Rows of one group are exclusive through their shared group value, not
  // through Qt's sibling grouping, which would also tie unrelated rows.
  radio_->setAutoExclusive(false);
  radio_->setChecked(value_ == groupValue);
  row->addWidget(radio_);
  QObject::connect(radio_, &QRadioButton::clicked, this, [this] { choose(); });
}

bool RadioRow::checked() const { return radio_->isChecked(); }

void RadioRow::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes here rather than to what holds the row.
  if (event->button() == Qt::LeftButton) return event->accept();
  QWidget::mousePressEvent(event);
}

void RadioRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) choose();
}

void RadioRow::choose() {
  // Not toggleable: a click on the chosen row leaves it chosen.
  radio_->setChecked(true);
  if (onChanged_) onChanged_(value_);
}

namespace {

void draw_asset(QPainter& p, const QString& asset, const QRectF& box) {
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x88, 0x88, 0x88);
  const qreal u = box.width() / 50.0;
  p.save();
  p.translate(box.topLeft());
  p.scale(u, u);
  QPen pen(ink, 3);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (asset == QLatin1String("assets/win.svg")) {
    // A monitor on its stand.
    p.drawRoundedRect(QRectF(6, 8, 38, 26), 3, 3);
    p.drawLine(QPointF(25, 34), QPointF(25, 41));
    p.drawLine(QPointF(16, 42), QPointF(34, 42));
  } else if (asset == QLatin1String("assets/mac.svg")) {
    // A laptop.
    p.drawRoundedRect(QRectF(10, 10, 30, 21), 2, 2);
    QPolygonF base({QPointF(5, 37), QPointF(45, 37), QPointF(41, 31), QPointF(9, 31)});
    p.drawPolygon(base);
  } else if (asset == QLatin1String("assets/linux.svg")) {
    // A terminal window with its prompt.
    p.drawRoundedRect(QRectF(6, 9, 38, 32), 3, 3);
    p.drawPolyline(QPolygonF({QPointF(13, 19), QPointF(19, 25), QPointF(13, 31)}));
    p.drawLine(QPointF(23, 32), QPointF(33, 32));
  } else if (asset == QLatin1String("assets/android.svg")) {
    // A phone.
    p.drawRoundedRect(QRectF(15, 5, 20, 40), 4, 4);
    p.setBrush(ink);
    p.drawEllipse(QPointF(25, 39), 1.5, 1.5);
  } else if (asset == QLatin1String("assets/icon.svg")) {
    // The application's mark: a screen inside an accent square.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x71, 0xFF));
    p.drawRoundedRect(QRectF(2, 2, 46, 46), 10, 10);
    QPen white(Qt::white, 3.5);
    white.setJoinStyle(Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(12, 14, 26, 17), 2, 2);
    p.drawLine(QPointF(19, 37), QPointF(31, 37));
  }
  p.restore();
}

}  // namespace

AssetImage::AssetImage(QString asset, int size, QWidget* parent) : QWidget(parent), asset_(std::move(asset)), size_(size) {
  setObjectName(QStringLiteral("assetImage"));
  setProperty("asset", asset_);
  setFixedSize(size_, size_);
}

QImage AssetImage::render() const {
  QImage image(size_, size_, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  draw_asset(p, asset_, QRectF(0, 0, size_, size_));
  return image;
}

void AssetImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  draw_asset(p, asset_, QRectF(rect()));
}

QString platformImageName(const QString& platform) {
  if (platform.isEmpty()) return {};
  if (platform == QLatin1String("Mac OS")) return QStringLiteral("mac");
  if (platform == QLatin1String("Linux")) return QStringLiteral("linux");
  if (platform == QLatin1String("Android")) return QStringLiteral("android");
  return QStringLiteral("win");
}

QWidget* getPlatformImage(const QString& platform, int size) {
  const QString name = platformImageName(platform);
  if (name.isEmpty()) {
    auto* empty = new QWidget;
    empty->setFixedSize(size, size);
    return empty;
  }
  return new AssetImage(QStringLiteral("assets/") + name + QStringLiteral(".svg"), size);
}

QWidget* loadIcon(int size) {
  if (auto png = load_resource(QStringLiteral("assets/icon.png"))) {
    auto* label = plainLabel();
    label->setObjectName(QStringLiteral("appIcon"));
    label->setFixedSize(size, size);
    label->setScaledContents(true);
    label->setPixmap(QPixmap::fromImage(*png));
    return label;
  }
  return new AssetImage(QStringLiteral("assets/icon.svg"), size);
}

std::optional<std::function<QImage(const QImage&)>> svgColor(std::optional<QColor> color) {
  if (!color) return std::nullopt;
  return [c = *color](const QImage& picture) {
    QImage tinted = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&tinted);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), c);
    return tinted;
  };
}

const QImage& iconHardDrive() {
  static const QImage image = [] {
    QImage drive(200, 200, QImage::Format_ARGB32_Premultiplied);
    drive.fill(Qt::transparent);
    QPainter p(&drive);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 60, 0, 150);
    body.setColorAt(0, QColor(0xC9, 0xCE, 0xD6));
    body.setColorAt(1, QColor(0x8A, 0x93, 0xA1));
    p.setPen(QPen(QColor(0x5F, 0x67, 0x73), 4));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(20, 60, 160, 84), 14, 14);
    p.setPen(QPen(QColor(0x5F, 0x67, 0x73), 3));
    p.drawLine(QPointF(34, 118), QPointF(166, 118));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x32, 0xBE, 0xA6));
    p.drawEllipse(QPointF(156, 131), 6, 6);
    p.setBrush(QColor(0x5F, 0x67, 0x73));
    for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(36 + i * 14, 126, 8, 10), 2, 2);
    return drive;
  }();
  return image;
}

FutureBuilderBox::FutureBuilderBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("futureBuilder"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
}

void FutureBuilderBox::setContent(QWidget* content) {
  delete content_;
  content_ = content;
  if (content_) layout()->addWidget(content_);
}

void logFutureError(const QString& error) { debug_print(error); }

QString describeFutureError(const BridgeError& error) { return error.to_string(); }

}  // namespace ui
