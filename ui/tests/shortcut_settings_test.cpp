// The keyboard-shortcut settings: the page's reading and writing of the
// option "keyboard-shortcuts", the recording dialog fed with key events that
// carry native scan codes, and the display text of a binding.
#include <gtest/gtest.h>

#include <QCheckBox>

#include "models/shortcuts/shortcut_display.h"
#include "shortcut_settings_support.h"

namespace {

using namespace shortcut_settings_test;

// Checks that the settings page, the recording dialog and the display text agree on one JSON text
// held in a local option. A page test stores that text, builds the page, acts through a row's
// button or the page's own handler, waits for the write and compares the stored text character by
// character, so the order of JSON members is part of what is tested. The dialog tests open the
// dialog without a page, feed it key events and read its answer from a coroutine's result. Writes,
// rebuilt rows and dialogs arrive through the event loop, so each is awaited with run_until before
// anything that depends on it is read.
const QString kDash = QStringLiteral("\u2014");

class ShortcutPage : public ShortcutSettingsFixture {
 protected:
  // The option as the user left it before opening the page.
  void given(const QString& text) {
    // The calls are cleared after the setup's own write, so that written(1) and writes() count
    // only what the page does. A test must therefore call this before it touches the page.
    set_local_option(kOption, text);
    corvalis_core::test::clear_recorded_calls();
  }
  // Records `presses` in the open dialog and presses `button`.
  void record(const std::vector<Press>& presses, const QString& button = QStringLiteral("Save")) {
    // The dialog opens some time after the click, and until then there is nothing to take the
    // keys. An ASSERT in this helper leaves only the helper; the test itself goes on and stops at
    // its next wait for a write.
    ASSERT_TRUE(crv_test::run_until([&] { return recording() != nullptr; }));
    keys(presses);
    // Save suits a combination that is free. While another action holds it, the dialog shows
    // Replace in its place, so such a test has to name that button.
    ASSERT_TRUE(std_dialogs_test::press(newest(), button)) << button.toStdString();
  }
};

// While shortcuts are off the page has neither action rows nor the pass-through switch. Switching
// on has to produce both and, as the option has no list of bindings yet, store the default ones.
TEST_F(ShortcutPage, AnEmptyOptionShowsTheDescriptionOnlyUntilSwitchingOnSeedsTheDefaults) {
  given(QString());
  auto& page = body({.compact = true, .showToggles = true});
  EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("description")));
  EXPECT_EQ(row(QStringLiteral("refresh")), nullptr);
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("toggle:Pass-through to remote")), nullptr);

  auto* toggle = page.findChild<QWidget*>(
      QStringLiteral("toggle:Enable keyboard shortcuts in remote session"));
  ASSERT_TRUE(toggle);
  // The click goes to the inner checkbox, the same way a user switches it. The write and the new
  // rows come at different moments, hence the two waits that follow.
  toggle->findChild<QCheckBox*>(QStringLiteral("checkbox"))->click();
  ASSERT_TRUE(written(1));
  ASSERT_TRUE(crv_test::run_until([&] { return row(QStringLiteral("refresh")) != nullptr; }));

  // Seeded bindings keep the member order action, key, mods of the default list, whereas a binding
  // from the dialog is written as action, mods, key. The other tests rely on the same difference.
  EXPECT_EQ(
      stored(),
      R"({"enabled":true,"bindings":[{"action":"switch_display_next","key":"arrow_right","mods":["primary","alt"]},)"
      R"({"action":"switch_display_prev","key":"arrow_left","mods":["primary","alt"]},)"
      R"({"action":"toggle_fullscreen","key":"f","mods":["primary","ctrl"]},)"
      R"({"action":"close_tab","key":"w","mods":["primary","alt"]}]})");
  // The stored "primary" is shown as Cmd and "ctrl" as Control, so ["primary","ctrl"] with "f"
  // reads Cmd+Control+F.
  EXPECT_EQ(binding_text(QStringLiteral("toggle_fullscreen")), "Cmd+Control+F");
  EXPECT_EQ(binding_text(QStringLiteral("switch_display_prev")), "Cmd+Option+Left");
  EXPECT_EQ(binding_text(QStringLiteral("refresh")), kDash);
  EXPECT_EQ(binding_text(QStringLiteral("send_ctrl_alt_del")), kDash);
  // The platform filter withholds this action, so it gets no row at all, unlike an unbound action,
  // which has a row with a dash.
  EXPECT_EQ(row(QStringLiteral("reset_canvas")), nullptr);
  EXPECT_TRUE(row_button(QStringLiteral("close_tab"), QStringLiteral("clear")));
  // Clear is offered only where there is a binding to remove; edit is there on an unbound row too.
  EXPECT_EQ(row_button(QStringLiteral("refresh"), QStringLiteral("clear")), nullptr);
  EXPECT_TRUE(row_button(QStringLiteral("refresh"), QStringLiteral("edit")));
  EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("toggle:Pass-through to remote")));
  expect_one_reload_after_each_write();
}

