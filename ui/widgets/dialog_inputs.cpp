/*
 * Supplies the input widgets that dialog forms are built from. The text belongs to a controller
 * passed in by the caller and held by reference, so it must outlive the widget. The basic field
 * mirrors it both ways: typing passes through the formatters into the controller, and a controller
 * change is written back to the line edit if the two differ. The password and code fields wrap
 * that basic field, and the two validating fields plug a callback into the code field to set an
 * error or report a complete code. The combo box stands apart and maps a chosen label back to its
 * key.
 */
#include "widgets/dialog_inputs.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"

namespace ui {

// Tests one UTF-16 unit at a time, so the pattern has to describe a single character. With [0-9],
// "12a3" comes out as "123".
InputFormatter allowCharacters(QRegularExpression pattern) {
  return [pattern = std::move(pattern)](const QString& text) {
    QString kept;
    for (const QChar ch : text) {
      if (pattern.match(QString(ch)).hasMatch()) kept += ch;
    }
    return kept;
  };
}

IconButton::IconButton(IconKind kind, int size, QWidget* parent) : QWidget(parent) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(4, 0, 4, 0);
  icon_ = new IconView(kind, size);
  // The icon covers most of the button; without this it would be the target of the mouse events.
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->addWidget(icon_);
  setCursor(Qt::PointingHandCursor);
}

void IconButton::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the pressed widget even when the pointer has left it, so dragging off
  // before letting go cancels the click.
  if (rect().contains(event->position().toPoint())) emit clicked();
}

namespace {

// The filled, rounded box around a field, drawn with the theme's text-field look.
class FieldBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The border depends on where the focus is, which does not repaint this box by itself; the
  // field's event filter asks for that.
  void paintEvent(QPaintEvent*) override {
    const ThemeData& theme = MyTheme::of(*this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = isAncestorOf(QApplication::focusWidget());
    p.setPen(focused ? QPen(theme.colorScheme.primary, 1.5) : Qt::NoPen);
    p.setBrush(theme.textField.fill);
    // The inset of 1 leaves room for the outer half of the 1.5 wide pen, 0.75, which would
    // otherwise be clipped at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), theme.textField.cornerRadius, theme.textField.cornerRadius);
  }
};

QLabel* small_label(const QString& text, int pixelSize) {
  auto* label = plainLabel(text);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  return label;
}

}  // namespace

// Stacks label, box, helper text and counter in that order. The error line is appended on demand
// and so ends up last. The options are moved into the member first, and the body reads them from
// there.
DialogTextField::DialogTextField(const QString& label, TextEditingController& controller,
                                 std::optional<QString> errorText, Options options, QWidget* parent)
    : QWidget(parent), controller_(controller), options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  if (!label.isEmpty()) {
    auto* l = small_label(label, 12);
    l->setObjectName(QStringLiteral("fieldLabel"));
    l->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(l);
  }
  box_ = new FieldBox;
  auto* row = new QHBoxLayout(box_);
  row->setContentsMargins(10, 2, 6, 2);
  row->setSpacing(6);
  if (options_.prefixIcon) row->addWidget(new IconView(*options_.prefixIcon, 18));
  field_ = new QLineEdit;
  field_->setFrame(false);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  field_->setMinimumHeight(30);
  QPalette pal = field_->palette();
  // Lets the fill painted by the surrounding box show through the line edit.
  pal.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(pal);
  field_->setPlaceholderText(options_.hintText);
  field_->setEchoMode(options_.obscureText ? QLineEdit::Password : QLineEdit::Normal);
  if (options_.maxLength) field_->setMaxLength(*options_.maxLength);
  field_->setText(controller_.text());
  // What a person reads above the field names it for assistive tools too.
  field_->setAccessibleName(label.isEmpty() ? options_.hintText : label);
  // The focus events go to the line edit, but it is the box that has to be redrawn for them.
  field_->installEventFilter(this);
  row->addWidget(field_, 1);
  column->addWidget(box_);
  // Called once the line edit is in the row, so the suffix lands to its right.
  setSuffix(options_.suffixIcon);

  if (!options_.helperText.isEmpty()) {
    auto* helper = small_label(options_.helperText, 12);
    helper->setObjectName(QStringLiteral("helperText"));
    helper->setWordWrap(true);
    helper->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(helper);
  }
  if (options_.maxLength) {
    counter_ = small_label(QString(), 12);
    counter_->setAlignment(Qt::AlignRight);
    column->addWidget(counter_);
  }
  setErrorText(std::move(errorText));

  // This signal comes from user edits only, so the setText below does not start it again.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    QString kept = typed;
    // Formatters run in order, each on the result of the one before.
    for (const auto& format : options_.inputFormatters) kept = format(kept);
    if (kept != typed) {
      // setText moves the cursor to the end, so its place is worked out beforehand, less the
      // characters dropped. Typing "a" after "12" gives cursor 3, minus one dropped character, so
      // 2.
      const int cursor = field_->cursorPosition() - static_cast<int>(typed.size() - kept.size());
      field_->setText(kept);
      field_->setCursorPosition(std::max(0, cursor));
    }
    // The text goes first, because the cursor position refers to the filtered text.
    controller_.setText(kept);
    controller_.setCursorPosition(field_->cursorPosition());
  });
  // Passes on moves made without an edit, such as arrow keys or a mouse click.
  connect(field_, &QLineEdit::cursorPositionChanged, this,
          [this](int, int now) { controller_.setCursorPosition(now); });
  connect(&controller_, &TextEditingController::changed, this, [this] { fromController(); });
  // Fills the counter for the starting text, which was set before the controller was connected.
  fromController();
}

