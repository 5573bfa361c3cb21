// The General tab of the settings.
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/json_values.h"
#include "base/options.h"
#include "base/plain_text.h"
#include "base/theme.h"
#include "base/ui_clock.h"
#include "bridge/corvalis_impl.h"
#include "bridge/platform_ffi.h"
#include "desktop/settings/setting_rows.h"
#include "desktop/settings/setting_tabs.h"
#include "engine/plugins/desktop_plugins.h"
#include "ground/debug_print.h"
#include "ground/json_read.h"
#include "ground/stop_service_state.h"
#include "ground/window_context.h"
#include "models/global_ffi.h"
#include "models/model.h"
#include "models/shortcut_model.h"
#include "models/user_model.h"
#include "shell/open_connection.h"
#include "widgets/audio_input.h"
#include "widgets/dialog_inputs.h"
#include "widgets/keyboard_shortcuts/keyboard_shortcuts_page.h"
#include "widgets/login.h"
#include "widgets/msg_box.h"
#include "widgets/overlay_dialog.h"

namespace ui {

namespace {

// Shows what `fill` makes once its answer is in; nothing before.
QWidget* laterBox(const QString& name) {
  auto* box = new QWidget;
  box->setObjectName(name);
  // fillBox reaches the content through box->layout(), so the box needs its layout from the start,
  // even while it is empty. The zero margins let an unfilled box add no padding of its own to the
  // card or tab that holds it.
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  return box;
}
// Adds to the box and doesn't replace, so a box is meant to be filled once. A redraw creates a new
// box and asks again. Null content leaves the box empty.
void fillBox(QWidget* box, QWidget* content) {
  if (content) box->layout()->addWidget(content);
}

}  // namespace

// ---- Tab pages ------------------------------------------------------------------------------------

SettingTabPage::SettingTabPage(WindowContext& ctx, const QString& name, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  // The constructor only sets up the scroll area and doesn't call rebuild(). While a base
  // constructor runs, a virtual call can't reach the derived build(), so the derived tabs call
  // rebuild() at the end of their own constructors, once their fields are set.
  setObjectName(name);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  column->addWidget(scroll_);
}

// Rebuilds on the next turn of the event loop and merges requests: three calls in one handler give
// one rebuild. The delay matters because callers are often signal handlers of widgets inside the
// content, and rebuild() deletes those widgets. With the tab as the timer's context object, a tab
// destroyed in the meantime is not rebuilt.
void SettingTabPage::redraw() {
  if (redraw_pending_) return;
  redraw_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before rebuild(), so a redraw() requested while the cards are being built schedules
    // another pass and isn't lost.
    redraw_pending_ = false;
    rebuild();
  });
}

void SettingTabPage::rebuild() {
  // Read before the content is swapped, because the new content starts from the top. Line order
  // matters here: the value is put back only after setWidget(), and the scroll bar clamps it to
  // the range it has at that moment.
  const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("content"));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(12, 8, 12, 12);
  column->setSpacing(10);
  build(*column);
  column->addStretch(1);
  // The old cards go with the old content.
  scroll_->setWidget(content_);
  if (scroll_->verticalScrollBar()) scroll_->verticalScrollBar()->setValue(scrolled);
  // Both steps come last, so a listener of rebuilt() finds content() already pointing at the new
  // widgets and installed in the scroll area. The toolbar option in otherCard() relies on this to
  // find its new row.
  ++build_count_;
  emit rebuilt();
}

PlaceholderSettingTab::PlaceholderSettingTab(WindowContext& ctx, const QString& title, QWidget* parent)
    : SettingTabPage(ctx, QStringLiteral("tab:") + title, parent), title_(title) {
  rebuild();
}

void PlaceholderSettingTab::build(QVBoxLayout& column) { column.addWidget(new SettingCard(ctx_, title_, {})); }

// ---- Count-down button ------------------------------------------------------------------------------

SettingCountDownButton::SettingCountDownButton(WindowContext& ctx, const QString& label, int seconds, std::function<void()> action,
                                   QWidget* parent)
    : QPushButton(translate(ctx, label), parent),
      label_(translate(ctx, label)),
      seconds_(seconds),
      left_(seconds),
      action_(std::move(action)),
      timer_(uiClock(ctx).createTimer(this)) {
  // The name is made from the untranslated label, so it stays the same in every language, while
  // label_ keeps the translated text that tick() puts back.
  setObjectName(QStringLiteral("countDown:") + label);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  timer_->setCallback([this] { tick(); });
  // A click runs the action first and then locks the button for the countdown. An empty action is
  // skipped, but the countdown still runs. The button is disabled as well as guarded by counting_,
  // so a click that still gets through during the countdown doesn't run the action twice.
  connect(this, &QPushButton::clicked, this, [this] {
    if (counting_) return;
    if (action_) action_();
    counting_ = true;
    left_ = seconds_;
    setEnabled(false);
    setText(QString::number(left_) + QStringLiteral(" s"));
    timer_->start(std::chrono::seconds(1), true);
  });
}