// Missing members are filled in, in this order, before the first write.
TEST_F(ShortcutPage, AnEditOfAnEmptyObjectWritesBindingsBeforeEnabled) {
  // An object without "enabled" counts as off, so there are no rows to click.
  given(QStringLiteral("{}"));
  auto& page = body({.compact = true});
  EXPECT_EQ(row(QStringLiteral("refresh")), nullptr);

  // With no row there is no edit button, so the handler is called directly. What it returns is
  // held until the test ends, though nothing reads it.
  [[maybe_unused]] auto edit = page._onEdit({QStringLiteral("refresh"), QStringLiteral("Refresh")});
  record({{Qt::Key_K, scan::kK, Qt::MetaModifier | Qt::ShiftModifier}});
  ASSERT_TRUE(written(1));
  // Recording a binding does not switch shortcuts on: "enabled" is filled in as false.
  EXPECT_EQ(
      stored(),
      R"({"bindings":[{"action":"refresh","mods":["primary","shift"],"key":"k"}],"enabled":false})");
  expect_one_reload_after_each_write();
}

TEST_F(ShortcutPage, TwoBindingsOfOneActionShowTheFirstAndGoTogether) {
  // The two bindings of "refresh" stand around one of "screenshot". This shows both that the
  // neighbour survives and that a new binding is appended at the end instead of taking the place
  // of the first.
  const QString option = QStringLiteral(
      R"({"enabled":true,"bindings":[{"action":"refresh","key":"f5","mods":["primary"]},)"
      R"({"action":"screenshot","key":"s","mods":["alt"]},{"action":"refresh","key":"f6","mods":["alt"]}]})");
  struct Row {
    const char* name;
    const char* button;
    std::vector<Press> presses;
    const char* after;
  };
  const std::vector<Row> rows = {
      {"Clear",
       "clear",
       {},
       R"({"enabled":true,"bindings":[{"action":"screenshot","key":"s","mods":["alt"]}]})"},
      {"Edit",
       "edit",
       {{Qt::Key_F7, scan::kF7, Qt::ControlModifier}},
       R"({"enabled":true,"bindings":[{"action":"screenshot","key":"s","mods":["alt"]},)"
       R"({"action":"refresh","mods":["ctrl"],"key":"f7"}]})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The row before has changed the option, so it is set again for each row. The old page is
    // deleted after that, so that the next one starts from this text.
    given(option);
    delete page_;
    body({.compact = true});
    EXPECT_EQ(binding_text(QStringLiteral("refresh")), "Cmd+F5");
    auto* button = row_button(QStringLiteral("refresh"), QString::fromLatin1(r.button));
    ASSERT_TRUE(button);
    button->click();
    // Clear writes at once and opens no dialog; an empty list of presses marks that row.
    if (!r.presses.empty()) record(r.presses);
    ASSERT_TRUE(written(1));
    EXPECT_EQ(stored(), r.after);
    ASSERT_TRUE(
        crv_test::run_until([&] { return binding_text(QStringLiteral("refresh")) != "Cmd+F5"; }));
    // Had only the first binding gone, the row would now show the second, Option+F6. The wait
    // above would accept that text, and this comparison would not.
    EXPECT_EQ(binding_text(QStringLiteral("refresh")),
              r.presses.empty() ? kDash : QStringLiteral("Control+F7"));
    expect_one_reload_after_each_write();
  }
}

TEST_F(ShortcutPage, ReplacingACombinationTakesEveryBindingOfTheOtherAction) {
  // "close_tab" holds two combinations, Cmd+Option+W and Cmd+Option+Q, and only the first will
  // collide with the new one. Its row shows W because that binding comes first.
  given(QStringLiteral(
      R"({"enabled":true,"bindings":[{"action":"close_tab","key":"w","mods":["primary","alt"]},)"
      R"({"action":"refresh","key":"f5","mods":["primary"]},{"action":"close_tab","key":"q","mods":["alt","primary"]}]})"));
  body({.compact = true});
  EXPECT_EQ(binding_text(QStringLiteral("close_tab")), "Cmd+Option+W");
  row_button(QStringLiteral("refresh"), QStringLiteral("edit"))->click();
  ASSERT_TRUE(crv_test::run_until([&] { return recording() != nullptr; }));
  keys({{Qt::Key_W, scan::kW, Qt::MetaModifier | Qt::AltModifier}});
  // The conflict is reported as soon as the keys are pressed, before anything is written. The keys
  // are sent here without record() so that this state can be checked before the button.
  EXPECT_EQ(status_text(), "Already used by \"Close tab\"");
  ASSERT_TRUE(std_dialogs_test::press(newest(), QStringLiteral("Replace")));
  ASSERT_TRUE(written(1));
  // One binding of three is left: the old F5 of "refresh" goes because it is replaced, and the Q
  // binding of "close_tab" goes along with W although it was not in conflict.
  EXPECT_EQ(
      stored(),
      R"({"enabled":true,"bindings":[{"action":"refresh","mods":["primary","alt"],"key":"w"}]})");
  ASSERT_TRUE(
      crv_test::run_until([&] { return binding_text(QStringLiteral("close_tab")) == kDash; }));
  EXPECT_EQ(binding_text(QStringLiteral("refresh")), "Cmd+Option+W");
  expect_one_reload_after_each_write();
}

// Bindings the format does not allow are neither shown nor written again;
// those of actions the table lacks stay, unseen.
TEST_F(ShortcutPage, InvalidBindingsGoAtTheNextWriteAndUnknownActionsStay) {
  // Two entries break the format: "hyper" is no modifier and 7 is no object. The entry of
  // "no_such_action" is well formed, and its extra member "note" must survive the write.
  given(QStringLiteral(
      R"({"enabled":true,"bindings":[{"action":"refresh","key":"f5","mods":["hyper"]},7,)"
      R"({"action":"no_such_action","key":"k","mods":["alt"],"note":"mine"},{"action":"screenshot","key":"s","mods":["alt"]}]})"));
  auto& page = body({.compact = true});
  EXPECT_EQ(binding_text(QStringLiteral("refresh")), kDash);
  EXPECT_EQ(row_button(QStringLiteral("refresh"), QStringLiteral("clear")), nullptr);
  EXPECT_EQ(row(QStringLiteral("no_such_action")), nullptr);
  // An id that the table lacks is its own label. "reset_canvas" has a label even though it has no
  // row, so labels are looked up in the unfiltered table.
  EXPECT_EQ(page._labelFor(QStringLiteral("no_such_action")), "no_such_action");
  EXPECT_EQ(page._labelFor(QStringLiteral("reset_canvas")), "Reset canvas");

  // The change concerns "screenshot" only, yet the write also drops the two malformed entries,
  // since the whole list is written again.
  row_button(QStringLiteral("screenshot"), QStringLiteral("clear"))->click();
  ASSERT_TRUE(written(1));
  EXPECT_EQ(
      stored(),
      R"({"enabled":true,"bindings":[{"action":"no_such_action","key":"k","mods":["alt"],"note":"mine"}]})");
  expect_one_reload_after_each_write();
}

TEST_F(ShortcutPage, ResetAsksAndKeepsTheSwitchesButNeverRestoresWithheldDefaults) {
  // "theme" is a member the page knows nothing of. It and both switches must come out of the reset
  // with their values and places unchanged; only the content of "bindings" is exchanged.
  given(QStringLiteral(
      R"({"pass_through":true,"theme":"kept","enabled":true,"bindings":[{"action":"refresh","key":"f5","mods":["primary"]}]})"));
  auto& page = desktop_page();
  auto* reset = page.findChild<QToolButton*>(QStringLiteral("resetToDefaults"));
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->text(), "Reset to defaults");

  reset->click();
  ASSERT_TRUE(crv_test::run_until([&] { return newest() != nullptr; }));
  EXPECT_EQ(std_dialogs_test::action_keys(newest()), (std::vector<std::string>{"Cancel", "OK"}));
  ASSERT_TRUE(std_dialogs_test::press(newest(), QStringLiteral("Cancel")));
  // The first dialog must be gone before the second click. Otherwise the next wait would find the
  // old dialog and OK would be pressed on that one.
  ASSERT_TRUE(crv_test::run_until([&] { return newest() == nullptr; }));

  reset->click();
  ASSERT_TRUE(crv_test::run_until([&] { return newest() != nullptr; }));
  ASSERT_TRUE(std_dialogs_test::press(newest(), QStringLiteral("OK")));
  ASSERT_TRUE(written(1));
  EXPECT_EQ(stored(),
            R"({"pass_through":true,"theme":"kept","enabled":true,"bindings":[)"
            R"({"action":"switch_display_next","key":"arrow_right","mods":["primary","alt"]},)"
            R"({"action":"switch_display_prev","key":"arrow_left","mods":["primary","alt"]},)"
            R"({"action":"toggle_fullscreen","key":"f","mods":["primary","ctrl"]},)"
            R"({"action":"close_tab","key":"w","mods":["primary","alt"]}]})");
  // The Cancel before wrote nothing: this was the only write.
  EXPECT_EQ(writes(), 1u);
  ASSERT_TRUE(crv_test::run_until(
      [&] { return binding_text(QStringLiteral("close_tab")) == "Cmd+Option+W"; }));
  // The binding the user had made is not among the defaults, so it is lost with the reset.
  EXPECT_EQ(binding_text(QStringLiteral("refresh")), kDash);
  expect_one_reload_after_each_write();
}