// Writes only on a difference. That ends the round trip after typing and keeps the cursor, which
// setText would send to the end.
void DialogTextField::fromController() {
  if (field_->text() != controller_.text()) field_->setText(controller_.text());
  // The counter exists only when a maximum length was given, so reading the option here is valid.
  if (counter_) counter_->setText(QStringLiteral("%1/%2").arg(field_->text().size()).arg(*options_.maxLength));
}

// Empty only while no error line exists; an error with empty text still counts as one.
std::optional<QString> DialogTextField::errorText() const {
  if (!errorLine_) return std::nullopt;
  return errorLine_->text();
}

// Creates the line for the first error and reuses it for later ones. Passing no value removes it,
// and the pointer is cleared at once so that a following error builds a new line while the old one
// awaits deletion.
void DialogTextField::setErrorText(std::optional<QString> errorText) {
  if (!errorText) {
    if (errorLine_) errorLine_->deleteLater();
    errorLine_ = nullptr;
    return;
  }
  if (!errorLine_) {
    errorLine_ = small_label(*errorText, 12);
    errorLine_->setObjectName(QStringLiteral("errorLine"));
    errorLine_->setWordWrap(true);
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    static_cast<QVBoxLayout*>(layout())->addWidget(errorLine_);
    // The colour comes from the theme, and a line created after the field was shown would
    // otherwise wait for the next palette change.
    recolour();
  }
  errorLine_->setText(*errorText);
}

void DialogTextField::setObscureText(bool obscure) {
  options_.obscureText = obscure;
  field_->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

// Takes over the widget: adding it to the layout makes it a child of the box, and the previous
// suffix is deleted. The deletion is deferred, so a suffix may be replaced from its own click
// handler.
void DialogTextField::setSuffix(QWidget* suffix) {
  if (suffix_ == suffix) return;
  if (suffix_) suffix_->deleteLater();
  suffix_ = suffix;
  if (suffix_) static_cast<QHBoxLayout*>(box_->layout())->addWidget(suffix_);
}

QSize DialogTextField::sizeHint() const {
  // Wide enough for a code or a password with room to spare, as dialogs show them.
  return QWidget::sizeHint().expandedTo(QSize(320, 0));
}

void DialogTextField::recolour() {
  if (!errorLine_) return;
  QPalette pal = errorLine_->palette();
  pal.setColor(QPalette::WindowText, MyTheme::of(*this).colorScheme.error);
  errorLine_->setPalette(pal);
}

void DialogTextField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Recolouring changes the palette of the child label only, so it does not bring this event back
  // here.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

void DialogTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  recolour();
  if (focusedOnce_) return;
  // Set even when the focus is left to another field, so showing the field again later never moves
  // the focus.
  focusedOnce_ = true;
  // Of the fields of one form, shown in their order, the first keeps the focus: without this
  // the last one shown (a password's "Confirmation") took it.
  if (anotherFieldOfTheFormHasFocus()) return;
  field_->setFocus(Qt::OtherFocusReason);
}