// Runs once a second. With seconds_ = 5 the button shows "5 s" on the click, the next five ticks
// show 4, 3, 2, 1 and 0, and the sixth finds left_ at 0 and restores the label. The button is
// therefore locked for about seconds_ + 1 seconds.
void SettingCountDownButton::tick() {
  if (left_ > 0) {
    --left_;
    setText(QString::number(left_) + QStringLiteral(" s"));
    return;
  }
  counting_ = false;
  timer_->stop();
  setEnabled(true);
  setText(label_);
}

// ---- General -------------------------------------------------------------------------------------

GeneralSettingTab::GeneralSettingTab(WindowContext& ctx, QWidget* parent) : SettingTabPage(ctx, QStringLiteral("tab:General"), parent) {
  // The home page keeps the stopped flag in step; without one the tab reads the option once.
  auto* registration = ctx.lookup<StopServiceRegistration>();
  // stopped_ is a plain pointer that refers either to the registered state or to own_stopped_,
  // which this tab owns. The rest of the tab reads stopped_ without caring which of the two it is.
  stopped_ = registration ? registration->state : nullptr;
  if (!stopped_) {
    own_stopped_ = std::make_unique<StopServiceState>();
    own_stopped_->set(mainGetBoolOptionSync(ctx, QStringLiteral("stop-service")));
    stopped_ = own_stopped_.get();
  }
  // Connected after the option has been read into own_stopped_, so that first set() causes no
  // redraw. The tab is then built directly by rebuild(), since its content should exist as soon as
  // the constructor returns.
  connect(stopped_, &StopServiceState::changed, this, [this] { redraw(); });
  rebuild();
}

// Runs on each rebuild and creates all cards anew, so options are read again here and no card
// keeps state between rebuilds. What must survive a rebuild, such as service_button_enabled_, is a
// field of the tab. The order of the calls is the order on screen.
void GeneralSettingTab::build(QVBoxLayout& column) {
  const bool incomingOnly = isIncomingOnly(ctx_);
  const bool outgoingOnly = isOutgoingOnly(ctx_);
  if (!outgoingOnly) column.addWidget(serviceCard());
  column.addWidget(themeCard());
  column.addWidget(languageCard());
  column.addWidget(hwcodecCard());
  if (!outgoingOnly) column.addWidget(audioInputCard());
  column.addWidget(recordingCard());
  column.addWidget(waylandCard());
  column.addWidget(otherCard());
  if (!incomingOnly) column.addWidget(shortcutsCard());
}

QWidget* GeneralSettingTab::serviceCard() {
  const bool stopped = stopped_ && stopped_->value();
  // The option hides the card only while the service runs. A stopped service still gets its Start
  // button, as there would otherwise be no way to start it from this tab. The card is replaced by
  // an empty box because build() adds the result without a null check.
  if (buildinOptionYes(ctx_, QStringLiteral("hide-stop-service")) && !stopped) return laterBox(QStringLiteral("serviceNone"));
  QPointer<GeneralSettingTab> self(this);
  auto* button = SettingButton(
      ctx_, stopped ? QStringLiteral("Start") : QStringLiteral("Stop"),
      [self, stopped, ctx = &ctx_] {
        if (!self) return;
        // The button itself is replaced by the redraw, so its disabled state is kept in the tab
        // and handed to the next button through the last argument of SettingButton.
        self->service_button_enabled_ = false;
        self->redraw();
        // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters
        // are copied into the coroutine frame, whereas captures live in the lambda object, which
        // is gone at the end of this statement while the coroutine may still be suspended. The
        // other inline coroutines here follow the same pattern; keep it when adding values.
        [](QPointer<GeneralSettingTab> self, WindowContext* ctx, bool stopped) -> QCoro::Task<void> {
          // The flag passed is the state seen when the button was built: true, with the label
          // Start, asks for a start, and false asks for a stop.
          co_await start_service(*ctx, stopped);
          if (!self) co_return;
          // The button stays disabled for one more second after the call returns, then a second
          // redraw enables it. Both the wait and the timer may outlast the tab, so self is checked
          // after each.
          uiClock(*ctx).singleShot(self, std::chrono::seconds(1), [self] {
            if (!self) return;
            self->service_button_enabled_ = true;
            self->redraw();
          });
        }(self, ctx, stopped);
      },
      service_button_enabled_);
  button->setObjectName(QStringLiteral("serviceButton"));
  return new SettingCard(ctx_, QStringLiteral("Service"), {button});
}

