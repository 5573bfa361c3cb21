/*
 * Builds the program's dialogs: a rounded panel whose title and content scroll together above a
 * fixed row of actions, plus the buttons and title label that go with it. The dialog filters the
 * whole application's key events and acts on those meant for itself or its descendants: Escape
 * cancels and Enter submits, until Tab hands Enter over to the focused button. It takes the focus
 * one event loop turn after it is built or rebuilt, and gives it back when it is hidden. A
 * button's enabled state follows from whether it has an action, and the countdown button builds on
 * that.
 */
#include "widgets/custom_alert_dialog.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"

namespace ui {

namespace {


// A scroll area as large as what it holds, until its container is smaller.
class FitScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // The height is worked out for the very width that is hinted, so wrapped text is counted at its
  // real number of lines.
  QSize sizeHint() const override {
    if (!widget()) return QScrollArea::sizeHint();
    const QSize hint = widget()->sizeHint();
    return {hint.width(), heightForWidth(hint.width())};
  }
  // The width cannot go below the content's own minimum, since there is no horizontal scroll bar
  // to reach what is cut off. The height may shrink to 40, and the content scrolls from there.
  QSize minimumSizeHint() const override {
    if (!widget()) return QScrollArea::minimumSizeHint();
    return {widget()->minimumSizeHint().width(), 40};
  }
  bool hasHeightForWidth() const override { return widget() != nullptr; }
  // A change inside would otherwise stay inside: the dialog is sized from this.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // setWidget already installs the area as an event filter on its widget, so these events arrive
    // without further setup.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
  // Wrapped lines grow taller as the dialog narrows.
  int heightForWidth(int width) const override {
    if (!widget()) return QScrollArea::heightForWidth(width);
    const int wanted = widget()->hasHeightForWidth() ? widget()->heightForWidth(width) : widget()->sizeHint().height();
    // Below its least height the area would scroll: wrapped labels ask for
    // their narrowest layout there.
    return std::max(wanted, widget()->minimumSizeHint().height());
  }
};

}  // namespace

// The base class is initialised before the members, so translate still reads the text before it is
// moved into key_.
DialogButton::DialogButton(WindowContext& ctx, QString text, std::function<void()> onPressed, Options options)
    : QPushButton(translate(ctx, text)), ctx_(ctx), key_(std::move(text)), options_(options) {
  setCursor(Qt::PointingHandCursor);
  // Enter acts on the focused button once Tab has taken the dialog's Enter away.
  setAutoDefault(true);
  if (options_.fontSize) {
    QFont f = font();
    f.setPixelSize(*options_.fontSize);
    setFont(f);
  }
  connect(this, &QPushButton::clicked, this, [this] {
    // A copy: the action may replace it (a reconnect button disables itself).
    if (auto action = onPressed_) action();
  });
  setOnPressed(std::move(onPressed));
}

// An empty function disables the button, so callers turn it on and off by the action they set.
void DialogButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  setEnabled(static_cast<bool>(onPressed_));
  update();
}

void DialogButton::setFill(QColor fill) {
  fill_ = fill;
  update();
}

// The text gets 32 pixels of padding, and an icon adds 24: its 18 and a gap of 6. A text 100 wide
// with an icon asks for 156, while one 20 wide asks for 52 and gets the minimum of 64.
QSize DialogButton::sizeHint() const {
  const QFontMetrics fm(font());
  int w = fm.horizontalAdvance(text()) + 32;
  if (options_.icon) w += 24;
  return {std::max(w, 64), std::max(fm.height() + 16, 36)};
}

