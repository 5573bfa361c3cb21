/*
 * Builds the settings rows from plain Qt widgets and sends a tap on an option or radio row to the
 * same handler as its button. An option row reads its value when built; each change then goes
 * through onChanged, which writes, waits for the write, reads the option again and shows the
 * result. Radio rows only report their value, so their owner must build them again with the new
 * group value. Label colours go through setSettingLabelEnabled, whose event filter reapplies them
 * on palette changes. A locked tab starts with _lock, whose button runs unlockSettings and ends in
 * the caller's unlock callback.
 */
#include "desktop/settings/setting_rows.h"

#include <QEvent>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "widgets/dialog/security_dialogs.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

QLabel* sized_label(const QString& text, int pixelSize) {
  auto* label = plainLabel(text);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  return label;
}

}  // namespace

namespace {

// An enabled label takes the page's text colour; a disabled one its theme's dimmed colour. Both
// follow a switch of the theme: a colour copied in once stayed that of the theme the row was
// built in (black on the dark theme's cards).
void colourSettingLabel(QLabel& label) {
  // Starting from an empty palette leaves every other role inherited, and setting it without a
  // WindowText entry also removes a dimmed colour from an earlier call.
  QPalette p;
  if (auto dimmed = disabledTextColor(label, label.property("settingEnabled").toBool())) {
    p.setColor(QPalette::WindowText, *dimmed);
  }
  label.setPalette(p);
}

// Recolours its label whenever the label's palette changes. It keeps no enabled flag, since
// colourSettingLabel reads that from the label's property.
class SettingLabelColour : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // setPalette itself sends a PaletteChange to the label, so without the flag the filter would
    // call itself again and again.
    if (event->type() == QEvent::PaletteChange && !colouring_) {
      colouring_ = true;
      colourSettingLabel(*static_cast<QLabel*>(watched));
      colouring_ = false;
    }
    // Returning false lets the label handle the event too, which it needs for its own repaint.
    return false;
  }

 private:
  bool colouring_ = false;
};

}  // namespace

void setSettingLabelEnabled(QLabel& label, bool enabled) {
  // Stored before anything is coloured, because colourSettingLabel reads the property back both
  // here and on later palette changes.
  label.setProperty("settingEnabled", enabled);
  if (!label.findChild<SettingLabelColour*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The label is the filter's parent, so the filter is deleted with it.
    label.installEventFilter(new SettingLabelColour(&label));
  }
  colourSettingLabel(label);
}

SettingCard::SettingCard(WindowContext& ctx, const QString& title, const std::vector<QWidget*>& children, QWidget* parent)
    : QWidget(parent) {
  // Named after the untranslated title, so the name stays the same in every language.
  setObjectName(QStringLiteral("card:") + title);
  setFixedWidth(kSettingCardWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 14);
  column->setSpacing(4);
  title_ = sized_label(translate(ctx, title), 20);
  title_->setObjectName(QStringLiteral("cardTitle"));
  column->addWidget(title_);
  for (QWidget* child : children) {
    // Null entries are skipped, so a caller may pass an optional row as null. Adding a child to
    // the layout makes the card its parent and owner.
    if (child) column->addWidget(child);
  }
}

void SettingCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The colour is looked up at each paint, so a repaint after a theme switch picks up the new one.
  p.setBrush(MyTheme::of(*this).cardColor);
  p.drawRoundedRect(QRectF(rect()), 10, 10);
}