QWidget* GeneralSettingTab::themeCard() {
  const QString current = MyTheme::modeName(MyTheme::getThemeModePreference(ctx_));
  const bool fixed = isOptionFixed(ctx_, QStringLiteral("theme"));
  QPointer<GeneralSettingTab> self(this);
  WindowContext* ctx = &ctx_;
  // Left empty when the theme option is fixed, so none of the radios gets a handler that could
  // change the mode.
  std::function<void(const QString&)> onChanged;
  if (!fixed) {
    onChanged = [self, ctx](const QString& value) {
      [](QPointer<GeneralSettingTab> self, WindowContext* ctx, ThemeMode mode) -> QCoro::Task<void> {
        // The redraw waits for the change to finish, so that themeCard() reads the new preference
        // and marks the matching radio.
        co_await MyTheme::changeDarkMode(*ctx, mode);
        if (self) self->redraw();
      }(self, ctx, MyTheme::modeFromText(value));
    };
  }
  std::vector<QWidget*> rows;
  for (const auto& [label, value] : std::vector<std::pair<QString, QString>>{
           {QStringLiteral("Light"), QStringLiteral("light")},
           {QStringLiteral("Dark"), QStringLiteral("dark")},
           {QStringLiteral("Follow System"), QStringLiteral("system")}}) {
    rows.push_back(new SettingRadio(ctx_, value, current, label, onChanged));
  }
  return new SettingCard(ctx_, QStringLiteral("Theme"), rows);
}

QWidget* GeneralSettingTab::languageCard() {
  // The box is returned at once and takes its place between the other cards, while the coroutine
  // below fills it when the list of languages arrives.
  auto* box = laterBox(QStringLiteral("languageCard"));
  auto b = bind(ctx_);
  if (!b) return box;
  [](QPointer<QWidget> box, QPointer<GeneralSettingTab> self, WindowContext* ctx, CorvalisImpl* impl) -> QCoro::Task<void> {
    const auto answer = co_await impl->mainGetLangs();
    // A redraw during the wait deletes this box along with the old content, and the newer box has
    // its own request. Both pointers are therefore checked after the await and before any use.
    if (!box || !self || !answer) co_return;
    const auto decoded = json_decode(*answer);
    // An answer that can't be decoded or isn't an array becomes an empty list, so the combo box
    // then offers just the default entry.
    const nlohmann::json langs = decoded && decoded->is_array() ? *decoded : nlohmann::json::array();
    const QString defaultKey = isCustomClient(*ctx) ? QStringLiteral("default") : QString();
    QStringList keys{defaultKey};
    QStringList values{translate(*ctx, QStringLiteral("Default"))};
    // keys and values must stay the same length, as an index in one belongs to the same index in
    // the other. Entries that are not pairs are skipped whole: [["de","Deutsch"],["fr"]] adds "de"
    // with "Deutsch" and nothing for "fr".
    for (const auto& entry : langs) {
      if (!entry.is_array() || entry.size() < 2) continue;
      keys << json_string_or_empty(entry[0]);
      values << json_string_or_empty(entry[1]);
    }
    const QString stored = mainGetLocalOptionText(*ctx, QStringLiteral("lang"));
    // A stored language that is not in the list falls back to the default entry for display. The
    // stored option isn't changed by this.
    const QString initial = keys.contains(stored) ? stored : defaultKey;
    auto* combo = new ComboBox(
        keys, values, initial,
        [ctx](const QString& key) {
          [](WindowContext* ctx, QString key) -> QCoro::Task<void> {
            auto b = bind(*ctx);
            if (!b) co_return;
            CorvalisImpl* impl = *b;
            const QString langKey = QStringLiteral("lang");
            // The option is written before the windows reload, so a window that reads it while
            // reloading gets the new language. The chain holds no pointer to the tab and therefore
            // runs to its end even if the reload destroys it.
            co_await impl->mainSetLocalOption(langKey, key);
            co_await reloadAllWindows(*ctx);
            co_await impl->mainChangeLanguage(key);
          }(ctx, key);
        },
        !isOptionFixed(*ctx, QStringLiteral("lang")));
    combo->setObjectName(QStringLiteral("language"));
    fillBox(box, new SettingCard(*ctx, QStringLiteral("Language"), {combo}));
  }(box, this, &ctx_, *b);
  return box;
}

QWidget* GeneralSettingTab::hwcodecCard() {
  auto b = bind(ctx_);
  // Either kind of support is enough for the card, and a query that fails counts as no support.
  // The second query is made only when the first says no.
  if (!b || !((*b)->mainHasHwcodec().value_or(false) || (*b)->mainHasVram().value_or(false))) {
    return laterBox(QStringLiteral("hwcodecNone"));
  }
  WindowContext* ctx = &ctx_;
  auto* row = new OptionCheckBox(ctx_, QStringLiteral("Enable hardware codec"), QStringLiteral("enable-hwcodec"),
                                  {.update = [ctx](bool on) {
                                    // The check is started only when the option is switched on.
                                    // Its result is dropped, as nothing on this card depends on
                                    // it.
                                    if (!on) return;
                                    if (auto b = bind(*ctx)) [[maybe_unused]] auto checked = (*b)->mainCheckHwcodec();
                                  }});
  return new SettingCard(ctx_, QStringLiteral("Hardware Codec"), {row});
}