// When the core's defaults are an object instead of a list, confirming the reset must leave the
// user's bindings as they are instead of emptying them.
TEST_F(ShortcutPage, DefaultsThatAreNoListResetNothing) {
  corvalis_core::test::simulated_machine().default_keyboard_shortcuts = R"({"action":"refresh"})";
  const QString option = QStringLiteral(
      R"({"enabled":true,"bindings":[{"action":"refresh","key":"f5","mods":["primary"]}]})");
  given(option);
  auto& page = desktop_page();
  page.findChild<QToolButton*>(QStringLiteral("resetToDefaults"))->click();
  ASSERT_TRUE(crv_test::run_until([&] { return newest() != nullptr; }));
  ASSERT_TRUE(std_dialogs_test::press(newest(), QStringLiteral("OK")));
  // A later change goes through; the reset before it wrote nothing.
  row_button(QStringLiteral("refresh"), QStringLiteral("clear"))->click();
  ASSERT_TRUE(written(1));
  EXPECT_EQ(writes(), 1u);
  // Clearing the last binding leaves an empty list, not an option without "bindings". The
  // difference matters because switching on seeds the defaults only where there is no list.
  EXPECT_EQ(stored(), R"({"enabled":true,"bindings":[]})");
}

// ---- The recording dialog ---------------------------------------------------------------------