OptionCheckBox::OptionCheckBox(WindowContext& ctx, const QString& label, QString key, Options options,
                                 QWidget* parent)
    : QWidget(parent), ctx_(ctx), key_(std::move(key)), options_(std::move(options)) {
  setObjectName(QStringLiteral("option:") + key_);
  // fixed_ and enabled_ must both be set before the first call of changeable(), which combines
  // them.
  fixed_ = isOptionFixed(ctx_, key_);
  // A fake value freezes the row even when the caller asked for it to be enabled.
  enabled_ = options_.enabled && !options_.fakeValue.has_value();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(6);
  box_ = new QCheckBox;
  box_->setObjectName(QStringLiteral("checkbox"));
  box_->setEnabled(changeable());
  label_ = plainLabel(translate(ctx_, label));
  label_->setObjectName(QStringLiteral("label"));
  label_->setWordWrap(true);
  row->addWidget(box_);
  if (options_.trailing) {
    row->addWidget(label_);
    row->addWidget(options_.trailing);
    row->addStretch(1);
  } else {
    row->addWidget(label_, 1);
  }
  // A fixed option alone keeps the normal label colour.
  setSettingLabelEnabled(*label_, enabled_);
  // A fake value is shown as given; only a stored value is negated. With reverse, a stored true
  // shows an empty box, while a fake true still shows a tick.
  show(options_.fakeValue ? *options_.fakeValue : (options_.reverse ? !read() : read()));
  connect(box_, &QCheckBox::clicked, this, [this](bool checked) { onChanged(checked); });
  setCursor(changeable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Gives the stored value without negation; callers apply reverse themselves. A getter in the
// options takes precedence over isServer.
bool OptionCheckBox::read() const {
  if (options_.optGetter) return options_.optGetter();
  return options_.isServer ? mainGetBoolOptionSync(ctx_, key_) : mainGetLocalBoolOptionSync(ctx_, key_);
}

void OptionCheckBox::show(bool value) {
  // value_ holds what is shown, after any negation, so a tap can simply ask for its opposite.
  value_ = value;
  const QSignalBlocker block(box_);
  box_->setChecked(value);
}

void OptionCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  // A press that is released outside the row is dropped, as with an ordinary button.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (changeable()) onChanged(!value_);
}

// `state` is the state as shown, so it is negated back before writing. With reverse, ticking the
// box gives state true, writes false, reads back false, shows a tick again and passes false to
// update.
QCoro::Task<void> OptionCheckBox::onChanged(std::optional<bool> state) {
  if (!state) co_return;
  if (!changeable()) {
    show(value_);
    co_return;
  }
  // The row may be deleted while the write is pending, so all that is needed until then is copied
  // first. The copy of the options also keeps the setter's closure alive, whose captures a
  // suspended setter still uses.
  QPointer<OptionCheckBox> self(this);
  WindowContext* ctx = &ctx_;
  const QString key = key_;
  const Options options = options_;
  const bool value = options.reverse ? !*state : *state;
  // Until the store answers, the box keeps what it showed.
  show(value_);
  // Each write is made into a named task first: the compiler must not keep
  // argument temporaries alive across the suspension.
  if (options.optSetter) {
    QCoro::Task<void> written = options.optSetter(key, value);
    co_await std::move(written);
  } else if (options.isServer) {
    QCoro::Task<bool> written = mainSetBoolOption(*ctx, key, value);
    co_await std::move(written);
  } else {
    QCoro::Task<bool> written = mainSetLocalBoolOption(*ctx, key, value);
    co_await std::move(written);
  }
  if (!self) co_return;
  // Reading again instead of trusting `value` makes a refused or cancelled change fall back to the
  // stored state.
  const bool stored = self->read();
  self->show(options.reverse ? !stored : stored);
  // Comes last and runs from the local copy, as the callback may rebuild the page this row is on.
  if (options.update) options.update(stored);
}

SettingRadio::SettingRadio(WindowContext& ctx, QString value, const QString& groupValue, const QString& label,
               std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("radio:") + value_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 1, 0, 1);
  row->setSpacing(6);
  radio_ = new QRadioButton;
  radio_->setObjectName(QStringLiteral("radio"));
  // Each row is its own group: the selection comes from the group value.
  radio_->setAutoExclusive(false);
  radio_->setChecked(value_ == groupValue);
  radio_->setEnabled(static_cast<bool>(onChanged_));
  label_ = sized_label(translate(ctx, label), 15);
  label_->setObjectName(QStringLiteral("label"));
  row->addWidget(radio_);
  row->addWidget(label_, 1);
  setSettingLabelEnabled(*label_, static_cast<bool>(onChanged_));
  connect(radio_, &QRadioButton::clicked, this, [this] {
    // Qt has already toggled the button when clicked arrives. Flipping it back keeps the old
    // selection visible until the owner accepts the value and rebuilds the group.
    const QSignalBlocker block(radio_);
    radio_->setChecked(!radio_->isChecked());
    choose();
  });
}

void SettingRadio::choose() {
  // Reports the value even if it is the selected one; the receiver must cope with a repeated
  // choice.
  if (onChanged_) onChanged_(value_);
}

void SettingRadio::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) choose();
}