QWidget* GeneralSettingTab::audioInputCard() {
  QPointer<GeneralSettingTab> self(this);
  WindowContext* ctx = &ctx_;
  // AudioInput supplies the devices and calls this builder with them, so the card is made by the
  // callback and not here. The device names serve as both keys and labels of the combo box, which
  // means that the text shown is also the value given to the setter.
  auto* input = new AudioInput(
      ctx_,
      [self, ctx](const QStringList& devices, const QString& current, AudioInput::Setter setter) -> QWidget* {
        auto* combo = new ComboBox(devices, devices, current, [self, setter](const QString& device) {
          setter(device);
          if (self) self->redraw();
        });
        combo->setObjectName(QStringLiteral("audioInput"));
        return new SettingCard(*ctx, QStringLiteral("Audio Input Device"), {combo});
      },
      false, false);
  input->setObjectName(QStringLiteral("audioInputCard"));
  return input;
}

QWidget* GeneralSettingTab::recordingCard() {
  auto b = bind(ctx_);
  const QString dir = b ? (*b)->mainVideoSaveDirectory().value_or(QString()) : QString();
  // Decides two things below: whether the path is shown as a link and whether the folder chooser
  // starts in it. An empty path is ruled out first, and a path to a plain file doesn't count.
  const bool exists = !dir.isEmpty() && QFileInfo(dir).isDir();
  std::vector<QWidget*> rows;
  if (!isOutgoingOnly(ctx_)) {
    rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Automatically record incoming sessions"),
                                       QStringLiteral("allow-auto-record-incoming")));
  }
  // The incoming and outgoing rows depend on opposite build kinds, and the outgoing one is stored
  // as a local option through isServer = false. The directory row below is added in either case.
  if (!isIncomingOnly(ctx_)) {
    rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Automatically record outgoing sessions"),
                                       QStringLiteral("allow-auto-record-outgoing"), {.isServer = false}));
  }
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("directoryRow"));
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(0, 2, 0, 2);
  h->addWidget(plainLabel(translate(ctx_, QStringLiteral("Directory")) + QStringLiteral(":")));
  auto* path = plainLabel();
  path->setObjectName(QStringLiteral("directory"));
  path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  if (exists) {
    path->setTextFormat(Qt::RichText);
    path->setText(linkHtml(QUrl::fromLocalFile(dir).toString(QUrl::FullyEncoded), dir));
    WindowContext* ctx = &ctx_;
    // QLabel doesn't open links by itself unless told to, so the click is passed to the launcher
    // plugin. A missing plugin or a failed launch only leaves a debug message.
    connect(path, &QLabel::linkActivated, path, [ctx](const QString& link) {
      auto* launcher = ctx->engine.plugin<engine::UrlLauncherPlugin>();
      if (!launcher || !launcher->launch(QUrl(link))) debug_print(QStringLiteral("Failed to open the directory"));
    });
  } else {
    path->setText(dir);
  }
  path->setWordWrap(true);
  h->addWidget(path, 1);
  QPointer<GeneralSettingTab> self(this);
  WindowContext* ctx = &ctx_;
  auto* change = SettingButton(
      ctx_, QStringLiteral("Change"),
      [self, ctx, dir, exists] {
        auto* chooser = ctx->engine.plugin<engine::FileChooserPlugin>();
        if (!chooser) return;
        // dir and exists are the values from the last build, which are current because a
        // successful change redraws the tab. An empty result means that nothing was chosen, and
        // the stored directory is then left alone.
        const QString chosen = chooser->open_directory(QString(), exists ? dir : QString());
        if (chosen.isEmpty()) return;
        [](QPointer<GeneralSettingTab> self, WindowContext* ctx, QString chosen) -> QCoro::Task<void> {
          auto b = bind(*ctx);
          if (!b) co_return;
          const QString key = QStringLiteral("video-save-directory");
          co_await (*b)->mainSetLocalOption(key, chosen);
          if (self) self->redraw();
        }(self, ctx, chosen);
      },
      !isOptionFixed(ctx_, QStringLiteral("video-save-directory")));
  h->addWidget(change);
  rows.push_back(line);
  return new SettingCard(ctx_, QStringLiteral("Recording"), rows);
}