class RecordingDialogTest : public ShortcutSettingsFixture {
 protected:
  // A test that stops at a failed assertion can leave the dialog open, with run() still waiting in
  // it and holding a pointer to outcome_. The dialogs are therefore dismissed before the base
  // fixture takes down what it set up.
  void TearDown() override {
    manager_->dismissAll();
    ShortcutSettingsFixture::TearDown();
  }
  // A static function with parameters, so that the coroutine does not depend on a lambda's
  // captures. The bindings are taken by value into its frame; ctx, dialogs and out are only
  // referred to and must live until the dialog has answered.
  static QCoro::Task<void> run(ui::WindowContext& ctx, ui::OverlayDialogManager& dialogs,
                               std::vector<ordered_json> bindings,
                               std::optional<std::optional<ui::RecordingResult>>* out) {
    // The lookup gives a label for "close_tab" only and returns any other id unchanged, which is
    // enough for the conflict text.
    ui::ShortcutLabelLookup lookup = [](const QString& id) {
      return id == QLatin1String("close_tab") ? QStringLiteral("Close tab") : id;
    };
    *out = co_await ui::showRecordingDialog(ctx, dialogs, QStringLiteral("refresh"),
                                            QStringLiteral("Refresh"), lookup, std::move(bindings));
  }
  void open() {
    // The modifiers of "close_tab" are stored as alt, primary, the reverse of the order in which
    // the dialog writes them, so a conflict is found only if modifiers are compared as a set.
    const std::vector<ordered_json> bindings = {
        ordered_json::parse(R"({"action":"close_tab","key":"w","mods":["alt","primary"]})"),
        ordered_json::parse(R"({"action":"refresh","key":"r","mods":["primary"]})"),
    };
    task_.emplace(run(ctx(), *manager_, bindings, &outcome_));
    ASSERT_TRUE(crv_test::run_until([&] { return recording() != nullptr; }));
  }
  // Dimmed means that the label's text colour is partly transparent; the dialog shows a
  // combination without a key in this way.
  bool combo_dimmed() {
    auto* label = recording()->findChild<QLabel*>(QStringLiteral("combo"));
    return label->palette().color(QPalette::WindowText).alpha() < 255;
  }

