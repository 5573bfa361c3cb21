/*
 * Shows the keyboard shortcuts as a list built from a stored JSON option, and writes the user's
 * changes back to it. An edit, a clear or a reset reads the option afresh, replaces its list of
 * bindings, stores the whole object, reloads the shortcuts and rebuilds the list. That work sits
 * in free coroutines which take the window context and a guarded page pointer, so that a change
 * can finish after the page is gone. The two toggles go through ShortcutModel instead, then
 * rebuild as well. The desktop page puts a title bar with a reset button above the body.
 */
#include "widgets/keyboard_shortcuts/keyboard_shortcuts_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/common.h"
#include "base/plain_text.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "ground/debug_print.h"
#include "ground/window_context.h"
#include "models/shortcut_model.h"
#include "models/shortcuts/shortcut_display.h"
#include "models/shortcuts/shortcut_utils.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/keyboard_shortcuts/shortcut_recording_dialog.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;
using Body = KeyboardShortcutsPageBody;

// Pixels of left margin per nesting level: rows directly in a group sit at 16, rows in a subgroup
// at 32.
constexpr int kIndent = 16;

QColor dimmed(const QWidget& w) {
  QColor c = w.palette().color(QPalette::WindowText);
  c.setAlphaF(0.55);
  return c;
}

void setTextColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

Json emptyConfig() {
  Json object = Json::object();
  object["enabled"] = false;
  object["bindings"] = Json::array();
  return object;
}

// The result is an object with both "enabled" and "bindings" present and not null, whatever was
// stored. No core, empty text, broken JSON and a non-object all give the empty configuration.
// Other members are kept, so writing the object back does not lose them.
Json readJson(WindowContext& ctx) {
  auto b = bind(ctx);
  const QString text = b ? (*b)->mainGetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption))
                               .value_or(QString())
                         : QString();
  if (text.isEmpty()) return emptyConfig();
  // The false turns off exceptions: a syntax error gives a discarded value, which the next line
  // tests.
  Json object = Json::parse(text.toStdString(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return emptyConfig();
  // operator[] appends a missing member and keeps a present (null) one in its place.
  if (!object.contains("bindings") || object["bindings"].is_null())
    object["bindings"] = Json::array();
  if (!object.contains("enabled") || object["enabled"].is_null()) object["enabled"] = false;
  return object;
}

// Callers take the "action" of each entry for a string; the conversion in setBinding would throw
// on another type.
std::vector<Json> validBindings(const Json& object) {
  auto it = object.find("bindings");
  return it == object.end() ? std::vector<Json>{} : shortcutBindingMapsFrom(*it);
}

// The page may be gone when a write completes: the option is still written,
// only the rebuild is skipped.
QCoro::Task<void> writeJson(WindowContext& ctx, QPointer<Body> page, Json object) {
  auto b = bind(ctx);
  if (!b) co_return;
  auto stored = co_await (*b)->mainSetLocalOption(QString::fromLatin1(kKeyboardShortcutsOption),
                                                  QString::fromStdString(object.dump()));
  // When the store fails, neither the reload nor the rebuild runs, so the page goes on showing
  // what it showed before.
  if (!stored) {
    debug_print(QStringLiteral("keyboard shortcuts: the option was not stored"));
    co_return;
  }
  // Both steps have to follow the store, since rebuild() reads the option again.
  reloadKeyboardShortcuts(ctx);
  if (page) page->rebuild();
}

// Removes the bindings of `actionId` and, if given, of `clearActionId`, then appends the new one.
// With bindings for A, B and C, setting A and clearing B leaves C, A. Without a new binding this
// is a plain removal.
QCoro::Task<void> setBinding(WindowContext& ctx, QPointer<Body> page, QString actionId,
                             std::optional<Json> binding, std::optional<QString> clearActionId) {
  Json object = readJson(ctx);
  const std::string id = actionId.toStdString();
  const std::string other = clearActionId ? clearActionId->toStdString() : std::string();
  Json list = Json::array();
  // The vector is a copy, so its entries can be moved out while `object` stays whole. Entries that
  // validBindings leaves out are not written back.
  for (auto& entry : validBindings(object)) {
    const std::string action = entry["action"].get<std::string>();
    if (action == id || (clearActionId && action == other)) continue;
    list.push_back(std::move(entry));
  }
  if (binding) list.push_back(std::move(*binding));
  object["bindings"] = std::move(list);
  co_await writeJson(ctx, page, std::move(object));
}

// Searches the full set of groups, not the set filtered for this platform, and falls back to the
// id itself for an unknown action.
QString labelFor(WindowContext& ctx, const QString& actionId) {
  for (const auto& e : allActionEntries(kKeyboardShortcutActionGroups())) {
    if (e.id == actionId) return translate(ctx, e.label);
  }
  return actionId;
}

// Replaces only the bindings; "enabled" and the other members stay as the user left them.
QCoro::Task<void> resetToDefaults(WindowContext& ctx, QPointer<Body> page) {
  Json object = readJson(ctx);
  auto b = bind(ctx);
  if (!b) co_return;
  const QString text = (*b)->mainGetDefaultKeyboardShortcuts().value_or(QString());
  Json defaults = Json::parse(text.toStdString(), nullptr, false);
  // Checked before anything is changed, so unreadable defaults leave the user's bindings as they
  // are.
  if (defaults.is_discarded() || !defaults.is_array()) {
    debug_print(
        QStringLiteral("keyboard shortcuts: the default bindings are not a list; nothing reset"));
    co_return;
  }
  object["bindings"] =
      filterDefaultBindingsForPlatform(defaults, ShortcutModel::currentPlatformCapabilities());
  co_await writeJson(ctx, page, std::move(object));
}

// A label that reports clicks, for the checkbox rows.
class ClickableLabel : public QLabel {
 public:
  ClickableLabel(const QString& text, std::function<void()> onClick)
      : onClick_(std::move(onClick)) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Counts as a click only if the button is let go over the label, so the user can still drag
    // away to cancel.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick_)
      onClick_();
  }

 private:
  std::function<void()> onClick_;
};

