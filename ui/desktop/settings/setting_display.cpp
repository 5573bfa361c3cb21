// The Display tab of the settings: the defaults of new remote sessions.
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

#include "base/common.h"
#include "base/json_values.h"
#include "base/options.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "desktop/settings/setting_rows.h"
#include "desktop/settings/setting_tabs.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/window_context.h"
#include "widgets/dialog_inputs.h"
#include "widgets/setting_widgets.h"
#include "widgets/small_widgets.h"

namespace ui {

namespace {

// Turns stored option texts into cards of radio buttons, check boxes and other controls, and
// writes each choice back through the bridge. build reads the current values and creates the cards
// from top to bottom. Choices made through store are saved first and redrawn afterwards, so
// controls that depend on them appear or vanish. Writes here go to three places: the terminal
// clipboard entry to the local options, the privacy mode implementation to the main options, and
// the others to the user defaults. Two cards depend on what the bridge reports as supported and
// may be left out.
const QString kTerminalClipboard = QStringLiteral("allow-terminal-clipboard-write");

QString userDefault(WindowContext& ctx, const QString& key) {
  return mainGetUserDefaultOptionText(ctx, key);
}

// Must pick the same store as setOtherDefaultSettingOption. If the two disagreed, a box would not
// show the value just written.
QString getOtherDefaultSettingOption(WindowContext& ctx, const QString& key) {
  if (key == kTerminalClipboard) return mainGetLocalOptionText(ctx, key);
  return userDefault(ctx, key);
}

// A fixed option is read-only whatever its key. Disabled settings lock only the terminal clipboard
// entry, the one kept in the local options; the user defaults stay editable.
bool isOtherDefaultSettingReadOnly(WindowContext& ctx, const QString& key) {
  if (isOptionFixed(ctx, key)) return true;
  return key == kTerminalClipboard && settingsDisabled(ctx);
}

// Key and value are taken by copy because the coroutine may still need them after the caller's
// strings are gone.
QCoro::Task<void> setOtherDefaultSettingOption(WindowContext* ctx, QString key, QString value) {
  auto b = bind(*ctx);
  if (!b) co_return;
  if (key == kTerminalClipboard) {
    // The local option is stored only as "Y" or "N": any other text, an empty one included,
    // becomes "N".
    const QString text = value == QLatin1String("Y") ? QStringLiteral("Y") : QStringLiteral("N");
    co_await (*b)->mainSetLocalOption(key, text);
  } else {
    co_await (*b)->mainSetUserDefaultOption(key, value);
  }
}

}  // namespace

// Each pair is a label key followed by an option key, and the order here is the order of the rows.
// The option keys mix hyphens and underscores and are used for both reading and writing, so
// changing one would detach the entry from its stored value. The list is built on the first call
// and the reference stays valid afterwards.
const std::vector<std::pair<QString, QString>>& otherDefaultSettings() {
  static const std::vector<std::pair<QString, QString>> settings{
      {QStringLiteral("View Mode"), QStringLiteral("view_only")},
      {QStringLiteral("show_monitors_tip"), QStringLiteral("show_monitors_toolbar")},
      {QStringLiteral("Collapse toolbar"), QStringLiteral("collapse_toolbar")},
      {QStringLiteral("Show remote cursor"), QStringLiteral("show_remote_cursor")},
      {QStringLiteral("Follow remote cursor"), QStringLiteral("follow_remote_cursor")},
      {QStringLiteral("Follow remote window focus"), QStringLiteral("follow_remote_window")},
      {QStringLiteral("Zoom cursor"), QStringLiteral("zoom-cursor")},
      {QStringLiteral("Show quality monitor"), QStringLiteral("show_quality_monitor")},
      {QStringLiteral("Mute"), QStringLiteral("disable_audio")},
      {QStringLiteral("Enable file copy and paste"), QStringLiteral("enable-file-copy-paste")},
      {QStringLiteral("Disable clipboard"), QStringLiteral("disable_clipboard")},
      {QStringLiteral("Lock after session end"), QStringLiteral("lock_after_session_end")},
      {QStringLiteral("Privacy mode"), QStringLiteral("privacy_mode")},
      {QStringLiteral("True color (4:4:4)"), QStringLiteral("i444")},
      {QStringLiteral("Reverse mouse wheel"), QStringLiteral("reverse_mouse_wheel")},
      {QStringLiteral("swap-left-right-mouse"), QStringLiteral("swap-left-right-mouse")},
      {QStringLiteral("Show displays as individual windows"), QStringLiteral("displays_as_individual_windows")},
      {QStringLiteral("Use all my displays for the remote session"),
       QStringLiteral("use_all_my_displays_for_the_remote_session")},
      {QStringLiteral("Keep terminal sessions on disconnect"), QStringLiteral("terminal-persistent")},
      {QStringLiteral("Allow terminal apps to copy to clipboard"), kTerminalClipboard},
  };
  return settings;
}

DisplaySettingTab::DisplaySettingTab(WindowContext& ctx, QWidget* parent) : SettingTabPage(ctx, QStringLiteral("tab:Display"), parent) {
  rebuild();
}

// True when at least one supported source is something other than "Input source 2". A list holding
// just that source gives false; adding a second entry with another name gives true. No answer,
// unreadable JSON or a value that is not an array also gives false, which hides the keyboard mode
// card.
bool DisplaySettingTab::shouldShowKeyboardModeSetting(WindowContext& ctx) {
  auto b = bind(ctx);
  const QString answer = b ? (*b)->mainSupportedInputSource().value_or(QString()) : QString();
  if (answer.isEmpty()) return false;
  const auto sources = json_decode(answer);
  if (!sources) {
    debug_print(QStringLiteral("Failed to decode supported input sources: ") + sources.error());
    return false;
  }
  if (!sources->is_array()) return false;
  for (const auto& pair : *sources) {
    // The emptiness test has to come before pair[0], since indexing an empty constant JSON array
    // is undefined. Malformed entries are skipped and do not end the search.
    if (pair.is_array() && !pair.empty() && pair[0] != "Input source 2") return true;
  }
  return false;
}

// Saves a user default and then redraws. The redraw waits for the write, because build reads the
// options again and would otherwise show the old value. The tab may be destroyed during the wait,
// hence the guarded pointer.
QCoro::Task<void> DisplaySettingTab::store(QString key, QString value) {
  QPointer<DisplaySettingTab> self(this);
  auto b = bind(ctx_);
  if (!b) co_return;
  co_await (*b)->mainSetUserDefaultOption(key, value);
  if (self) self->redraw();
}

// Makes one radio button per label and value pair, all given the same stored text to compare with.
// The optional extra widget goes below the last button, for settings that belong to one of the
// choices.
QWidget* DisplaySettingTab::radioCard(const QString& title, const QString& key,
                             const std::vector<std::pair<QString, QString>>& rows, QWidget* below) {
  const QString stored = userDefault(ctx_, key);
  // Stays empty for a fixed option, so its radio buttons have no way to write.
  std::function<void(const QString&)> onChanged;
  if (!isOptionFixed(ctx_, key)) {
    onChanged = [this, key](const QString& value) { store(key, value); };
  }
  std::vector<QWidget*> children;
  for (const auto& [label, value] : rows) children.push_back(new SettingRadio(ctx_, value, stored, label, onChanged));
  if (below) children.push_back(below);
  auto* card = new SettingCard(ctx_, title, children);
  card->setObjectName(QStringLiteral("card:") + key);
  return card;
}

// The first four rows are always offered; H264 and H265 are added only when the bridge reports
// them as true. For {"h264": true, "h265": false} the card has five rows, the last being H264. An
// answer that cannot be read is logged and leaves the four fixed rows.
QWidget* DisplaySettingTab::codecCard() {
  std::vector<std::pair<QString, QString>> rows{{QStringLiteral("Auto"), QStringLiteral("auto")},
                                                {QStringLiteral("VP8"), QStringLiteral("vp8")},
                                                {QStringLiteral("VP9"), QStringLiteral("vp9")},
                                                {QStringLiteral("AV1"), QStringLiteral("av1")}};
  auto b = bind(ctx_);
  const QString answer = b ? (*b)->mainSupportedHwdecodings().value_or(QString()) : QString();
  const auto decoded = json_decode(answer);
  // Each field counts only as a bool; a field of another kind ends the reading there.
  auto fail = [](const QString& why) { debug_print(QStringLiteral("failed to parse supported hwdecodings, err=") + why); };
  if (!decoded) {
    fail(decoded.error());
  } else if (!decoded->is_object()) {
    fail(QStringLiteral("not an object"));
  } else {
    const nlohmann::json& object = *decoded;
    bool readable = true;
    for (const auto& [name, label] : {std::pair{QStringLiteral("h264"), QStringLiteral("H264")},
                                      std::pair{QStringLiteral("h265"), QStringLiteral("H265")}}) {
      if (!readable) break;
      const auto field = object.find(name.toStdString());
      // A missing field just means no row and reading goes on, so h265 is still looked up when
      // h264 is absent.
      if (field == object.end()) continue;
      if (!field->is_boolean()) {
        fail(name + QStringLiteral(" is not a bool"));
        // Rows already added stay: with h264 true and h265 given as a number, H264 is still
        // offered.
        readable = false;
        break;
      }
      if (field->get<bool>()) rows.push_back({label, name});
    }
  }
  return radioCard(QStringLiteral("Default Codec"), QStringLiteral("codec-preference"), rows);
}

QWidget* DisplaySettingTab::trackpadCard() {
  bool ok = false;
  int speed = userDefault(ctx_, QStringLiteral("trackpad-speed")).toInt(&ok);
  // toInt returns 0 on failure, so the flag is needed to tell a stored 0 from text that is no
  // number. Only the latter falls back to 100.
  if (!ok) speed = 100;
  auto holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{speed});
  WindowContext* ctx = &ctx_;
  auto* widget = new TrackpadSpeedWidget(ctx_, holder, [ctx](int value) {
    if (auto b = bind(*ctx)) {
      // Written directly and not through store, so no redraw follows and the widget in use is not
      // replaced.
      [[maybe_unused]] auto written = (*b)->mainSetUserDefaultOption(QStringLiteral("trackpad-speed"), QString::number(value));
    }
  });
  widget->setFixedWidth(360);
  return new SettingCard(ctx_, QStringLiteral("Default trackpad speed"), {widget});
}

