/*
 * Records a key combination for one shortcut action in a modal dialog and hands back the new
 * binding. Key events reach the body, which turns each fresh press into a set of modifiers, a key
 * name or a rejected label; a refresh then derives the box, the status line and the button row
 * from those three fields and the current bindings. The conflict is worked out from the bindings
 * at that moment, not stored. The buttons are made by the builder after the body, so they are
 * handed over in a second step, and saving goes back through the body to get the result.
 */
#include "widgets/keyboard_shortcuts/shortcut_recording_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "base/common.h"
#include "base/plain_text.h"
#include "ground/window_context.h"
#include "models/shortcuts/shortcut_display.h"
#include "models/shortcuts/shortcut_utils.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

const QColor kRed(0xF4, 0x43, 0x36);
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kOrange700(0xF5, 0x7C, 0x00);

// Keys that only ever add to a combination: pressing one alone is no mistake.
bool isModifierOnlyKey(int key) {
  // The answer matters just for keys without a name: those listed here leave the status line at
  // its hint, while other unnamed keys are reported as unsupported.
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
      return true;
    default:
      return false;
  }
}

// The modifier a pressed modifier key stands for. Some platforms report a
// modifier's own press without it among the held modifiers.
std::optional<QString> modifierOfKey(PhysicalKey key) {
  // Both sides of the keyboard give one name, so left and right Shift record the same combination.
  // The Meta key is stored as "primary", not under its own name.
  switch (key) {
    case hid::kMetaLeft:
    case hid::kMetaRight:
      return QStringLiteral("primary");
    case hid::kControlLeft:
    case hid::kControlRight:
      return QStringLiteral("ctrl");
    case hid::kAltLeft:
    case hid::kAltRight:
      return QStringLiteral("alt");
    case hid::kShiftLeft:
    case hid::kShiftRight:
      return QStringLiteral("shift");
    default:
      return std::nullopt;
  }
}

// Falls back to the typed text when Qt has no name for the key. The result can still be empty, for
// instance for a key that types nothing, and the caller must then supply a wording.
QString keyLabel(const QKeyEvent& event) {
  QString label = QKeySequence(event.key()).toString(QKeySequence::NativeText);
  if (label.isEmpty()) label = event.text().trimmed();
  return label;
}

// The framed box of the combination. Drawn here rather than by a style sheet,
// which would take the text colours of the labels inside.
class ComboFrame : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(Qt::NoBrush);
    // A one pixel pen is centred on its path. Moving the edges in by half a pixel puts the line on
    // whole pixels and keeps it inside the widget, where it would otherwise be cut off and
    // blurred.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

QLabel* wrappedLabel(const QString& text) {
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// ---- Glyphs -------------------------------------------------------------------------------------

ShortcutGlyph::ShortcutGlyph(Kind kind, int size, QColor color, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(size), color_(std::move(color)) {
  setFixedSize(size, size);
}

void ShortcutGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, kind_, size_, color_);
}

QIcon ShortcutGlyph::icon(Kind kind, int size, const QColor& color) {
  // Drawn at twice the size so that it stays sharp on a dense screen.
  QPixmap pixmap(size * 2, size * 2);
  // A new pixmap has undefined contents, so it is cleared before drawing; what the glyph does not
  // cover stays see-through.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  paint(p, kind, size * 2, color);
  // The painter has to let go of the pixmap before the pixmap is changed and copied into the icon.
  p.end();
  // With size 16 the pixmap has 32 by 32 pixels, and the ratio of 2 makes it count as 16 by 16
  // again in layouts.
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

// Coordinates are fractions of the side `s`, so one drawing serves the widget and the doubled
// icon: the tip of the triangle is at (8, 1.28) for 16 and at (16, 2.56) for 32. Pen and hints are
// left changed, so callers pass a painter they do not go on using.
void ShortcutGlyph::paint(QPainter& p, Kind kind, double s, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  switch (kind) {
    case Kind::warning: {
      QPainterPath triangle;
      triangle.moveTo(s * 0.5, s * 0.08);
      triangle.lineTo(s * 0.96, s * 0.9);
      triangle.lineTo(s * 0.04, s * 0.9);
      triangle.closeSubpath();
      p.fillPath(triangle, color);
      p.setPen(QPen(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.6));
      // The dot of the exclamation mark: the round cap turns a single point into a disc as wide as
      // the pen, 1.6 for a side of 16.
      p.drawPoint(QPointF(s * 0.5, s * 0.76));
      break;
    }
    case Kind::edit: {
      p.setPen(QPen(color, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath pencil;
      pencil.moveTo(s * 0.18, s * 0.82);
      pencil.lineTo(s * 0.23, s * 0.62);
      pencil.lineTo(s * 0.64, s * 0.21);
      pencil.lineTo(s * 0.79, s * 0.36);
      pencil.lineTo(s * 0.38, s * 0.77);
      pencil.closeSubpath();
      p.drawPath(pencil);
      break;
    }
    case Kind::clear: {
      p.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s * 0.26, s * 0.26), QPointF(s * 0.74, s * 0.74));
      p.drawLine(QPointF(s * 0.74, s * 0.26), QPointF(s * 0.26, s * 0.74));
      break;
    }
    case Kind::restore: {
      p.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap));
      // Qt counts in sixteenths of a degree, counterclockwise from three o'clock. The arc starts
      // at 100 degrees and runs 290 to end at 390, that is 30, which leaves a gap of 70 degrees at
      // the top right. The arrowhead below sits on the starting end.
      p.drawArc(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64), 100 * 16, 290 * 16);
      QPainterPath head;
      head.moveTo(s * 0.16, s * 0.1);
      head.lineTo(s * 0.46, s * 0.2);
      head.lineTo(s * 0.22, s * 0.4);
      head.closeSubpath();
      p.fillPath(head, color);
      break;
    }
  }
}