// The button has no parent yet; it gets one when the caller adds it to a row's layout.
QToolButton* glyphButton(ShortcutGlyph::Kind kind, const QString& objectName,
                         const QString& tooltip, const QColor& colour) {
  auto* button = new QToolButton;
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setIcon(ShortcutGlyph::icon(kind, 18, colour));
  button->setIconSize(QSize(18, 18));
  button->setToolTip(plainToolTip(tooltip));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// ---- The body -----------------------------------------------------------------------------------

KeyboardShortcutsPageBody::KeyboardShortcutsPageBody(WindowContext& ctx,
                                                     OverlayDialogManager& dialogs, Options options)
    : ctx_(ctx), dialogs_(&dialogs), options_(std::move(options)) {
  setObjectName(QStringLiteral("KeyboardShortcutsPageBody"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  // rebuild() finds the scroll area by this name, so the name has to be set before the first call.
  scroll->setObjectName(QStringLiteral("scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  rebuild();
}

Json KeyboardShortcutsPageBody::_readJson() const {
  return readJson(ctx_);
}

// Not a coroutine itself: it passes on the task, which holds only a guarded pointer to the page.
QCoro::Task<void> KeyboardShortcutsPageBody::_writeJson(Json object) {
  return writeJson(ctx_, QPointer<Body>(this), std::move(object));
}

QCoro::Task<void> KeyboardShortcutsPageBody::_setBinding(QString actionId,
                                                         std::optional<Json> binding,
                                                         std::optional<QString> clearActionId) {
  return setBinding(ctx_, QPointer<Body>(this), std::move(actionId), std::move(binding),
                    std::move(clearActionId));
}

// The page can be destroyed while the dialog is open. What is needed afterwards is therefore
// copied into locals before the first wait, and no member is touched after it.
QCoro::Task<void> KeyboardShortcutsPageBody::_onEdit(KeyboardShortcutActionEntry entry) {
  WindowContext& ctx = ctx_;
  QPointer<Body> self(this);
  QPointer<OverlayDialogManager> dialogs = dialogs_;
  if (!dialogs) co_return;
  const QString label = translate(ctx, entry.label);
  // Captures the context and not the page, so the dialog can still look up names once the page is
  // gone.
  ShortcutLabelLookup lookup = [&ctx](const QString& id) { return labelFor(ctx, id); };
  std::optional<RecordingResult> result;
  try {
    // The dialog gets a snapshot of the bindings; setBinding reads the option again afterwards, so
    // changes stored in the meantime are not overwritten by this copy.
    result = co_await showRecordingDialog(ctx, *dialogs, entry.id, label, lookup,
                                          validBindings(readJson(ctx)));
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("keyboard shortcuts: the recording dialog did not open: ") +
                QString::fromUtf8(e.what()));
    co_return;
  }
  if (!result) co_return;
  // If the recorded keys belonged to another action, its id arrives in conflictActionId and its
  // binding is removed in the same write, so no stored state has both.
  co_await setBinding(ctx, self, entry.id, std::move(result->binding), result->conflictActionId);
}

QCoro::Task<void> KeyboardShortcutsPageBody::_onClear(KeyboardShortcutActionEntry entry) {
  return _setBinding(entry.id, std::nullopt);
}

QString KeyboardShortcutsPageBody::_labelFor(const QString& actionId) const {
  return labelFor(ctx_, actionId);
}

// Asks first, and follows the same rule as _onEdit: after the wait only the locals are used.
QCoro::Task<void> KeyboardShortcutsPageBody::resetToDefaultsWithConfirm() {
  WindowContext& ctx = ctx_;
  QPointer<Body> self(this);
  QPointer<OverlayDialogManager> dialogs = dialogs_;
  if (!dialogs) co_return;
  auto builder = [&ctx](OverlayDialogManager::SetState, OverlayDialogManager::Close<bool> close,
                        QWidget*) -> QWidget* {
    auto* text = plainLabel(translate(ctx, QStringLiteral("shortcut-reset-confirm-tip")));
    text->setWordWrap(true);
    // The Cancel button and the dialog's cancel handler share this closure, as OK and submit share
    // the next, so both routes give the same answer.
    auto no = [close] { close(false); };
    auto yes = [close] { close(true); };
    return CustomAlertDialog::make(CustomAlertDialog::Params{
        .title = dialogTitle(ctx, QStringLiteral("Reset to defaults")),
        .content = text,
        .actions = {dialogButton(ctx, QStringLiteral("Cancel"), no, DialogButton::outlined()),
                    dialogButton(ctx, QStringLiteral("OK"), yes)},
        .onSubmit = yes,
        .onCancel = no,
    });
  };
  std::optional<bool> answer;
  try {
    answer = co_await dialogs->show<bool>(builder);
  } catch (const std::exception& e) {
    debug_print(QStringLiteral("keyboard shortcuts: the reset question did not open: ") +
                QString::fromUtf8(e.what()));
    co_return;
  }
  // The answer is optional: a dialog closed without one stops here just as a "no" does.
  if (answer != true) co_return;
  co_await resetToDefaults(ctx, self);
}

QCoro::Task<void> KeyboardShortcutsPageBody::_resetToDefaults() {
  return resetToDefaults(ctx_, QPointer<Body>(this));
}

// The guard is taken before the wait because the page may be deleted during it; the setting is
// handed to the model either way.
QCoro::Task<void> KeyboardShortcutsPageBody::_setEnabled(bool value) {
  QPointer<Body> self(this);
  co_await ShortcutModel::setEnabled(ctx_, value);
  if (self) self->rebuild();
}

QCoro::Task<void> KeyboardShortcutsPageBody::_setPassThrough(bool value) {
  QPointer<Body> self(this);
  co_await ShortcutModel::setPassThrough(ctx_, value);
  if (self) self->rebuild();
}

// Throws away the whole content and builds it anew from the stored state, keeping the scroll
// position. Every change ends here, so the rows need no updating of their own.
void KeyboardShortcutsPageBody::rebuild() {
  auto* scroll = findChild<QScrollArea*>(QStringLiteral("scroll"), Qt::FindDirectChildrenOnly);
  if (!scroll) return;
  const int position = scroll->verticalScrollBar()->value();
  // The header is used again in the new content. Left inside the old one, it would be deleted
  // along with it.
  if (options_.header) options_.header->setParent(nullptr);
  // Deletion is put off because a rebuild can start from a signal of a button or checkbox inside
  // this very content.
  if (QWidget* old = scroll->takeWidget()) old->deleteLater();

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("content"));
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(16, 12, 16, 16);
  list_->setSpacing(2);

  const bool enabled = ShortcutModel::isEnabled(ctx_);
  if (options_.header) list_->addWidget(options_.header);
  if (options_.showToggles) {
    QPointer<Body> self(this);
    list_->addWidget(_toggleRow(QStringLiteral("Enable keyboard shortcuts in remote session"),
                                enabled, [self](bool v) {
                                  if (self) {
                                    // The task starts at once and runs on after `t` is dropped;
                                    // the name only quiets the unused-result warning.
                                    [[maybe_unused]] auto t = self->_setEnabled(v);
                                  }
                                }));
    // While shortcuts are off, the pass-through row and all the groups are left out, not greyed.
    if (enabled) {
      list_->addWidget(_toggleRow(QStringLiteral("Pass-through to remote"),
                                  ShortcutModel::isPassThrough(ctx_), [self](bool v) {
                                    if (self) {
                                      [[maybe_unused]] auto t = self->_setPassThrough(v);
                                    }
                                  }));
    }
  }
  auto* description = plainLabel(translate(ctx_, QStringLiteral("shortcut-page-description")));
  description->setObjectName(QStringLiteral("description"));
  description->setWordWrap(true);
  setTextColour(description, dimmed(*this));
  list_->addWidget(description);
  list_->addSpacing(8);

  if (enabled) {
    // Read once for the whole list, so all rows are judged against the same state.
    const auto bindings = validBindings(readJson(ctx_));
    for (const auto& group : filterKeyboardShortcutActionGroupsForPlatform(
             ShortcutModel::currentPlatformCapabilities())) {
      list_->addWidget(_buildGroup(group, bindings));
    }
  }
  // Takes up the spare height, so a short list stays at the top.
  list_->addStretch(1);
  scroll->setWidget(content);
  // Has to follow setWidget, since the bar's range depends on the content. A position beyond the
  // end of a shorter list is clamped.
  scroll->verticalScrollBar()->setValue(position);
}

QWidget* KeyboardShortcutsPageBody::_buildGroup(const KeyboardShortcutActionGroup& group,
                                                const std::vector<Json>& bindings) {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("group:") + group.title);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 8, 0, 4);
  column->setSpacing(2);
  column->addWidget(_buildHeading(group.title, false, 0));
  for (const auto& child : group.children) {
    // A child is either a single action or a subgroup. Both start at level 1, and the subgroup
    // puts its own rows at level 2.
    if (const auto* entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
      column->addWidget(_buildRow(*entry, bindings, 1));
    } else {
      column->addWidget(_buildSubgroup(std::get<KeyboardShortcutActionSubgroup>(child), bindings));
    }
  }
  return block;
}

QWidget* KeyboardShortcutsPageBody::_buildSubgroup(const KeyboardShortcutActionSubgroup& group,
                                                   const std::vector<Json>& bindings) {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("subgroup:") + group.title);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 4, 0, 2);
  column->setSpacing(2);
  column->addWidget(_buildHeading(group.title, true, 1));
  for (const auto& entry : group.entries) column->addWidget(_buildRow(entry, bindings, 2));
  return block;
}