QWidget* GeneralSettingTab::waylandCard() {
  auto* box = laterBox(QStringLiteral("waylandCard"));
  auto b = bind(ctx_);
  if (!b) return box;
  // The core keeps the selection under "wayland-restore-token".
  [](QPointer<QWidget> box, QPointer<GeneralSettingTab> self, WindowContext* ctx, CorvalisImpl* impl) -> QCoro::Task<void> {
    const QString get = QStringLiteral("get");
    const auto answer = co_await impl->mainHandleWaylandScreencastRestoreToken(get);
    // Without a stored selection there is nothing to clear, so a failed or empty answer leaves the
    // box empty and the card doesn't appear.
    if (!box || !self || !answer || answer->isEmpty()) co_return;
    QString style;
    if (QColor error = MyTheme::of(*self).colorScheme.error; error.isValid()) {
      // The alpha goes into the style sheet through the #AARRGGBB form: 0.75 is 191 of 255, or bf,
      // so #d32f2f would become #bfd32f2f. If the theme has no valid error colour, the style stays
      // empty.
      error.setAlphaF(0.75);
      style = QStringLiteral("QPushButton { background-color: %1; color: white; }").arg(error.name(QColor::HexArgb));
    }
    auto* button = SettingButton(
        *ctx, QStringLiteral("Clear Wayland screen selection"),
        [self, ctx, impl] {
          auto ffi = globalFFI(*ctx);
          if (!ffi) return;
          OverlayDialogManager& dialogs = sessionDialogs(*ffi);
          // The dialog manager can go away while the confirmation is open or the clear call is
          // running, so the handlers keep a guarded pointer and not the reference.
          QPointer<OverlayDialogManager> guarded(&dialogs);
          auto* ok = new QPushButton(translate(*ctx, QStringLiteral("OK")));
          auto* cancel = new QPushButton(translate(*ctx, QStringLiteral("Cancel")));
          QObject::connect(cancel, &QPushButton::clicked, cancel, [guarded] {
            if (guarded) guarded->dismissAll();
          });
          QObject::connect(ok, &QPushButton::clicked, ok, [self, ctx, impl, guarded] {
            [](QPointer<GeneralSettingTab> self, WindowContext* ctx, CorvalisImpl* impl,
               QPointer<OverlayDialogManager> dialogs) -> QCoro::Task<void> {
              const QString clear = QStringLiteral("clear");
              const auto error = co_await impl->mainHandleWaylandScreencastRestoreToken(clear);
              // The confirmation is closed before any error box is opened. The other way round,
              // dismissAll() would close the error box too.
              if (dialogs) dialogs->dismissAll();
              const QString text = error.value_or(QString());
              if (!text.isEmpty()) {
                auto ffi = globalFFI(*ctx);
                if (ffi && dialogs) {
                  msgBox(*ctx, ffi->sessionId(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), text,
                         QString(), *dialogs);
                }
              } else if (self) {
                // The rebuilt card asks for the selection again, and with an empty answer it stays
                // out of the tab.
                self->redraw();
              }
            }(self, ctx, impl, guarded);
          });
          msgBoxCommon(dialogs, QStringLiteral("Confirmation"),
                       createDialogContent(*ctx, translate(*ctx, QStringLiteral("confirm_clear_Wayland_screen_selection_tip"))),
                       {ok, cancel});
        },
        true, style, QStringLiteral("clear_Wayland_screen_selection_tip"));
    fillBox(box, new SettingCard(*ctx, QStringLiteral("Wayland"), {button}));
  }(box, this, &ctx_, *b);
  return box;
}