// ---- The dialog's body --------------------------------------------------------------------------

RecordingDialog::RecordingDialog(WindowContext& ctx, QString actionId, ShortcutLabelLookup labelFor,
                                 std::vector<nlohmann::ordered_json> currentBindings,
                                 std::function<void()> onEscape)
    : ctx_(ctx),
      actionId_(std::move(actionId)),
      labelFor_(std::move(labelFor)),
      bindings_(std::move(currentBindings)),
      onEscape_(std::move(onEscape)) {
  setObjectName(QStringLiteral("RecordingDialog"));
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(380);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(
      wrappedLabel(translate(ctx_, QStringLiteral("shortcut-recording-instruction"))));

  auto* box = new ComboFrame;
  box->setObjectName(QStringLiteral("comboBox"));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(16, 14, 16, 14);
  combo_ = plainLabel();
  combo_->setObjectName(QStringLiteral("combo"));
  combo_->setAlignment(Qt::AlignCenter);
  QFont big = combo_->font();
  big.setPixelSize(22);
  big.setBold(true);
  combo_->setFont(big);
  boxLayout->addWidget(combo_);
  column->addWidget(box);

  status_ = new QWidget;
  status_->setObjectName(QStringLiteral("status"));
  auto* row = new QHBoxLayout(status_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Both icons share one place in the row. The refresh hides the two first and then shows at most
  // one.
  statusIcon_ = new IconView(IconKind::cancel, 16, kRed);
  warningIcon_ = new ShortcutGlyph(ShortcutGlyph::Kind::warning, 16, kOrange700);
  statusText_ = plainLabel();
  statusText_->setObjectName(QStringLiteral("statusText"));
  statusText_->setWordWrap(true);
  // Room for two lines whatever the notice, so the dialog keeps its size as keys are pressed.
  statusText_->setMinimumHeight(2 * statusText_->fontMetrics().lineSpacing() + 8);
  statusText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  row->addWidget(statusIcon_, 0, Qt::AlignTop);
  row->addWidget(warningIcon_, 0, Qt::AlignTop);
  row->addWidget(statusText_, 1);
  column->addWidget(status_);
  // The buttons are still null here, so this first pass fills the texts and skips the button part.
  refresh();
}

void RecordingDialog::setButtons(DialogButton* save, DialogButton* replace,
                                 std::function<void()> onSave) {
  save_ = save;
  replace_ = replace;
  onSave_ = std::move(onSave);
  // Gives the new buttons their starting state: with nothing recorded, Save is visible without a
  // handler and Replace is hidden.
  refresh();
}

void RecordingDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
  // The dialog asks for the focus once it is laid out; the body takes it back.
  QPointer<RecordingDialog> self(this);
  // The zero timer runs once the events already waiting are handled, which places this request
  // after the dialog's own.
  QTimer::singleShot(0, this, [self] {
    if (self) self->setFocus(Qt::OtherFocusReason);
  });
}

bool RecordingDialog::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // No application shortcut fires while a combination is being recorded.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      // The base class is bypassed on purpose of recording: QWidget would use Tab and Backtab to
      // move the focus. Returning true for releases as well marks the whole keystroke as handled
      // here.
      _onKeyEvent(static_cast<const QKeyEvent&>(*event));
      return true;
    default:
      return QWidget::event(event);
  }
}

