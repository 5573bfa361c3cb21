/*
 * These widgets keep their own pointer state and report through callbacks, which may be empty and
 * are then skipped. The side panel reads its width from a local option once, changes it in memory
 * with each move of its handle, and writes it back when the drag ends; the nearest enclosing panel
 * row limits what is shown. The list-search listener passes typed text to a buffer it holds by
 * reference, so that buffer has to outlive it. Painting reads the current state, so a change to it
 * is followed by an update or a new layout.
 */
#include "widgets/small_widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"

namespace ui {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

std::optional<QColor> disabledTextColor(const QWidget& widget, bool enabled) {
  if (enabled) return std::nullopt;
  const auto& theme = MyTheme::of(widget);
  QColor colour = theme.text.color.value_or(theme.colorScheme.onSurface);
  // Scales the colour's own alpha rather than replacing it: a colour already at 0.5 ends at 0.3.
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

// Tries 20 down to 13 and takes the first size at which the whole label fits on one line.
int FixedWidthButton::labelPixelSize() const {
  // The same 20 pixels a side that paintEvent leaves around the text: 150 - 16 - 24 gives 110. The
  // two have to change together, or the measured size no longer matches the space drawn into.
  const int room = width() - 2 * 8 - 2 * 12;
  for (int size = 20; size > 12; --size) {
    QFont f = font();
    f.setPixelSize(size);
    if (QFontMetrics(f).horizontalAdvance(label_) <= room) return size;
  }
  // Returned without measuring; a label too long even at 12 is cut with an ellipsis in paintEvent.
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
  // Read before pressed_ is cleared. A release outside the button, or after the press was ended by
  // leaving it, is no tap.
  const bool tap = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  update();
  // Last, once the state is reset, so that nothing here touches the button after the callback has
  // run.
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
  // A QRect made from two points includes both. A frame 100 wide and 3 high gives y = 1 and x from
  // 0 to 100; the widget's edge clips the extra pixel.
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
  // The padding widens the area that can be grabbed, while paintEvent fills just one pixel column
  // inside it.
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
  // Global, because the callback may move the divider under the pointer, which would shift a local
  // position. Each call reports the distance since the previous move, not since the press.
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
  // The cast relies on the layout the constructor installs; the row must keep a QHBoxLayout.
  static_cast<QHBoxLayout*>(layout())->addWidget(child, stretch);
}

namespace {

// Turns pointer moves into dragBy steps and the release into endDrag, so the option is written
// once per drag and not at each move.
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

// Leaves the rest of the row at least 232 when there is room, holds the panel at 150 in a tighter
// row while the rest keeps 120, then shrinks it towards 0. A row of 500 leaves 488 after the
// handle and allows 256; a row of 300 allows 150; a row of 200 allows 68.
double ResizableSidePanel::maxWidthFor(double available) {
  const double w = available - kHandleWidth;
  if (std::isinf(w) || std::isnan(w)) return kInfinity;
  return std::max({0.0, w - 232, std::min(150.0, w - 120)});
}

// Looks through all ancestors, not just the direct parent, so the panel may sit inside other
// containers in the row.
double ResizableSidePanel::available() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* row = qobject_cast<ResizablePanelRow*>(w)) return row->contentsRect().width();
  }
  return kInfinity;
}

// Limits only what is shown: a stored 280 in a row of 500 shows as 256, and width_ stays 280, so a
// narrow row does not overwrite the user's choice.
double ResizableSidePanel::shownWidth() const { return std::min(width_, maxWidthFor(available())); }

QSize ResizableSidePanel::sizeHint() const {
  return {static_cast<int>(std::lround(shownWidth())) + kHandleWidth, child_->sizeHint().height()};
}

// Equal to the hint, so that the layout does not squeeze the panel below the width worked out
// here.
QSize ResizableSidePanel::minimumSizeHint() const { return sizeHint(); }

void ResizableSidePanel::dragBy(double dx) {
  // In a right-to-left layout the handle is on the panel's left, so a move to the left widens it.
  const double direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
  // Starts from the shown width so that the drag takes effect at once. With 280 stored and 256
  // shown, a move of -6 gives 250; counted from 280 it would give 274 and nothing would move.
  width_ = std::clamp(shownWidth() + direction * dx, kMinWidth, kMaxWidth);
  // Makes the parent layout ask for sizeHint again, which is how the new width reaches the screen.
  updateGeometry();
}

void ResizableSidePanel::endDrag() {
  // Without a bridge the new width still applies to this panel but is not stored. It is stored as
  // a whole number: 203.6 becomes "204".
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
  // The hidden child is in no layout, so it has to be given its size before its picture is taken.
  child_->resize(size());
  const QPixmap picture = child_->grab();
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The origin goes to the centre before the rotation and the picture is drawn back by half its
  // size; otherwise it would swing around the top left corner.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  p.drawPixmap(QPointF(-width() / 2.0, -height() / 2.0), picture);
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!rect().contains(event->position().toPoint())) return;
  // The end angle counts all turns so far and the start is the current angle, so a tap during a
  // turn carries on without a jump: a second tap at 180 degrees runs from 180 to 720.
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
  // The pause is measured from the previous character, not from the start of the text; exactly 1.5
  // s still continues it.
  if (now - last_ > kTimeout) {
    buffer_ = ch;
    action = ListSearchAction::search;
  } else if (ch == buffer_) {
    // The buffer stays as it is, so "a" typed again and again keeps stepping. After "ab", another
    // "b" is not equal to the buffer and makes "abb", a new search.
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
  // The keys go to the child, which has the focus, so they are watched there.
  child->installEventFilter(this);
  setFocusProxy(child);
  // A child that takes no focus would get no key presses, and the search would never start.
  if (child->focusPolicy() == Qt::NoFocus) child->setFocusPolicy(Qt::StrongFocus);
}

// Returns false on every path, so the child still handles each key itself.
bool ListSearchActionListener::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const QString text = static_cast<QKeyEvent*>(event)->text();
  if (text.isEmpty()) return false;
  if (text.size() == 1) {
    const auto code = text[0].unicode();
    // Enter, Escape, Tab, Backspace and Ctrl with a letter arrive as such codes and must not end
    // up in the search text.
    if (code <= 31 || (code >= 127 && code <= 159)) return false;
  }
  if (buffer_.input(text) == ListSearchAction::next) {
    if (onNext_) onNext_(buffer_.buffer());
  } else if (onSearch_) {
    onSearch_(buffer_.buffer());
  }
  return false;
}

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
  // Compared once, here. Choosing this row unchecks no other, so whoever handles onChanged has to
  // bring the rest of the group in line.
  radio_->setChecked(value_ == groupValue);
  row->addWidget(radio_);
  // clicked comes from the user's action and not from setChecked, so choose() does not call itself
  // again.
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
  // Also runs when the row was already chosen, so the callback has to accept the same value twice.
  if (onChanged_) onChanged_(value_);
}

}  // namespace ui