QWidget* KeyboardShortcutsPageBody::_buildHeading(const QString& title, bool subgroup, int indent) {
  auto* heading = new QWidget;
  auto* row = new QHBoxLayout(heading);
  row->setContentsMargins(indent * kIndent, subgroup ? 4 : 8, 0, 2);
  row->setSpacing(8);
  auto* label = plainLabel(translate(ctx_, title));
  label->setObjectName(QStringLiteral("heading"));
  QFont f = label->font();
  f.setPixelSize(subgroup ? 13 : 15);
  f.setWeight(subgroup ? QFont::DemiBold : QFont::Bold);
  label->setFont(f);
  if (subgroup) setTextColour(label, dimmed(*this));
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: palette(mid);"));
  row->addWidget(label);
  // The stretch of 1 lets the rule fill whatever width the title leaves.
  row->addWidget(line, 1, Qt::AlignVCenter);
  return heading;
}

QWidget* KeyboardShortcutsPageBody::_buildRow(const KeyboardShortcutActionEntry& entry,
                                              const std::vector<Json>& bindings, int indent) {
  const std::string id = entry.id.toStdString();
  // Decides whether there is something to clear. The const operator[] requires the key to exist,
  // so each entry passed in must have an "action".
  const bool bound =
      std::ranges::any_of(bindings, [&](const Json& b) { return b["action"] == id; });
  const std::optional<QString> text = ShortcutDisplay::formatFor(ctx_, entry.id, false);

  auto* label = plainLabel(translate(ctx_, entry.label));
  label->setObjectName(QStringLiteral("label"));
  // An action with no shortcut text shows a dash, dimmed further down.
  auto* binding = plainLabel(text.value_or(QStringLiteral("\u2014")));
  binding->setObjectName(QStringLiteral("binding"));
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  // Qt reports -1 as the pixel size of a font that was set in points; 13 is used then.
  mono.setPixelSize(binding->font().pixelSize() > 0 ? binding->font().pixelSize() : 13);
  binding->setFont(mono);
  if (!text) setTextColour(binding, dimmed(*this));

  const QColor iconColour = palette().color(QPalette::WindowText);
  QPointer<Body> self(this);
  auto* edit = glyphButton(ShortcutGlyph::Kind::edit, QStringLiteral("edit"),
                           options_.editTooltip.value_or(translate(ctx_, QStringLiteral("Edit"))),
                           iconColour);
  // The handler copies `entry`: the reference points into a group list that is gone once rebuild()
  // returns, long before a click.
  connect(edit, &QToolButton::clicked, this, [self, entry] {
    if (self) {
      [[maybe_unused]] auto t = self->_onEdit(entry);
    }
  });
  QToolButton* clear = nullptr;
  if (bound) {
    clear = glyphButton(ShortcutGlyph::Kind::clear, QStringLiteral("clear"),
                        translate(ctx_, QStringLiteral("Clear")), iconColour);
    connect(clear, &QToolButton::clicked, this, [self, entry] {
      if (self) {
        [[maybe_unused]] auto t = self->_onClear(entry);
      }
    });
  }

  auto* row = new QWidget;
  row->setObjectName(entry.id);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(indent * kIndent, 0, 0, 0);
  h->setSpacing(8);
  // Compact rows put name and keys side by side in a 5 to 4 split; the others stack the keys under
  // the name.
  if (options_.compact) {
    h->addWidget(label, 5);
    h->addWidget(binding, 4);
    h->addWidget(edit);
    // The Clear slot keeps its width when empty, so the Edit buttons line up.
    auto* slot = new QWidget;
    slot->setFixedWidth(40);
    auto* s = new QHBoxLayout(slot);
    s->setContentsMargins(0, 0, 0, 0);
    if (clear) s->addWidget(clear);
    h->addWidget(slot);
  } else {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label);
    texts->addWidget(binding);
    h->setContentsMargins(indent * kIndent, 6, 0, 6);
    h->addLayout(texts, 1);
    h->addWidget(edit);
    if (clear) {
      h->addWidget(clear);
    } else {
      // Holds space where Clear would be, so that Edit does not slide to the right edge.
      h->addSpacing(48);
    }
  }
  return row;
}