// Walks up from the parent and judges by the first ancestor holding at least two fields; a lone
// field finds none and answers false. Focus inside this field itself does not count as another's.
bool DialogTextField::anotherFieldOfTheFormHasFocus() const {
  QWidget* focused = QApplication::focusWidget();
  if (!focused || isAncestorOf(focused)) return false;
  // The form: the nearest enclosing widget that holds more than one field, looked for inside
  // the scroll view or window that shows this field.
  for (QWidget* scope = parentWidget(); scope && !scope->isWindow(); scope = scope->parentWidget()) {
    // The search is recursive and includes this field, hence the test for more than one.
    const auto fields = scope->findChildren<DialogTextField*>();
    if (fields.size() > 1) {
      return std::any_of(fields.begin(), fields.end(),
                         [&](const DialogTextField* f) { return f != this && f->isAncestorOf(focused); });
    }
    // The direct child of a scroll area is its viewport. It has just been searched, and going
    // further up would bring in fields outside the scrolled form.
    if (qobject_cast<QAbstractScrollArea*>(scope->parentWidget())) break;
  }
  return false;
}

bool DialogTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) box_->update();
  // Returning false lets the line edit handle its focus event as usual.
  return false;
}

// Wraps one obscured field whose suffix is the reveal button. The button is created first because
// the options carry it into the field, which then owns it.
PasswordWidget::PasswordWidget(WindowContext& ctx, TextEditingController& controller, bool autoFocus,
                               std::optional<QString> hintText, std::optional<QString> errorText,
                               std::optional<QString> labelText, QWidget* parent)
    : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  revealButton_ = new IconButton(IconKind::visibilityOff, 20);
  revealButton_->setObjectName(QStringLiteral("revealButton"));
  DialogTextFieldOptions options;
  options.hintText = translate(ctx, hintText.value_or(QStringLiteral("Enter your password")));
  options.obscureText = true;
  options.prefixIcon = IconKind::lockOutline;
  options.suffixIcon = revealButton_;
  field_ = new DialogTextField(translate(ctx, labelText.value_or(QStringLiteral("Password"))), controller,
                               std::move(errorText), std::move(options));
  l->addWidget(field_);
  connect(revealButton_, &IconButton::clicked, this, [this] {
    reveal_ = !reveal_;
    // Obscuring is the opposite of revealing, and the icon shows the present state rather than
    // what a click would do.
    field_->setObscureText(!reveal_);
    revealButton_->icon().setKind(reveal_ ? IconKind::visibility : IconKind::visibilityOff);
  });
  if (autoFocus) {
    // The widget is not on screen yet during construction, so the focus is requested 50 ms later.
    // Without autoFocus the field can still take it when first shown.
    focusTimer_ = uiClock(ctx).createTimer(this);
    focusTimer_->setCallback([this] { field_->field().setFocus(Qt::OtherFocusReason); });
    focusTimer_->start(std::chrono::milliseconds(50), false);
  }
}

PasswordWidget::~PasswordWidget() {
  // The callback reaches into the field, so it must not fire once destruction has begun. The timer
  // exists only if autoFocus was asked for.
  if (focusTimer_) focusTimer_->stop();
  field_->field().clearFocus();
}