QWidget* DisplaySettingTab::keyboardModeCard() {
  const QString key = QStringLiteral("keyboard_mode");
  QPointer<DisplaySettingTab> self(this);
  // The first two lists are matched by position: "map" is stored for the first label, "translate"
  // for the second. A new mode needs an entry in both at the same place. The last argument
  // disables the box for a fixed option.
  auto* combo = new ComboBox(
      {QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")},
      {translate(ctx_, QStringLiteral("Map mode")), translate(ctx_, QStringLiteral("Translate mode")),
       translate(ctx_, QStringLiteral("Legacy mode"))},
      userDefault(ctx_, key), [self, key](const QString& value) {
        if (self) self->store(key, value);
      },
      !isOptionFixed(ctx_, key));
  combo->setObjectName(QStringLiteral("keyboardMode"));
  auto* card = new SettingCard(ctx_, QStringLiteral("Keyboard mode"), {combo});
  card->setObjectName(QStringLiteral("card:") + key);
  return card;
}

// Returns null when there is nothing to choose, and build then adds no card. That covers a missing
// bridge, an unreadable answer and fewer than two usable implementations.
QWidget* DisplaySettingTab::privacyModeCard() {
  auto b = bind(ctx_);
  if (!b) return nullptr;
  const QString answer = (*b)->mainSupportedPrivacyModeImpls().value_or(QString());
  const auto decoded = json_decode(answer);
  if (!decoded || !decoded->is_array()) {
    debug_print(QStringLiteral("failed to parse supported privacy mode impls, err=") +
                (!decoded ? decoded.error() : QStringLiteral("not a list")));
    return nullptr;
  }
  std::vector<std::pair<QString, QString>> impls;
  for (const auto& pair : *decoded) {
    // Entries without both a key and a label are dropped before the count below. Three entries
    // with one malformed still make a card; two with one malformed do not.
    if (pair.is_array() && pair.size() >= 2) impls.push_back({json_string_or_empty(pair[0]), json_string_or_empty(pair[1])});
  }
  if (impls.size() < 2) return nullptr;
  QString current = (*b)->mainGetOptionSync(QStringLiteral("privacy-mode-impl-key")).value_or(QString());
  // With no stored choice, the default implementation is shown as the selected one. It is only
  // displayed, not written.
  if (current.isEmpty()) current = (*b)->mainDefaultPrivacyModeImpl().value_or(QString());
  QPointer<DisplaySettingTab> self(this);
  WindowContext* ctx = &ctx_;
  auto onChanged = [self, ctx](const QString& value) {
    // The inner coroutine receives its data as parameters, not captures. Parameters are copied
    // into the coroutine's frame, whereas captures live in the temporary lambda object, which is
    // gone once the call returns at the first wait.
    [](QPointer<DisplaySettingTab> self, WindowContext* ctx, QString value) -> QCoro::Task<void> {
      auto b = bind(*ctx);
      if (!b) co_return;
      const QString key = QStringLiteral("privacy-mode-impl-key");
      co_await (*b)->mainSetOption(key, value);
      if (self) self->redraw();
    }(self, ctx, value);
  };
  std::vector<QWidget*> rows;
  for (const auto& [key, label] : impls) rows.push_back(new SettingRadio(ctx_, key, current, label, onChanged));
  auto* card = new SettingCard(ctx_, QStringLiteral("Privacy mode"), rows);
  card->setObjectName(QStringLiteral("card:privacy-mode-impl-key"));
  return card;
}

QWidget* DisplaySettingTab::otherDefaultsCard() {
  std::vector<QWidget*> rows;
  QPointer<DisplaySettingTab> self(this);
  WindowContext* ctx = &ctx_;
  for (const auto& [label, key] : otherDefaultSettings()) {
    const bool readOnly = isOtherDefaultSettingReadOnly(ctx_, key);
    // The stored text decides, not the bool rules of the option's prefix.
    auto* row = new OptionCheckBox(
        ctx_, label, key,
        {.enabled = !readOnly,
         .optGetter = [ctx, key] { return getOtherDefaultSettingOption(*ctx, key) == QLatin1String("Y"); },
         .optSetter = [ctx, key](QString, bool value) -> QCoro::Task<void> {
           // Unchecking file copy and paste stores an explicit "N"; other entries pass the text of
           // defaultOptionNo. For the terminal clipboard entry the setter turns that text into "N"
           // in any case.
           const QString off =
               key == QLatin1String("enable-file-copy-paste") ? QStringLiteral("N") : defaultOptionNo(*ctx);
           const QString text = value ? QStringLiteral("Y") : off;
           QCoro::Task<void> written = setOtherDefaultSettingOption(ctx, key, text);
           // The wait is the last step, so no capture of this lambda is read after the coroutine
           // has been suspended.
           co_await std::move(written);
         },
         .update = [self](bool) {
           if (self) self->redraw();
         }});
    // A read-only entry keeps the normal label colour: only its box is disabled.
    if (readOnly) setSettingLabelEnabled(row->label(), true);
    rows.push_back(row);
  }
  return new SettingCard(ctx_, QStringLiteral("Other Default Options"), rows);
}

// Two cards carry an extra control that exists only for one value of their own option. It is
// decided here from the stored text, which is why choosing such a value has to end in a redraw.
void DisplaySettingTab::build(QVBoxLayout& column) {
  column.addWidget(radioCard(QStringLiteral("Default View Style"), QStringLiteral("view_style"),
                             {{QStringLiteral("Scale original"), QStringLiteral("original")},
                              {QStringLiteral("Scale adaptive"), QStringLiteral("adaptive")}}));

  // Stays null unless the stored scroll style is "scrolledge"; radioCard then adds nothing below
  // its buttons.
  QWidget* edge = nullptr;
  if (userDefault(ctx_, QStringLiteral("scroll_style")) == QLatin1String("scrolledge")) {
    const QString key = QStringLiteral("edge-scroll-edge-thickness");
    bool ok = false;
    double thickness = userDefault(ctx_, key).toDouble(&ok);
    // Used when the stored thickness is missing or not a number; a stored 0 is kept.
    if (!ok) thickness = 100;
    QPointer<DisplaySettingTab> self(this);
    auto* control = new EdgeThicknessControl(thickness, isOptionFixed(ctx_, key)
                                                            ? std::function<void(double)>()
                                                            : [self, key](double value) {
                                                                if (self) {
                                                                  // The control works with doubles but the option is
                                                                  // stored as a whole number: 42.6 is saved as "43".
                                                                  self->store(key, QString::number(std::lround(value)));
                                                                }
                                                              });
    control->setObjectName(QStringLiteral("edgeThickness"));
    // A fixed thickness gets both an empty callback and a disabled control, so it shows the value
    // without reacting.
    control->setEnabled(!isOptionFixed(ctx_, key));
    control->setFixedWidth(320);
    edge = control;
  }
  column.addWidget(radioCard(QStringLiteral("Default Scroll Style"), QStringLiteral("scroll_style"),
                             {{QStringLiteral("ScrollAuto"), QStringLiteral("scrollauto")},
                              {QStringLiteral("Scrollbar"), QStringLiteral("scrollbar")},
                              {QStringLiteral("ScrollEdge"), QStringLiteral("scrolledge")}},
                             edge));

  QWidget* custom = nullptr;
  // The custom quality controls are created only while "custom" is the stored choice, so the other
  // three choices show plain radio buttons.
  if (userDefault(ctx_, QStringLiteral("image_quality")) == QLatin1String("custom")) custom = customImageQualitySetting(ctx_);
  column.addWidget(radioCard(QStringLiteral("Default Image Quality"), QStringLiteral("image_quality"),
                             {{QStringLiteral("Good image quality"), QStringLiteral("best")},
                              {QStringLiteral("Balanced"), QStringLiteral("balanced")},
                              {QStringLiteral("Optimize reaction time"), QStringLiteral("low")},
                              {QStringLiteral("Custom"), QStringLiteral("custom")}},
                             custom));
  column.addWidget(codecCard());
  column.addWidget(trackpadCard());
  if (shouldShowKeyboardModeSetting(ctx_)) column.addWidget(keyboardModeCard());
  if (auto* privacy = privacyModeCard()) column.addWidget(privacy);
  column.addWidget(otherDefaultsCard());
}

}  // namespace ui