QWidget* KeyboardShortcutsPageBody::_toggleRow(const QString& label, bool value,
                                               std::function<void(bool)> onChanged) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("toggle:") + label);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 2, 0, 2);
  auto* box = new QCheckBox;
  box->setObjectName(QStringLiteral("checkbox"));
  // Set before the signal is connected, so showing the current state does not count as a change by
  // the user.
  box->setChecked(value);
  connect(box, &QCheckBox::toggled, row, [onChanged](bool v) { onChanged(v); });
  // A click on the text does not move the checkbox; it asks for the opposite of the value the row
  // was built with. The rebuild that follows makes a new row with the new value.
  auto* text =
      new ClickableLabel(translate(ctx_, label), [onChanged, value] { onChanged(!value); });
  text->setObjectName(QStringLiteral("label"));
  h->addWidget(box);
  h->addWidget(text, 1);
  return row;
}

// ---- The desktop page ---------------------------------------------------------------------------

DesktopKeyboardShortcutsPage::DesktopKeyboardShortcutsPage(WindowContext& ctx,
                                                           OverlayDialogManager& dialogs) {
  setObjectName(QStringLiteral("DesktopKeyboardShortcutsPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("appBar"));
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(16, 10, 12, 10);
  auto* title = plainLabel(translate(ctx, QStringLiteral("Keyboard shortcuts")));
  title->setObjectName(QStringLiteral("title"));
  QFont f = title->font();
  f.setPixelSize(19);
  title->setFont(f);
  auto* reset = new QToolButton;
  reset->setObjectName(QStringLiteral("resetToDefaults"));
  reset->setAutoRaise(true);
  reset->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  reset->setText(translate(ctx, QStringLiteral("Reset to defaults")));
  // The icon is coloured from the palette once, when the page is made.
  reset->setIcon(
      ShortcutGlyph::icon(ShortcutGlyph::Kind::restore, 18, palette().color(QPalette::Highlight)));
  reset->setIconSize(QSize(18, 18));
  reset->setCursor(Qt::PointingHandCursor);
  h->addWidget(title);
  h->addStretch(1);
  h->addWidget(reset);
  column->addWidget(bar);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: palette(mid);"));
  column->addWidget(line);

  body_ = new KeyboardShortcutsPageBody(ctx, dialogs, {.compact = true});
  // The body takes all the height left below the bar and scrolls within it.
  column->addWidget(body_, 1);
  connect(reset, &QToolButton::clicked, this, [this] {
    if (body_) {
      // The title bar goes through the question, never straight to the reset.
      [[maybe_unused]] auto t = body_->resetToDefaultsWithConfirm();
    }
  });
}

}  // namespace ui