// Adds change reporting and two sources of error to the basic field. The inner field connects to
// the controller first, so its text is already up to date when the callback here runs.
DialogVerificationCodeField::DialogVerificationCodeField(WindowContext& ctx, TextEditingController& controller,
                                                         const QString& label, const QString& helperText,
                                                         std::optional<QString> errorText, OnChanged onChanged,
                                                         KeyboardType keyboardType,
                                                         std::vector<InputFormatter> inputFormatters, QWidget* parent)
    : QWidget(parent), controller_(controller), callerError_(std::move(errorText)), onChanged_(std::move(onChanged)) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  DialogTextFieldOptions options;
  options.helperText = helperText;
  options.keyboardType = keyboardType;
  options.inputFormatters = std::move(inputFormatters);
  field_ = new DialogTextField(label, controller, std::nullopt, std::move(options));
  l->addWidget(field_);
  redraw();
  focusTimer_ = uiClock(ctx).createTimer(this);
  focusTimer_->setCallback([this] { field_->field().setFocus(Qt::OtherFocusReason); });
  focusTimer_->start(std::chrono::milliseconds(50), false);
  connect(&controller_, &TextEditingController::changed, this, [this] {
    const QString trimmed = controller_.text().trimmed();
    // Changes that leave the trimmed text alone are dropped: going from "12" to "12 " does not
    // call back.
    if (trimmed == lastText_) return;
    // The callback may write into the error holder but has to call the redraw function for the
    // change to appear.
    if (onChanged_) onChanged_([this] { redraw(); }, error_);
    lastText_ = trimmed;
  });
}

DialogVerificationCodeField::~DialogVerificationCodeField() {
  // Stopped before the field is destroyed, since the callback uses it.
  focusTimer_->stop();
  field_->field().clearFocus();
}

void DialogVerificationCodeField::setErrorText(std::optional<QString> errorText) {
  callerError_ = std::move(errorText);
  redraw();
}

// The caller's error wins over the one set during validation, which stays hidden until the
// caller's is cleared with an empty optional.
void DialogVerificationCodeField::redraw() { field_->setErrorText(callerError_ ? callerError_ : error_.value); }

Dialog2FaField::Dialog2FaField(WindowContext& ctx, TextEditingController& controller, std::function<void()> onChanged,
                               std::optional<QString> title, std::optional<QString> errorText,
                               std::function<void()> readyCallback, QWidget* parent)
    : ValidationField(controller, parent), errorMessage_(translate(ctx, QStringLiteral("2FA code must be 6 digits."))) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  // The caller's change handler runs before validation. The two callbacks are moved into the
  // lambda and live as long as the code field.
  auto changed = [this, onChanged = std::move(onChanged), readyCallback = std::move(readyCallback)](
                     const std::function<void()>& redraw, DialogVerificationCodeField::ErrorHolder& error) {
    if (onChanged) onChanged();
    const QString now = text();
    // The formatter already strips typed letters, so the digit test matters for text put into the
    // controller by code. "1234567" fails on length; an empty text passes both tests.
    if (now.size() > 6 || !isAllDigits(now)) {
      error.value = errorMessage_;
      redraw();
      return;
    }
    if (isReady()) {
      if (readyCallback) readyCallback();
      return;
    }
    // An incomplete code is no error in itself; a message left from earlier is taken away, and
    // nothing is redrawn if there was none.
    if (error.value) {
      error.value.reset();
      redraw();
    }
  };
  field_ = new DialogVerificationCodeField(ctx, controller, title.value_or(translate(ctx, QStringLiteral("2FA code"))),
                                           QString(), std::move(errorText), std::move(changed), KeyboardType::number,
                                           {allowCharacters(QRegularExpression(QStringLiteral("[0-9]")))});
  l->addWidget(field_);
}

bool Dialog2FaField::isAllDigits(const QString& text) {
  // Accepts ASCII 0 to 9 only, not the digits of other scripts, and is true for an empty text.
  return std::ranges::all_of(text, [](QChar ch) { return ch.unicode() >= 48 && ch.unicode() <= 57; });
}