void DialogButton::paintEvent(QPaintEvent*) {
  const ThemeData& theme = MyTheme::of(*this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Moved in by half a pixel, so that a line one pixel wide falls on whole pixels and is not cut
  // at the edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor bg;
  QColor fg;
  QColor border = Qt::transparent;
  const auto& style = options_.isOutline ? theme.outlinedButton : theme.filledButton;
  if (options_.isOutline) {
    bg = style.background.value_or(theme.cardColor);
    fg = style.foreground.value_or(theme.colorScheme.onSurface);
    if (style.borderColor) border = *style.borderColor;
    // Comes after the normal colour is chosen, because the fallback is that same colour made
    // mostly transparent.
    if (!isEnabled()) fg = style.disabledForeground.value_or(QColor(fg.red(), fg.green(), fg.blue(), 97));
  } else {
    // A fill set with setFill wins over the theme's, and the accent colour is the last resort.
    // Outlined buttons take no notice of the fill.
    bg = fill_.value_or(style.background.value_or(QColor::fromRgba(kAccent)));
    fg = style.foreground.value_or(QColor(Qt::white));
    if (!isEnabled()) {
      bg = style.disabledBackground.value_or(QColor(0, 0, 0, 31));
      fg = style.disabledForeground.value_or(QColor(0, 0, 0, 97));
    }
  }
  // Pressed is tested before hovered, as the pointer is usually over a pressed button as well. The
  // hover change is stronger in the dark theme, where a small one would hardly show.
  if (isDown()) bg = bg.darker(115);
  else if (underMouse() && isEnabled()) bg = bg.lighter(theme.dark ? 130 : 104);
  p.setPen(border.alpha() ? QPen(border, std::max(style.borderWidth, 0.5)) : Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(box, style.cornerRadius, style.cornerRadius);
  if (hasFocus() && isEnabled()) {
    p.setPen(QPen(theme.colorScheme.primary, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), style.cornerRadius, style.cornerRadius);
  }
  QRect text_rect = rect();
  const QFontMetrics fm(font());
  if (options_.icon) {
    const int tw = fm.horizontalAdvance(text());
    // Centres icon and text as one group: in a button 200 wide with a text of 100, the icon starts
    // at (200 - 100 - 24) / 2 = 38 and the text at 62.
    const int x = (width() - tw - 24) / 2;
    IconView icon(*options_.icon, 18, fg);
    p.save();
    p.translate(x, (height() - 18) / 2);
    // Empty render flags leave out the icon widget's own window background, so the button's fill
    // stays visible around the icon.
    icon.render(&p, QPoint(), QRegion(), QWidget::RenderFlags());
    p.restore();
    text_rect.setLeft(x + 24);
    text_rect.setWidth(tw + 2);
  }
  p.setPen(fg);
  p.drawText(text_rect, Qt::AlignCenter, text());
}

DialogButton* dialogButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed,
                           DialogButton::Options options) {
  return new DialogButton(ctx, text, std::move(onPressed), options);
}

// The base receives copies of the text and the action, which leaves the action to be moved into
// action_ afterwards. The label is kept without the count, because relabel() builds the shown text
// from it each second.
CountDownButton::CountDownButton(WindowContext& ctx, QString text, std::function<void()> onPressed,
                                 int timeoutSeconds, bool autoSubmit)
    : DialogButton(ctx, text, onPressed, outlined()),
      label_(translate(ctx, text)),
      action_(std::move(onPressed)),
      countdownSeconds_(timeoutSeconds),
      autoSubmit_(autoSubmit),
      timer_(uiClock(ctx).createTimer(this)) {
  relabel();
  timer_->setCallback([this] { tick(); });
  timer_->start(std::chrono::seconds(1), true);
}

bool CountDownButton::counting() const { return timer_->isActive(); }

// The zero is shown for a full second too: a timeout of 3 shows 3, 2, 1 and 0, and the fourth tick
// stops the timer and submits if asked to.
void CountDownButton::tick() {
  if (countdownSeconds_ > 0) {
    --countdownSeconds_;
    relabel();
    return;
  }
  timer_->stop();
  // The action of the moment: a reconnect button disables itself once pressed.
  if (autoSubmit_ && isEnabled() && action_) action_();
}

void CountDownButton::relabel() {
  setText(QStringLiteral("%1 (%2s)").arg(label_).arg(countdownSeconds_));
  // The size hint depends on the text, so going from "(10s)" to "(9s)" changes the room the button
  // asks for.
  updateGeometry();
}

CustomAlertDialog::CustomAlertDialog(Params params)
    : actions_(std::move(params.actions)),
      onSubmit_(std::move(params.onSubmit)),
      onCancel_(std::move(params.onCancel)) {
  setObjectName(QStringLiteral("CustomAlertDialog"));
  // The dialog itself must accept focus, as rebuild() gives it to the dialog and not to a child.
  setFocusPolicy(Qt::StrongFocus);
  // The toolkit's smallest dialog width.
  setMinimumWidth(280);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(30);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor(0, 0, 0, 70));
  setGraphicsEffect(shadow);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Everything inside shows the dialog's own rounded background.
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Read from the member, because params.actions has already been moved from.
  const bool hasActions = !actions_.empty();
  if (params.title) {
    auto* holder = new QWidget;
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(params.titlePadding.value_or(QMargins(24, 24, 24, 0)));
    l->addWidget(params.title);
    column->addWidget(holder);
  }
  auto* content_holder = new QWidget;
  auto* cl = new QVBoxLayout(content_holder);
  // The bottom margin is smaller when the action row follows, which brings 20 of its own below the
  // buttons.
  cl->setContentsMargins(24, 24, 24, hasActions ? 20 : 24);
  if (params.content) {
    params.content->setMaximumWidth(params.contentMaxWidth);
    cl->addWidget(params.content);
  }
  column->addWidget(content_holder);

  auto* scroll = new FitScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(body);
  // setWidget fills it, which would square off the rounded corners.
  body->setAutoFillBackground(false);
  // Title and content sit inside the scroll area and the actions below it, so the buttons stay in
  // view when a small window makes the content scroll.
  outer->addWidget(scroll, 1);

  if (hasActions) {
    auto* row = new QWidget;
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(24, 0, 24, 20);
    rl->setSpacing(0);
    rl->addStretch(1);
    for (QWidget* action : actions_) {
      // The space comes before each action, the first included; together with the stretch it keeps
      // the buttons at the right edge, 24 apart.
      rl->addSpacing(24);
      rl->addWidget(action);
    }
    outer->addWidget(row);
  }
  // Keys go to the focused child first, which could use them up before the dialog saw them, so the
  // filter sits on the application. Qt removes it when the dialog is destroyed.
  qApp->installEventFilter(this);
  rebuild();
}