void RecordingDialog::_onKeyEvent(const QKeyEvent& event) {
  const bool down = event.type() == QEvent::KeyPress;
  // Escape is tested before anything is recorded and whatever modifiers are held, so it cancels
  // and cannot become part of a shortcut. Nothing is touched after the callback, since that closes
  // the dialog this body belongs to.
  if (down && event.key() == Qt::Key_Escape) {
    if (onEscape_) onEscape_();
    return;
  }
  // Letting go keeps what was recorded, so that Save can be pressed after.
  if (!down || event.isAutoRepeat()) return;
  const PhysicalKey physical = physicalKeyOf(event);
  // Two sources are merged: the modifiers Qt reports as held and the pressed key itself. A left
  // Shift pressed alone gives "shift" even if the event does not list it, and the set absorbs the
  // duplicate if it does.
  std::set<QString> mods;
  for (const QString& m : heldShortcutMods(event.modifiers())) mods.insert(m);
  if (auto own = modifierOfKey(physical)) mods.insert(*own);
  const std::optional<QString> name = physicalKeyName(physical);
  // Each press replaces the whole recording rather than adding to it. After a valid combination, a
  // plain key pressed without modifiers leaves an empty set, and saving is off again.
  mods_ = std::move(mods);
  key_ = name;
  rejected_.reset();
  // A key is rejected when it has no name and is no modifier by either test, the Qt key code or
  // the physical key. A rejected press therefore leaves `key_` empty, so it cannot be saved.
  if (!name && !isModifierOnlyKey(event.key()) && !modifierOfKey(physical)) {
    const QString label = keyLabel(event);
    rejected_ = label.isEmpty() ? translate(ctx_, QStringLiteral("this key")) : label;
  }
  refresh();
}

std::optional<QString> RecordingDialog::_conflictActionId() const {
  // An incomplete combination has no conflict, which keeps Save, not Replace, on show until there
  // is something to compare.
  if (!key_ || mods_.empty()) return std::nullopt;
  const std::string key = key_->toStdString();
  const std::string own = actionId_.toStdString();
  // Entries must be JSON objects whose "action" and "key", where present, are strings, because
  // value() throws on other types. The first match decides which action is named.
  for (const auto& binding : bindings_) {
    const auto action = binding.value("action", std::string());
    // The action's own binding is no conflict: recording the combination it already has is
    // allowed.
    if (action == own) continue;
    if (binding.value("key", std::string()) != key) continue;
    // Compared as sets, so order and repeats do not count: ["shift", "ctrl"] equals {"ctrl",
    // "shift"}. A binding whose "mods" is missing or no array gives an empty set, which cannot
    // equal the recorded one, known to be non-empty here.
    std::set<QString> mods;
    auto list = binding.find("mods");
    if (list != binding.end() && list->is_array()) {
      for (const auto& m : *list) {
        if (m.is_string()) mods.insert(QString::fromStdString(m.get<std::string>()));
      }
    }
    if (mods == mods_) return QString::fromStdString(action);
  }
  return std::nullopt;
}

QString RecordingDialog::_formatCombo() const {
  if (mods_.empty() && !key_)
    return translate(ctx_, QStringLiteral("shortcut-recording-press-keys-tip"));
  return formatShortcutCombo(mods_, key_);
}

std::optional<RecordingResult> RecordingDialog::_onSave() const {
  // This check also guarantees that `key_` holds a value where it is read below.
  if (!canSave()) return std::nullopt;
  // The ordered object keeps the order of insertion, so these assignments fix the order in the
  // stored text.
  nlohmann::ordered_json binding = nlohmann::ordered_json::object();
  binding["action"] = actionId_.toStdString();
  nlohmann::ordered_json mods = nlohmann::ordered_json::array();
  // The set is sorted by text; the helper supplies the order in which modifiers are saved.
  for (const QString& m : canonicalShortcutModsForSave(mods_)) mods.push_back(m.toStdString());
  binding["mods"] = std::move(mods);
  binding["key"] = key_->toStdString();
  return RecordingResult{std::move(binding), _conflictActionId()};
}