DialogEmailCodeField::DialogEmailCodeField(WindowContext& ctx, TextEditingController& controller,
                                           std::optional<QString> errorText, std::function<void()> onChanged,
                                           std::function<void()> readyCallback, QWidget* parent)
    : ValidationField(controller, parent),
      errorMessage_(translate(ctx, QStringLiteral("Email verification code must be 6 characters."))) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  // Judges by length alone, since letters are allowed here: 5 characters are merely unfinished, 6
  // call the ready callback and 7 show the error.
  auto changed = [this, onChanged = std::move(onChanged), readyCallback = std::move(readyCallback)](
                     const std::function<void()>& redraw, DialogVerificationCodeField::ErrorHolder& error) {
    if (onChanged) onChanged();
    const auto length = text().size();
    if (length > 6) {
      error.value = errorMessage_;
      redraw();
    } else if (length == 6) {
      if (readyCallback) readyCallback();
    } else if (error.value) {
      error.value.reset();
      redraw();
    }
  };
  field_ = new DialogVerificationCodeField(ctx, controller, translate(ctx, QStringLiteral("Verification code")),
                                           translate(ctx, QStringLiteral("verification_tip")), std::move(errorText),
                                           std::move(changed), KeyboardType::visiblePassword, {});
  l->addWidget(field_);
}

// Keys and values are parallel lists, matched by index. The change callback receives keys, while
// the user sees values.
ComboBox::ComboBox(QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(const QString&)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), values_(std::move(values)), onChanged_(std::move(onChanged)),
      enabled_(enabled) {
  // An unknown key gives -1, which is raised to 0 and so shows the first entry.
  const int start = std::max(0, static_cast<int>(keys_.indexOf(initialKey)));
  shown_ = values_.value(start);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(6, 2, 6, 2);
  combo_ = new QComboBox;
  combo_->setFrame(false);
  // The box around it is this widget's own border.
  combo_->addItems(values_);
  // With no entry at that index nothing is selected; the shown label is then empty.
  combo_->setCurrentIndex(start < values_.size() ? start : -1);
  // Sizes the box by a minimum of four characters rather than by its longest label, which could
  // stretch the dialog.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(4);
  combo_->setEnabled(enabled_);
  l->addWidget(combo_, 1);
  // This signal is sent for a user's choice only, so setting the index in code does not report a
  // change.
  connect(combo_, &QComboBox::activated, this, [this](int index) { choose(index); });
}

// Compares by label, so picking the shown entry again stays silent. With keys a, b and values X,
// Y, choosing index 1 while X is shown reports b.
void ComboBox::choose(int index) {
  if (!enabled_ || index < 0 || index >= values_.size()) return;
  const QString label = values_[index];
  if (label == shown_) return;
  shown_ = label;
  // Finds the first entry with this label, so equal labels all report the key of the first one.
  const auto at = values_.indexOf(label);
  if (onChanged_ && at >= 0 && at < keys_.size()) onChanged_(keys_[at]);
}

// The style sheet holds a fixed colour, so it has to be rebuilt whenever the theme changes as well
// as when the widget is shown.
void ComboBox::restyle() {
  const auto& theme = MyTheme::of(*this);
  const QColor text = enabled_ ? theme.text.color.value_or(theme.colorScheme.onSurface)
                               : disabledTextColor(*this, false).value_or(QColor(0xCC, 0xCC, 0xCC));
  // The box around it is this widget's own border.
  combo_->setStyleSheet(
      QStringLiteral("QComboBox { border: none; background: transparent; padding: 4px 2px; color: rgba(%1, %2, %3, %4); }")
          .arg(text.red())
          .arg(text.green())
          .arg(text.blue())
          .arg(text.alpha()));
}

void ComboBox::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  restyle();
}

void ComboBox::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The style sheet is set on the inner combo box, so this widget gets no palette change from it
  // and does not loop.
  if (event->type() == QEvent::PaletteChange) restyle();
}

void ComboBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor border = enabled_ ? MyTheme::color(*this).comboBorder : QColor(0xCC, 0xCC, 0xCC);
  p.setPen(QPen(border, 1));
  p.setBrush(Qt::NoBrush);
  // Moving in by half a pixel centres the 1 wide pen inside the outermost pixels, which keeps the
  // border sharp and unclipped.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace ui