// The button is returned without a parent, so the caller has to put it into a layout or otherwise
// own it.
QPushButton* SettingButton(WindowContext& ctx, const QString& label, std::function<void()> action, bool enabled,
                     const QString& styleSheet, const QString& tip) {
  auto* button = new QPushButton(translate(ctx, label));
  button->setObjectName(QStringLiteral("button:") + label);
  button->setEnabled(enabled);
  if (!styleSheet.isEmpty()) button->setStyleSheet(styleSheet);
  if (!tip.isEmpty()) button->setToolTip(translate(ctx, tip));
  // Maximum stops a layout from stretching the button beyond the width its text needs.
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

SubLabeledWidget::SubLabeledWidget(WindowContext& ctx, const QString& label, QWidget* child, bool enabled,
                                     QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSettingSubRowIndent, 0, 0, 0);
  row->setSpacing(0);
  label_ = plainLabel(translate(ctx, label) + QStringLiteral(": "));
  label_->setObjectName(QStringLiteral("subLabel"));
  row->addWidget(label_);
  row->addSpacing(5);
  row->addWidget(child);
  row->addStretch(1);
  // `enabled` only colours the label; the caller must enable or disable `child` itself.
  setSettingLabelEnabled(*label_, enabled);
}

QCoro::Task<void> unlockSettings(WindowContext& ctx, QPointer<OverlayDialogManager> dialogs,
                                 std::function<void()> unlock) {
  auto b = bind(ctx);
  // Without a bridge the PIN counts as unset, and the request goes on to the administrator check.
  const QString pin = b ? (*b)->mainGetUnlockPin().value_or(QString()) : QString();
  if (!pin.isEmpty() && !isUnlockPinDisabled(ctx)) {
    // If the dialogs are gone, the request ends here with the tab still locked; it does not go on
    // to the administrator check.
    if (dialogs) checkUnlockPinDialog(*dialogs, pin, std::move(unlock));
    co_return;
  }
  const bool granted = co_await callMainCheckSuperUserPermission(ctx);
  if (granted && unlock) unlock();
}

QWidget* _lock(WindowContext& ctx, OverlayDialogManager& dialogs, bool locked, const QString& label,
               std::function<void()> unlock) {
  if (!locked) {
    // An empty widget of size 0 by 0 instead of null, so the caller can add the result to its
    // layout in either case.
    auto* none = new QWidget;
    none->setObjectName(QStringLiteral("lockNone"));
    none->setFixedSize(0, 0);
    return none;
  }
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("lockCard"));
  card->setFixedWidth(kSettingCardWidth);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 10, 16, 10);
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("unlock"));
  auto* inner = new QHBoxLayout(button);
  inner->setContentsMargins(10, 4, 10, 4);
  inner->addStretch(1);
  inner->addWidget(new IconView(IconKind::adminShield, 18));
  auto* text = plainLabel(translate(ctx, label));
  // Lets clicks on the text through to the button beneath it.
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  inner->addWidget(text);
  inner->addStretch(1);
  // A push button takes its size hint from its own text, which is empty here, not from the inner
  // row.
  button->setMinimumHeight(36);
  row->addWidget(button);
  // The dialogs may be deleted before the click; `ctx` is held by plain reference and must outlive
  // the card.
  QPointer<OverlayDialogManager> guarded(&dialogs);
  QObject::connect(button, &QPushButton::clicked, button,
                   [&ctx, guarded, unlock = std::move(unlock)] { unlockSettings(ctx, guarded, unlock); });
  return card;
}

InfoTooltipIcon::InfoTooltipIcon(WindowContext& ctx, const QString& tip, QWidget* parent)
    : QLabel(parent), ctx_(ctx) {
  setTextFormat(Qt::PlainText);
  setObjectName(QStringLiteral("infoTooltip"));
  setToolTip(translate(ctx, tip));
  setToolTipDuration(6000);
  setContentsMargins(4, 0, 4, 0);
  // The width is the 16 pixel icon plus the 4 pixel margins at each side: 4 + 16 + 4 = 24.
  setFixedSize(24, 16);
  const auto& theme = MyTheme::of(ctx);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  IconView icon(IconKind::info, 16, theme.hintColor);
  icon.resize(16, 16);
  // Rendering with DrawChildren alone leaves out the window background, so the pixmap stays
  // transparent around the icon.
  icon.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
  setPixmap(pixmap);
}

void InfoTooltipIcon::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  uiClock(ctx_).singleShot(this, std::chrono::milliseconds(250), [this] {
    // Anchored at the middle of the top edge: with a width of 24 that is x = 12, y = 0 in the
    // icon's own coordinates.
    QToolTip::showText(mapToGlobal(QPoint(width() / 2, 0)), toolTip(), this, {}, 6000);
  });
}

}  // namespace ui