void RecordingDialog::refresh() {
  const QPalette pal = palette();
  QColor dim = pal.color(QPalette::WindowText);
  dim.setAlphaF(0.5);
  // Colours go through each label's own palette, starting from the one it has, so its other roles
  // stay as they were.
  auto colour = [](QLabel* label, const QColor& c) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
  };
  combo_->setText(_formatCombo());
  // Held modifiers without a key are drawn dimmed, as a combination that is not finished.
  colour(combo_, key_ ? pal.color(QPalette::WindowText) : dim);

  const auto conflict = _conflictActionId();
  statusIcon_->hide();
  warningIcon_->hide();
  // The order of the branches matters. A rejected key comes first, because `key_` is empty then
  // and the press would otherwise end in the neutral hint; the conflict comes before the plain
  // valid case, which would be true for it too.
  if (rejected_) {
    statusIcon_->setKind(IconKind::cancel);
    statusIcon_->show();
    statusText_->setText(translate(ctx_, QStringLiteral("shortcut-key-not-supported"))
                             .replace(QLatin1String("{}"), *rejected_));
    colour(statusText_, kRed);
  } else if (key_ && !mods_.empty() && conflict) {
    warningIcon_->show();
    const QString label = labelFor_ ? labelFor_(*conflict) : *conflict;
    statusText_->setText(translate(ctx_, QStringLiteral("shortcut-already-bound-to")) +
                         QStringLiteral(" \"") + label + QLatin1Char('"'));
    colour(statusText_, kOrange700);
  } else if (key_ && !mods_.empty()) {
    statusIcon_->setKind(IconKind::checkCircle);
    statusIcon_->show();
    statusText_->setText(translate(ctx_, QStringLiteral("Valid")));
    colour(statusText_, kGreen);
  } else if (key_) {
    statusIcon_->setKind(IconKind::cancel);
    statusIcon_->show();
    statusText_->setText(
        translate(ctx_, QStringLiteral("shortcut-must-include-modifiers"))
            .replace(QLatin1String("{}"), QStringLiteral("Cmd / Control / Option / Shift")));
    colour(statusText_, kRed);
  } else {
    statusText_->setText(translate(ctx_, QStringLiteral("shortcut-recording-press-keys-tip")));
    colour(statusText_, dim);
  }

  // Exactly one button is visible and just that one can hold the save handler. It gets an empty
  // handler while the combination is incomplete, so the handler is set anew at each refresh.
  if (save_ && replace_) {
    save_->setVisible(!conflict);
    replace_->setVisible(conflict.has_value());
    DialogButton* shown = conflict ? replace_ : save_;
    DialogButton* other = conflict ? save_ : replace_;
    other->setOnPressed({});
    shown->setOnPressed(canSave() ? onSave_ : std::function<void()>{});
  }
}

// ---- Showing it ---------------------------------------------------------------------------------

QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(
    WindowContext& ctx, OverlayDialogManager& dialogs, QString actionId, QString actionLabel,
    ShortcutLabelLookup labelFor, std::vector<nlohmann::ordered_json> currentBindings) {
  using Close = OverlayDialogManager::Close<RecordingResult>;
  // The strings, the lookup and the bindings are copied into the builder, so it does not depend on
  // this call's parameters. The context is held by reference and has to outlive the dialog.
  auto builder = [&ctx, actionId, actionLabel, labelFor, currentBindings](
                     OverlayDialogManager::SetState, Close close, QWidget*) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    auto* body = new RecordingDialog(ctx, actionId, labelFor, currentBindings, cancel);
    // The save handler is kept by buttons outside the body, so it checks that the body still
    // exists. When there is no result to give, the dialog stays open.
    QPointer<RecordingDialog> guard(body);
    auto save = [guard, close] {
      if (!guard) return;
      if (auto result = guard->_onSave()) close(std::move(*result));
    };
    auto* cancelButton =
        dialogButton(ctx, QStringLiteral("Cancel"), cancel, DialogButton::outlined());
    // Created without a handler; setButtons() below passes them on and the body decides when they
    // may act.
    auto* saveButton = dialogButton(ctx, QStringLiteral("Save"), {});
    auto* replaceButton = dialogButton(ctx, QStringLiteral("Replace"), {});
    body->setButtons(saveButton, replaceButton, save);
    auto* title = dialogTitle(ctx, QStringLiteral("Set shortcut"));
    if (auto* label = qobject_cast<QLabel*>(title)) {
      label->setText(translate(ctx, QStringLiteral("Set shortcut")) + QStringLiteral(": ") +
                     actionLabel);
    }
    // No submit handler is given: Enter goes to the body as a key to record.
    return CustomAlertDialog::make(CustomAlertDialog::Params{
        .title = title,
        .content = body,
        .actions = {cancelButton, saveButton, replaceButton},
        .onCancel = cancel,
    });
  };
  co_return co_await dialogs.show<RecordingResult>(std::move(builder));
}

}  // namespace ui