// Builds the row with the number field and its Apply button. Nothing is stored while typing; the
// value is written only by Apply. The field is editable when WebRTC is on and the option is not
// fixed.
QWidget* GeneralSettingTab::relayFallbackDelay(bool webrtcOn) {
  const QString key = QStringLiteral("relay-fallback-delay");
  const bool fixed = isOptionFixed(ctx_, key);
  const bool enabled = webrtcOn && !fixed;
  auto* field = new QLineEdit(mainGetLocalOptionText(ctx_, key));
  field->setObjectName(QStringLiteral("relayFallbackDelay"));
  field->setPlaceholderText(QStringLiteral("2.5"));
  field->setFixedWidth(70);
  field->setEnabled(enabled);
  // Accepts 0 to 99 with at most one decimal. "2.5", "12" and "7." match, while "100", "05" and
  // "2.55" don't. "7." has to be allowed, since it is a step on the way to "7.5"; refresh keeps
  // Apply disabled for it.
  field->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^([0-9]|[1-9][0-9])(\\.[0-9]?)?$")), field));
  auto* apply = new QPushButton(translate(ctx_, QStringLiteral("Apply")));
  apply->setObjectName(QStringLiteral("relayFallbackDelayApply"));
  // Holds the last stored text. It is shared because refresh and the click coroutine both need it,
  // and the coroutine can outlive the widgets when the tab is redrawn during the write.
  auto applied = std::make_shared<QString>(field->text());
  auto refresh = [field, apply, applied, enabled] {
    const QString typed = field->text().trimmed();
    // Apply is shown only while the text differs from the stored one, and enabled only for a
    // usable value. "7." and "0.0" keep it disabled. An empty field is not a number and passes,
    // which lets the user clear the option and see the placeholder again.
    apply->setVisible(typed != applied->trimmed());
    bool isNumber = false;
    const double number = typed.toDouble(&isNumber);
    apply->setEnabled(enabled && !typed.endsWith(QLatin1Char('.')) && !(isNumber && number == 0));
  };
  connect(field, &QLineEdit::textChanged, apply, refresh);
  WindowContext* ctx = &ctx_;
  connect(apply, &QPushButton::clicked, apply, [ctx, key, field, applied, refresh] {
    const QString trimmed = field->text().trimmed();
    QPointer<QLineEdit> guard(field);
    [](WindowContext* ctx, QString key, QString trimmed, QPointer<QLineEdit> field, std::shared_ptr<QString> applied,
       std::function<void()> refresh) -> QCoro::Task<void> {
      auto b = bind(*ctx);
      if (!b) co_return;
      co_await (*b)->mainSetLocalOption(key, trimmed);
      if (!field) co_return;
      *applied = trimmed;
      // applied is updated before the field, so the refresh triggered by setText() already sees
      // equal texts and hides Apply. Text typed during the write is replaced by what was stored.
      // The explicit refresh() below covers the case where the text didn't change and no signal
      // was sent.
      if (field->text() != trimmed) field->setText(trimmed);
      refresh();
    }(ctx, key, trimmed, guard, applied, refresh);
  });
  // At this point the text equals the stored one, so this call hides Apply explicitly. It then
  // stays hidden when the row is shown.
  refresh();
  auto* child = new QWidget;
  auto* h = new QHBoxLayout(child);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(field);
  h->addWidget(apply);
  auto* row = new SubLabeledWidget(ctx_, QStringLiteral("Relay fallback delay in seconds"), child, enabled);
  row->setObjectName(QStringLiteral("relayFallbackDelayRow"));
  row->setToolTip(translate(ctx_, QStringLiteral("relay-fallback-delay-tip")));
  return row;
}