  std::optional<QCoro::Task<void>> task_;
  // Outer empty: the dialog is still open. Outer set and inner empty: it was closed without a
  // result. Both set: a binding was answered.
  std::optional<std::optional<ui::RecordingResult>> outcome_;
};

TEST_F(RecordingDialogTest, EscapeClosesWithoutAResult) {
  open();
  EXPECT_EQ(combo_text(), "Press a key combination");
  // Cmd+K is already a valid combination when Escape comes, and Command is still held. Escape must
  // neither save it nor be recorded as a key itself.
  keys(
      {{Qt::Key_K, scan::kK, Qt::MetaModifier}, {Qt::Key_Escape, scan::kEscape, Qt::MetaModifier}});
  ASSERT_TRUE(crv_test::run_until([&] { return outcome_.has_value(); }));
  EXPECT_FALSE(outcome_->has_value());
  EXPECT_TRUE(manager_->tags().empty());
}

TEST_F(RecordingDialogTest, ShowsEachCombinationAndSavesOnlyAValidOne) {
  const auto meta = Qt::MetaModifier;
  const auto metaShift = Qt::MetaModifier | Qt::ShiftModifier;
  struct Row {
    const char* name;
    std::vector<Press> presses;
    QString combo;
    bool dimmed;
    QString status;
    const char* button;  // the action shown; none while saving is not allowed
    const char* saved;   // the binding answered
    std::optional<QString> conflict = std::nullopt;
  };
  const QString tip = QStringLiteral("Press a key combination");
  // In "Command+Shift+K" the Shift press carries only Command as its modifiers, so the dialog has
  // to add the pressed modifier itself to show Cmd+Shift. An unusable key also discards the key
  // before it: after Cmd+K, minus leaves just "Cmd". In the last row the fifth member marks a
  // release, and releases change nothing.
  const std::vector<Row> rows = {
      {"Command alone",
       {{Qt::Key_Meta, scan::kMetaLeft, meta}},
       "Cmd",
       true,
       tip,
       nullptr,
       nullptr},
      {"K alone",
       {{Qt::Key_K, scan::kK}},
       "K",
       false,
       "A shortcut must include at least one of Cmd / Control / Option / Shift.",
       nullptr,
       nullptr},
      {"Command+Shift+K",
       {{Qt::Key_Meta, scan::kMetaLeft, meta},
        {Qt::Key_Shift, scan::kShiftLeft, meta},
        {Qt::Key_K, scan::kK, metaShift, QStringLiteral("K")}},
       "Cmd+Shift+K",
       false,
       "Valid",
       "Save",
       R"({"action":"refresh","mods":["primary","shift"],"key":"k"})"},
      {"Control+Option+2",
       {{Qt::Key_2, scan::kDigit2, Qt::ControlModifier | Qt::AltModifier}},
       "Control+Option+2",
       false,
       "Valid",
       "Save",
       R"({"action":"refresh","mods":["ctrl","alt"],"key":"digit2"})"},
      {"another action's combination, its modifiers stored in another order",
       {{Qt::Key_W, scan::kW, Qt::MetaModifier | Qt::AltModifier}},
       "Cmd+Option+W",
       false,
       "Already used by \"Close tab\"",
       "Replace",
       R"({"action":"refresh","mods":["primary","alt"],"key":"w"})",
       QStringLiteral("close_tab")},
      {"the dialog's own combination",
       {{Qt::Key_R, scan::kR, meta}},
       "Cmd+R",
       false,
       "Valid",
       "Save",
       R"({"action":"refresh","mods":["primary"],"key":"r"})"},
      {"Shift after Command+K",
       {{Qt::Key_K, scan::kK, meta}, {Qt::Key_Shift, scan::kShiftLeft, meta}},
       "Cmd+Shift",
       true,
       tip,
       nullptr,
       nullptr},
      {"minus after Command+K",
       {{Qt::Key_K, scan::kK, meta}, {Qt::Key_Minus, scan::kMinus, meta, QStringLiteral("-")}},
       "Cmd",
       true,
       "The key - cannot be used in a shortcut.",
       nullptr,
       nullptr},
      {"Tab is recorded, not a focus move",
       {{Qt::Key_Tab, scan::kTab, Qt::ControlModifier}},
       "Control+Tab",
       false,
       "Valid",
       "Save",
       R"({"action":"refresh","mods":["ctrl"],"key":"tab"})"},
      {"a German layout's Z names the key where it sits",
       {{Qt::Key_Z, scan::kY, meta}},
       "Cmd+Y",
       false,
       "Valid",
       "Save",
       R"({"action":"refresh","mods":["primary"],"key":"y"})"},
      {"letting go keeps the combination",
       {{Qt::Key_F, scan::kF, metaShift},
        {Qt::Key_F, scan::kF, metaShift, {}, true},
        {Qt::Key_Shift, scan::kShiftLeft, metaShift, {}, true},
        {Qt::Key_Meta, scan::kMetaLeft, meta, {}, true}},
       "Cmd+Shift+F",
       false,
       "Valid",
       "Save",
       R"({"action":"refresh","mods":["primary","shift"],"key":"f"})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The answer of the row before must be forgotten, or the wait for this row's answer would end
    // at once.
    outcome_.reset();
    open();
    keys(r.presses);
    EXPECT_EQ(combo_text(), r.combo);
    EXPECT_EQ(combo_dimmed(), r.dimmed);
    EXPECT_EQ(status_text(), r.status);
    auto* save = std_dialogs_test::action(newest(), QStringLiteral("Save"));
    auto* replace = std_dialogs_test::action(newest(), QStringLiteral("Replace"));
    ASSERT_TRUE(save && replace);
    const bool conflict = r.conflict.has_value();
    // Both actions exist in every state and exactly one is visible. Without a conflict that is
    // Save, even while it is disabled.
    EXPECT_EQ(save->isVisibleTo(newest()), !conflict);
    EXPECT_EQ(replace->isVisibleTo(newest()), conflict);
    if (!r.button) {
      EXPECT_FALSE(save->isEnabled());
      EXPECT_FALSE(replace->isEnabled());
      // Called past the disabled button, saving must still refuse and leave the dialog open.
      EXPECT_FALSE(recording()->_onSave());
      manager_->dismissAll();
      ASSERT_TRUE(crv_test::run_until([&] { return outcome_.has_value(); }));
      continue;
    }
    ASSERT_TRUE(std_dialogs_test::press(newest(), QString::fromLatin1(r.button)));
    ASSERT_TRUE(crv_test::run_until([&] { return outcome_.has_value(); }));
    ASSERT_TRUE(outcome_->has_value());
    EXPECT_EQ((*outcome_)->binding.dump(), r.saved);
    // The dialog only names the action that loses its combination; removing that action's bindings
    // is left to the caller.
    EXPECT_EQ((*outcome_)->conflictActionId, r.conflict);
  }
}

// ---- The display text ---------------------------------------------------------------------------

TEST_F(ShortcutSettingsFixture, FormatForShowsTheFirstValidBindingInTheFixedModifierOrder) {
  // Each option is formatted twice. A switched-off or passed-through configuration gives no text
  // when shortcuts have to be enabled, but still gives one when they need not be.
  struct Row {
    const char* name;
    const char* option;
    std::optional<QString> required;  // with requireEnabled
    std::optional<QString> any;       // without
  };
  const auto some = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
  // In "the first valid binding", X is skipped for its modifier "hyper" and F4 because it belongs
  // to another action, so F5 is shown and F6 is never reached. Stored modifier order has no
  // effect: alt, shift, ctrl, primary still reads Cmd+Control+Option+Shift.
  const std::vector<Row> rows = {
      {"not set", "", std::nullopt, std::nullopt},
      {"unreadable", "{oops", std::nullopt, std::nullopt},
      {"off",
       R"({"enabled":false,"bindings":[{"action":"refresh","key":"k","mods":["primary","shift"]}]})",
       std::nullopt, some("Cmd+Shift+K")},
      {"passing through",
       R"({"enabled":true,"pass_through":true,"bindings":[{"action":"refresh","key":"k","mods":["primary","shift"]}]})",
       std::nullopt, some("Cmd+Shift+K")},
      {"Shift stored before Command",
       R"({"enabled":true,"bindings":[{"action":"refresh","key":"k","mods":["shift","primary"]}]})",
       some("Cmd+Shift+K"), some("Cmd+Shift+K")},
      {"all four around a digit",
       R"({"enabled":true,"bindings":[{"action":"refresh","key":"digit7","mods":["alt","shift","ctrl","primary"]}]})",
       some("Cmd+Control+Option+Shift+7"), some("Cmd+Control+Option+Shift+7")},
      {"a short word",
       R"({"enabled":true,"bindings":[{"action":"refresh","key":"page_down","mods":["alt"]}]})",
       some("Option+PgDn"), some("Option+PgDn")},
      {"the first valid binding",
       R"({"enabled":true,"bindings":[{"action":"refresh","key":"x","mods":["hyper"]},)"
       R"({"action":"screenshot","key":"f4","mods":["alt"]},{"action":"refresh","key":"f5","mods":["ctrl"]},)"
       R"({"action":"refresh","key":"f6","mods":["ctrl"]}]})",
       some("Control+F5"), some("Control+F5")},
      {"another action's binding only",
       R"({"enabled":true,"bindings":[{"action":"screenshot","key":"delete","mods":["alt"]}]})",
       std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    set_local_option(kOption, QString::fromUtf8(r.option));
    EXPECT_EQ(ui::ShortcutDisplay::formatFor(ctx(), QStringLiteral("refresh")), r.required);
    EXPECT_EQ(ui::ShortcutDisplay::formatFor(ctx(), QStringLiteral("refresh"), false), r.any);
  }
  struct Word {
    const char* key;
    const char* shown;
  };
  // The words that differ from the stored key name: "digit0" loses its prefix, arrows lose theirs,
  // and function keys are put in capitals.
  for (const auto& w : std::vector<Word>{{"delete", "Del"},
                                         {"insert", "Ins"},
                                         {"arrow_up", "Up"},
                                         {"digit0", "0"},
                                         {"f12", "F12"},
                                         {"space", "Space"},
                                         {"page_up", "PgUp"}}) {
    EXPECT_EQ(ui::ShortcutDisplay::_keyDisplay(QString::fromLatin1(w.key)), w.shown) << w.key;
  }
}

}  // namespace