CustomAlertDialog::~CustomAlertDialog() = default;

CustomAlertDialog* CustomAlertDialog::make(Params params) {
  return new CustomAlertDialog(std::move(params));
}

CustomAlertDialog* CustomAlertDialog::make(QWidget* content, std::vector<QWidget*> actions,
                                           std::function<void()> onSubmit, std::function<void()> onCancel,
                                           QWidget* title) {
  return make({.title = title,
               .content = content,
               .actions = std::move(actions),
               .onSubmit = std::move(onSubmit),
               .onCancel = std::move(onCancel)});
}

void CustomAlertDialog::rebuild() {
  // Enter submits again after a rebuild, even if Tab was pressed before.
  tabMark_ = false;
  // The dialog is created without a parent, so its window and the widget focused there are looked
  // up once the caller has had time to place it. The call is dropped if the dialog is destroyed
  // first.
  QTimer::singleShot(0, this, [this] {
    // A dialog dismissed before this turn came takes nothing.
    if (!isVisibleTo(window())) return;
    QWidget* focused = QApplication::focusWidget();
    // A field inside the dialog that already has the focus keeps it.
    if (focused == this || isAncestorOf(focused)) return;
    // What the window had focused gets it back when the dialog goes; an
    // inactive window still knows its focused widget.
    if (QWidget* held = window()->focusWidget(); held && held != this && !isAncestorOf(held)) returnFocus_ = held;
    setFocus(Qt::OtherFocusReason);
  });
}

void CustomAlertDialog::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hidden with its window, the dialog is still open; hidden on its own (or
  // with its barrier), it is going. The toolkit would otherwise clear the
  // window's focus, or pass it to whatever follows in the tab order.
  if (isVisibleTo(window()) || !returnFocus_) return;
  QWidget* held = window()->focusWidget();
  const bool ours = held == this || isAncestorOf(held);
  // Emptied before the focus moves, so that one remembered widget is used for one return at most.
  QPointer<QWidget> back = std::exchange(returnFocus_, nullptr);
  // The focus goes back only if the dialog still holds it; a widget the user has since chosen
  // keeps it. A target that is hidden, disabled or in another window is passed over.
  if (ours && back->window() == window() && back->isVisible() && back->isEnabled()) back->setFocus(Qt::OtherFocusReason);
}

bool CustomAlertDialog::mine(QObject* receiver) const {
  // The application filter also sees events for objects that are not widgets, such as native
  // windows; the cast gives null for those and they pass on.
  auto* w = qobject_cast<QWidget*>(receiver);
  return w && (w == this || isAncestorOf(w));
}

// Returns true when the key is used up. The press runs the action and the release is merely
// swallowed, so the widget below does not get half of a key stroke. No member is touched after a
// callback, which may close the dialog.
bool CustomAlertDialog::handleKey(QKeyEvent& key) {
  const bool down = key.type() == QEvent::KeyPress;
  switch (key.key()) {
    case Qt::Key_Escape:
      if (!onCancel_) return false;
      if (down) onCancel_();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // After Tab the user is moving between controls, so Enter is let through to the focused
      // button instead of submitting the dialog.
      if (tabMark_ || !onSubmit_) return false;
      if (down) onSubmit_();
      return true;
    case Qt::Key_Tab:
      // Only noted, not used up: the key must still reach Qt to move the focus.
      if (down) tabMark_ = true;
      return false;
    default:
      return false;
  }
}

bool CustomAlertDialog::eventFilter(QObject* watched, QEvent* event) {
  // Called for events all over the application, so the cheap test on the type comes first and
  // everything else passes untouched.
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  if (!mine(watched)) return false;
  return handleKey(static_cast<QKeyEvent&>(*event));
}

void CustomAlertDialog::paintEvent(QPaintEvent*) {
  const ThemeData& theme = MyTheme::of(*this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(theme.dialog.borderColor, 1));
  p.setBrush(theme.dialog.background);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme.dialog.cornerRadius, theme.dialog.cornerRadius);
}

QWidget* dialogTitle(WindowContext& ctx, const QString& title) {
  auto* label = plainLabel(translate(ctx, title));
  label->setObjectName(QStringLiteral("dialogTitle"));
  QFont f = label->font();
  f.setPixelSize(21);
  label->setFont(f);
  // A long title wraps and grows in height instead of widening the dialog; FitScrollArea allows
  // for this through heightForWidth.
  label->setWordWrap(true);
  return label;
}

}  // namespace ui