QWidget* GeneralSettingTab::otherCard() {
  const bool incomingOnly = isIncomingOnly(ctx_);
  const bool outgoingOnly = isOutgoingOnly(ctx_);
  const bool customClient = isCustomClient(ctx_);
  auto b = bind(ctx_);
  QPointer<GeneralSettingTab> self(this);
  WindowContext* ctx = &ctx_;
  auto redrawTab = [self](bool) {
    if (self) self->redraw();
  };
  auto reloadAll = [ctx](bool) { reloadAllWindows(*ctx); };
  std::vector<QWidget*> rows;
  // Adds a checkbox for a local option (isServer = false) at the end of rows, so the call order is
  // the order on screen. It captures by reference and must not be kept beyond this method; the
  // callbacks given to the rows capture by value.
  auto local = [&](const QString& label, const QString& key, std::function<void(bool)> update = {},
                   const QString& tip = {}) {
    auto* row = new OptionCheckBox(ctx_, label, key, {.isServer = false, .update = std::move(update)});
    if (!tip.isEmpty()) row->setToolTip(translate(ctx_, tip));
    rows.push_back(row);
  };
  if (!incomingOnly) {
    local(QStringLiteral("Confirm before closing multiple tabs"), QStringLiteral("enable-confirm-closing-tabs"));
    local(QStringLiteral("allow-remote-toolbar-docking-any-edge"), QStringLiteral("allow-multi-edge-toolbar-dock"),
          reloadAll);
  }
  if (!outgoingOnly) {
    rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Adaptive bitrate"), QStringLiteral("enable-abr")));
    // Asked each build; the row appears once the core says the machine can do it.
    auto* wallpaper = laterBox(QStringLiteral("wallpaperRow"));
    // The empty box is put in the list now to hold its place. The answer comes later, after the
    // rows below have been added, and the row would otherwise have no fixed position.
    rows.push_back(wallpaper);
    if (b) {
      [](QPointer<QWidget> box, QPointer<GeneralSettingTab> self, WindowContext* ctx, CorvalisImpl* impl) -> QCoro::Task<void> {
        const auto supported = co_await impl->mainSupportRemoveWallpaper();
        if (!box || !self || !supported.value_or(false)) co_return;
        auto redraw = [self](bool) {
          if (self) self->redraw();
        };
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        const QString key = QStringLiteral("allow-remove-wallpaper");
        h->addWidget(new OptionCheckBox(*ctx, QStringLiteral("Remove wallpaper during incoming sessions"), key,
                                         {.update = redraw}), 1);
        // The Test button exists only while the option is on. Toggling the checkbox redraws the
        // tab, and this line then decides again. The 5 is the countdown that locks the button
        // after a test.
        if (mainGetBoolOptionSync(*ctx, key)) {
          h->addWidget(new SettingCountDownButton(*ctx, QStringLiteral("Test"), 5, [ctx] {
            if (auto b = bind(*ctx)) [[maybe_unused]] auto t = (*b)->mainTestWallpaper();
          }));
        }
        fillBox(box, row);
      }(wallpaper, self, ctx, *b);
    }
  }
  if (!incomingOnly) {
    local(QStringLiteral("Open connection in new tab"), QStringLiteral("enable-open-new-connections-in-tabs"));
    local(QStringLiteral("Reuse one connection for port forwarding"), QStringLiteral("enable-port-forward-mux"), {},
          QStringLiteral("port-forward-mux-tip"));
    // Reading and writing take different paths: the state shown comes from
    // mainGetUseTextureRender(), while a change is written to the local option as "Y" or "N".
    // Without an implementation from bind() the box reads as off and a change is dropped.
    auto* texture = new OptionCheckBox(
        ctx_, QStringLiteral("Use texture rendering"), QStringLiteral("use-texture-render"),
        {.isServer = false,
         .optGetter = [ctx] {
           auto b = bind(*ctx);
           return b && (*b)->mainGetUseTextureRender().value_or(false);
         },
         .optSetter = [ctx](QString key, bool value) -> QCoro::Task<void> {
           auto b = bind(*ctx);
           if (!b) co_return;
           const QString text = value ? QStringLiteral("Y") : QStringLiteral("N");
           co_await (*b)->mainSetLocalOption(key, text);
         }});
    texture->setToolTip(translate(ctx_, QStringLiteral("texture_render_tip")));
    rows.push_back(texture);
  }
  if (!customClient) local(QStringLiteral("Check for software update on startup"), QStringLiteral("enable-check-update"));
  // The cheap condition on b comes first because the later ones dereference it. A failed query
  // counts as not installed, which hides the row.
  if (b && (*b)->mainIsInstalled().value_or(false) && (*b)->mainIsInstalledDaemon(false).value_or(false) &&
      !customClient) {
    rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Auto update"), QStringLiteral("allow-auto-update")));
  }
  if (!incomingOnly) {
    local(QStringLiteral("Enable TCP hole punching"), QStringLiteral("enable-tcp-punch"));
    local(QStringLiteral("Enable UDP hole punching"), QStringLiteral("enable-udp-punch"));
    local(QStringLiteral("Enable IPv6 P2P connection"), QStringLiteral("enable-ipv6-punch"));
    local(QStringLiteral("Enable WebRTC P2P connection"), QStringLiteral("enable-webrtc"), redrawTab);
    const bool webrtc = mainGetLocalBoolOptionSync(ctx_, QStringLiteral("enable-webrtc"));
    // The row exists only while WebRTC is on, which is why the checkbox above gets redrawTab as
    // its update.
    if (webrtc) rows.push_back(relayFallbackDelay(webrtc));
    local(QStringLiteral("Sync clipboard between sessions"), QStringLiteral("allow-sync-clipboard-between-sessions"),
          {}, QStringLiteral("sync-clipboard-between-sessions-tip"));
    local(QStringLiteral("keep-awake-during-outgoing-sessions-label"),
          QStringLiteral("keep-awake-during-outgoing-sessions"));
  }
  if (!(b && (*b)->isDisableAccount().value_or(false))) {
    rows.push_back(new OptionCheckBox(
        ctx_, QStringLiteral("note-at-conn-end-tip"), QStringLiteral("allow-ask-for-note"),
        {.isServer = false, .optSetter = [ctx](QString key, bool value) -> QCoro::Task<void> {
           QPointer<FFI> ffi = globalFFI(*ctx).get();
           // Switching the option on needs a user name, so a login is asked for first; switching
           // it off never asks. A login dialog from the registered hook takes precedence over the
           // built-in one. A dialog closed without an answer counts as not logged in, and the
           // option is then not written.
           if (value && ffi && ffi->userModel().userName().isEmpty()) {
             auto* hook = ctx->lookup<SettingsLoginHook>();
             bool loggedIn = false;
             if (hook && hook->loginDialog) {
               loggedIn = co_await hook->loginDialog();
             } else {
               QCoro::Task<std::optional<bool>> login = loginDialog(*ctx);
               loggedIn = (co_await std::move(login)).value_or(false);
             }
             if (!loggedIn) co_return;
           }
           QCoro::Task<bool> written = mainSetLocalBoolOption(*ctx, key, value);
           co_await std::move(written);
         }}));
  }
  const QString mainKey = QStringLiteral("allow-monitor-switch-main-toolbar");
  const QString minKey = QStringLiteral("allow-monitor-switch-min-toolbar");
  local(QStringLiteral("Show monitor switch button on the main toolbar"), mainKey, [self, ctx, minKey](bool on) {
    [](QPointer<GeneralSettingTab> self, WindowContext* ctx, QString minKey, bool on) -> QCoro::Task<void> {
      // The row for the minimized toolbar is shown only while this option is on. Switching this
      // one off therefore clears the other as well, so it can't stay on without a visible row.
      // This is done before the redraw and the reload, which read both.
      if (!on) {
        QCoro::Task<bool> written = mainSetLocalBoolOption(*ctx, minKey, false);
        co_await std::move(written);
      }
      if (self) {
        self->redraw();
        if (on) {
          // Once the rebuilt tab is laid out, the new row is brought to the middle of the view.
          QPointer<GeneralSettingTab> guard = self;
          // Connecting after redraw() is in time, because redraw() only schedules the rebuild. The
          // connection fires once, so later rebuilds don't move the view. The vertical margin of
          // half the viewport does the centring: with a height of 600 the row is kept 300 away
          // from the edges where the content allows it.
          QObject::connect(self, &SettingTabPage::rebuilt, self, [guard, minKey] {
            if (!guard) return;
            if (auto* row = guard->content()->findChild<QWidget*>(QStringLiteral("option:") + minKey)) {
              guard->scrollArea().ensureWidgetVisible(row, 0, guard->scrollArea().viewport()->height() / 2);
            }
          }, Qt::SingleShotConnection);
        }
      }
      co_await reloadAllWindows(*ctx);
    }(self, ctx, minKey, on);
  });
  if (mainGetLocalBoolOptionSync(ctx_, mainKey)) {
    auto* row = new OptionCheckBox(ctx_, QStringLiteral("Show on the minimized toolbar"), minKey,
                                    {.isServer = false, .update = reloadAll});
    row->setContentsMargins(30, 0, 0, 0);
    rows.push_back(row);
  }
  return new SettingCard(ctx_, QStringLiteral("Other"), rows);
}

QWidget* GeneralSettingTab::shortcutsCard() {
  const QString key = QStringLiteral("keyboard-shortcuts");
  const bool enabled = ShortcutModel::isEnabled(ctx_);
  QPointer<GeneralSettingTab> self(this);
  WindowContext* ctx = &ctx_;
  // Used by both checkboxes, since the rows below the first one exist only while shortcuts are
  // enabled and must appear or vanish with it.
  auto redraw = [self](bool) {
    if (self) self->redraw();
  };
  std::vector<QWidget*> rows;
  // A fixed "keyboard-shortcuts" disables both boxes through the rows' own check.
  auto* enable = new OptionCheckBox(ctx_, QStringLiteral("Enable keyboard shortcuts in remote session"), key,
                                     {.optGetter = [ctx] { return ShortcutModel::isEnabled(*ctx); },
                                      .optSetter = [ctx](QString, bool on) -> QCoro::Task<void> {
                                        co_await ShortcutModel::setEnabled(*ctx, on);
                                      },
                                      .update = redraw});
  // Both checkboxes are built from the same key, so each gets an object name of its own to tell
  // them apart.
  enable->setObjectName(QStringLiteral("shortcutsEnabled"));
  rows.push_back(enable);
  if (enabled) {
    auto* pass = new OptionCheckBox(ctx_, QStringLiteral("Pass-through to remote"), key,
                                     {.optGetter = [ctx] { return ShortcutModel::isPassThrough(*ctx); },
                                      .optSetter = [ctx](QString, bool on) -> QCoro::Task<void> {
                                        co_await ShortcutModel::setPassThrough(*ctx, on);
                                      },
                                      .trailing = new InfoTooltipIcon(ctx_, QStringLiteral("shortcut-passthrough-tip")),
                                      .update = redraw});
    pass->setObjectName(QStringLiteral("shortcutsPassThrough"));
    rows.push_back(pass);
    auto* configure = new QPushButton(translate(ctx_, QStringLiteral("Configure shortcuts...")) +
                                      QStringLiteral("  \u2192"));
    configure->setObjectName(QStringLiteral("configureShortcuts"));
    configure->setFlat(true);
    configure->setCursor(Qt::PointingHandCursor);
    configure->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 0px;"));
    connect(configure, &QPushButton::clicked, this, [ctx] {
      auto* host = ctx->lookup<SettingsSubPageHost>();
      auto ffi = globalFFI(*ctx);
      // The page is pushed only if a host has registered a push function and the global FFI
      // exists, as its dialogs come from there. Otherwise the click does nothing but log.
      if (!host || !host->push || !ffi) {
        debug_print(QStringLiteral("No page to show the keyboard shortcuts in"));
        return;
      }
      host->push(new DesktopKeyboardShortcutsPage(*ctx, sessionDialogs(*ffi)));
    });
    rows.push_back(configure);
  }
  return new SettingCard(ctx_, QStringLiteral("Keyboard shortcuts"), rows);
}

}  // namespace ui
