// Keyboard shortcuts: the option "keyboard-shortcuts" and its matching rule,
// the session's action registry with the session actions, and the local
// dispatcher fed with key events, against the core library in this process.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "base/shared_state.h"
#include "desktop/session/session_shortcut_actions.h"
#include "desktop/widgets/tabbar_widget.h"
#include "log_capture.h"
#include "models/local_ui_shortcut_dispatcher.h"
#include "models/shortcut_model.h"
#include "models/shortcuts/shortcut_actions.h"
#include "models/shortcuts/shortcut_utils.h"
#include "models/state_model.h"
#include "session_test_support.h"

namespace {

using nlohmann::ordered_json;
using session_test::calls_of;
using session_test::peer_info_event;
using session_test::run_task;
using session_test::SessionFixture;

// Follows a shortcut from the stored option to the action it runs. The first tests parse the
// option, match key events against it and map toolkit keys to key names and keyboard usages. The
// session tests then check what the model writes to the core, when a window's cached copy is
// renewed, and which registered handler a trigger runs. The last group sends key events through a
// widget to the dispatcher, which consumes the whole press and runs its action at key-down or
// key-up. Tests that write the option past the model must reload the window's copy before they
// match keys.
const QString kOption = QStringLiteral("keyboard-shortcuts");

// The event has no text and no native scan code, so the key alone decides what it is.
QKeyEvent key_event(QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    bool repeat = false) {
  return QKeyEvent(type, key, mods, QString(), repeat);
}

// Lets every queued call posted so far run, so that an absence can be asserted
// after a later event.
void flush_queued() {
  // The zero timer is posted behind what is already queued, and its firing shows that the event
  // loop has turned. Tests call this before they claim that no action has run.
  bool marker = false;
  QTimer::singleShot(0, [&] { marker = true; });
  ASSERT_TRUE(crv_test::run_until([&] { return marker; }));
}

// ---- The option: reading and matching ---------------------------------------------------------

TEST(ShortcutConfigTest, ParsesOnlyWhatTheFormatAllows) {
  struct Row {
    const char* name;
    const char* text;
    bool enabled;
    bool passThrough;
    std::vector<std::string> actions;
  };
  // Types are strict: the text "true" does not switch anything on. Of the long list only "b" and
  // "f" survive: "a" has an unknown modifier, "c" a number as its key, "d" a text instead of a
  // list, "e" a 3 among its modifiers, and 7 is no object. One bad modifier drops the whole
  // binding, while an extra member such as "note" does not.
  const std::vector<Row> rows = {
      {"empty text", "", false, false, {}},
      {"a JSON array", "[1,2]", false, false, {}},
      {"no JSON at all", "enabled", false, false, {}},
      {"enabled as a text counts as off",
       R"({"enabled":"true","pass_through":"true"})",
       false,
       false,
       {}},
      {"enabled true", R"({"enabled":true})", true, false, {}},
      {"pass-through true", R"({"enabled":true,"pass_through":true})", true, true, {}},
      {"bad bindings dropped, empty mods kept",
       R"({"enabled":true,"bindings":[{"action":"a","key":"f5","mods":["super"]},{"action":"b","key":"f5","mods":[]},)"
       R"({"action":"c","key":1,"mods":["ctrl"]},{"action":"d","key":"x","mods":"ctrl"},7,)"
       R"({"action":"e","key":"x","mods":["ctrl",3]},{"action":"f","key":"x","mods":["shift","ctrl"],"note":1}]})",
       true,
       false,
       {"b", "f"}},
      {"bindings not a list", R"({"enabled":true,"bindings":{"action":"a"}})", true, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto config = ui::ShortcutConfig::parse(QString::fromUtf8(row.text));
    EXPECT_EQ(config.enabled(), row.enabled);
    EXPECT_EQ(config.passThrough(), row.passThrough);
    std::vector<std::string> actions;
    for (const auto& b : config.bindings()) actions.push_back(b["action"].get<std::string>());
    EXPECT_EQ(actions, row.actions);
  }
  // Further members of a binding are kept, in their order.
  auto config = ui::ShortcutConfig::parse(
      R"({"bindings":[{"key":"x","note":1,"action":"f","mods":["ctrl"]}]})");
  // The dumped text is compared because it also shows the order of the members, which must not
  // change when the option is read and written again.
  ASSERT_EQ(config.bindings().size(), 1u);
  EXPECT_EQ(config.bindings()[0].dump(), R"({"key":"x","note":1,"action":"f","mods":["ctrl"]})");
}

TEST(ShortcutConfigTest, MatchesOnlyTheExactModifierSet) {
  // "f6" has an empty modifier list: parsing keeps such a binding, but it must not fire, or a
  // plain key would be taken from the remote side. "first" and "second" share one combination to
  // show that the order in the list decides.
  const auto config = ui::ShortcutConfig::parse(
      R"({"enabled":true,"bindings":[{"action":"refresh","key":"f5","mods":["shift","primary"]},)"
      R"({"action":"never","key":"f6","mods":[]},{"action":"no_such_action","key":"k","mods":["alt"]},)"
      R"({"action":"first","key":"a","mods":["ctrl"]},{"action":"second","key":"a","mods":["ctrl"]}]})");
  const auto passing = ui::ShortcutConfig::parse(
      R"({"enabled":true,"pass_through":true,"bindings":[{"action":"refresh","key":"f5","mods":["shift","primary"]}]})");
  // Meta stands for Command on this platform.
  struct Row {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    const ui::ShortcutConfig* config;
    std::optional<QString> action;
  };
  // The held modifiers must equal the stored set, not just contain it: for shift+primary, Command
  // alone is too little and Command+Shift+Option too much. The stored order does not matter.
  const std::vector<Row> rows = {
      {"Command+Shift+F5", Qt::Key_F5, Qt::MetaModifier | Qt::ShiftModifier, &config,
       QStringLiteral("refresh")},
      {"Command+F5", Qt::Key_F5, Qt::MetaModifier, &config, std::nullopt},
      {"an extra modifier", Qt::Key_F5, Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier,
       &config, std::nullopt},
      {"Control is not Command", Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, &config,
       std::nullopt},
      {"empty mods never match", Qt::Key_F6, Qt::NoModifier, &config, std::nullopt},
      {"unknown action ids match", Qt::Key_K, Qt::AltModifier, &config,
       QStringLiteral("no_such_action")},
      {"the first binding wins", Qt::Key_A, Qt::ControlModifier, &config, QStringLiteral("first")},
      {"pass-through matches nothing", Qt::Key_F5, Qt::MetaModifier | Qt::ShiftModifier, &passing,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto event = key_event(QEvent::KeyPress, row.key, row.mods);
    EXPECT_EQ(row.config->matchEvent(event), row.action);
  }
}

TEST(ShortcutConfigTest, NamesOnlyBindableKeys) {
  struct Row {
    int key;
    Qt::KeyboardModifiers mods;
    std::optional<QString> name;
  };
  // Shift turns 1 into an exclamation mark, yet the name stays "digit1", so a binding with Shift
  // and a digit can match. The keypad flag rules out the 5 and the arrow there, but the keypad's
  // Enter shares its name with Return. Escape and the modifiers have no name.
  const std::vector<Row> rows = {
      {Qt::Key_A, Qt::NoModifier, QStringLiteral("a")},
      {Qt::Key_Z, Qt::NoModifier, QStringLiteral("z")},
      {Qt::Key_1, Qt::NoModifier, QStringLiteral("digit1")},
      {Qt::Key_0, Qt::NoModifier, QStringLiteral("digit0")},
      {Qt::Key_Exclam, Qt::ShiftModifier, QStringLiteral("digit1")},
      {Qt::Key_F12, Qt::NoModifier, QStringLiteral("f12")},
      {Qt::Key_Return, Qt::NoModifier, QStringLiteral("enter")},
      {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("enter")},
      {Qt::Key_PageUp, Qt::NoModifier, QStringLiteral("page_up")},
      {Qt::Key_Left, Qt::NoModifier, QStringLiteral("arrow_left")},
      {Qt::Key_Escape, Qt::NoModifier, std::nullopt},
      {Qt::Key_Minus, Qt::NoModifier, std::nullopt},
      {Qt::Key_5, Qt::KeypadModifier, std::nullopt},
      {Qt::Key_Left, Qt::KeypadModifier, std::nullopt},
      {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(ui::shortcutKeyNameForEvent(key_event(QEvent::KeyPress, row.key, row.mods)),
              row.name);
  }
  // "super" is not a modifier of the format and is dropped. The rest are put in the fixed order,
  // so that the same combination is written as the same text.
  EXPECT_EQ(ui::canonicalShortcutModsForSave({"shift", "super", "primary", "alt"}),
            QStringList({"primary", "alt", "shift"}));
}

// The one table from toolkit keys to keyboard usages, which the keyboard path
// also reads for modifiers whose side the platform does not tell.
TEST(PhysicalKeyTest, ToolkitKeysNameTheirKeyboardUsages) {
  struct Row {
    int key;
    ui::PhysicalKey usage;
  };
  // Letters run without a gap from 0x70004 for A, so Z is 25 further at 0x7001D. The digits start
  // at 1, and 0 follows 9 instead of preceding 1. A modifier whose side is unknown counts as the
  // left one, except AltGr, which is the right Alt. 0 means that there is no usage for the key.
  const std::vector<Row> rows = {
      {Qt::Key_A, 0x70004},
      {Qt::Key_Z, 0x7001D},
      {Qt::Key_1, 0x7001E},
      {Qt::Key_9, 0x70026},
      {Qt::Key_0, 0x70027},
      {Qt::Key_ParenRight, 0x70027},
      {Qt::Key_F1, 0x7003A},
      {Qt::Key_F12, 0x70045},
      {Qt::Key_Control, ui::hid::kControlLeft},
      {Qt::Key_Shift, ui::hid::kShiftLeft},
      {Qt::Key_Meta, ui::hid::kMetaLeft},
      {Qt::Key_AltGr, ui::hid::kAltRight},
      {Qt::Key_F13, 0},
      {Qt::Key_VolumeUp, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(ui::physicalKeyOfQtKey(row.key), row.usage);
  }
  // A known native scan code names the key, whatever the layout made of it;
  // without one the toolkit key stands in, a modifier counting as its left key.
  const auto physical = [](int key, quint32 scanCode, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // This constructor also takes the native scan code; the two zeros after it are the native
    // virtual key and native modifiers.
    return ui::physicalKeyOf(QKeyEvent(QEvent::KeyPress, key, mods, scanCode, 0, 0));
  };
  EXPECT_EQ(physical(Qt::Key_Control, 105), ui::hid::kControlRight);
  EXPECT_EQ(physical(Qt::Key_Control, 37), ui::hid::kControlLeft);
  EXPECT_EQ(physical(Qt::Key_Control, 0), ui::hid::kControlLeft);
  // The toolkit key says left and the scan code says right: the scan code wins.
  EXPECT_EQ(physical(Qt::Key_Super_L, 134), ui::hid::kMetaRight);
  EXPECT_EQ(physical(Qt::Key_Z, 29), 0x7001Cu);  // a German layout's Z sits on the Y key
  EXPECT_EQ(physical(Qt::Key_A, 7), 0x70004u);   // an unknown code: the toolkit key
  // With no scan code, the keypad flag alone tells the keypad's 1 from the one in the digit row,
  // which would be 0x7001E.
  EXPECT_EQ(physical(Qt::Key_1, 0, Qt::KeypadModifier), 0x70059u);
  EXPECT_EQ(physical(Qt::Key_1, 87, Qt::KeypadModifier), 0x70059u);
}

TEST(ShortcutConfigTest, PlatformFilterWithholdsResetCanvasOnly) {
  const auto all = ui::allActionEntries(ui::kKeyboardShortcutActionGroups());
  // Both totals are fixed numbers: an action added to the table has to be counted here and below,
  // unless the platform withholds it.
  EXPECT_EQ(all.size(), 55u);
  const auto offered = ui::allActionEntries(ui::filterKeyboardShortcutActionGroupsForPlatform(
      ui::ShortcutModel::currentPlatformCapabilities()));
  EXPECT_EQ(offered.size(), 54u);
  for (const auto& e : offered) EXPECT_NE(e.id, "reset_canvas");

  // An excluded id empties its subgroup, which then goes.
  ui::ShortcutPlatformCapabilities caps;
  caps.excludedActionIds = {"plug_out_all_virtual_displays"};
  const auto groups = ui::filterKeyboardShortcutActionGroupsForPlatform(caps);
  // An action can sit directly in a group or inside a subgroup, so each child is a variant, and
  // only subgroups carry the title looked for here.
  bool virtualDisplayShown = false;
  for (const auto& group : groups) {
    for (const auto& child : group.children) {
      if (auto* sub = std::get_if<ui::KeyboardShortcutActionSubgroup>(&child)) {
        virtualDisplayShown |= sub->title == "Virtual display";
      }
    }
  }
  EXPECT_FALSE(virtualDisplayShown);

  const auto raw = ui::ShortcutConfig::parse(
      R"({"enabled":true,"bindings":[{"action":"reset_canvas","key":"r","mods":["alt"]},)"
      R"({"action":"mine","key":"m","mods":["alt"]}]})");
  // An empty argument still withholds "reset_canvas", while "mine" stays although the table lacks
  // it: the filter removes what is excluded and does not ask whether an id is known.
  const auto active = raw.forPlatform({});
  // Filtering returns a new configuration; the one read from the option keeps both bindings and
  // can still be written back in full.
  EXPECT_EQ(raw.bindings().size(), 2u);
  ASSERT_EQ(active.bindings().size(), 1u);
  EXPECT_EQ(active.bindings()[0]["action"], "mine");
  EXPECT_TRUE(active.enabled());
}

// ---- The option against the core ---------------------------------------------------------------

class ShortcutSessionTest : public SessionFixture {
 protected:
  // The built-in option and the simulated machine belong to the core in this process, not to the
  // fixture, so a value left there would reach the next test.
  void TearDown() override {
    corvalis_core::test::set_buildin_option("hide-toolbar-display-settings", "");
    corvalis_core::test::simulated_machine() = {};
    SessionFixture::TearDown();
  }
  // The substitute text is not JSON, so a failed read makes stored() throw instead of passing for
  // an empty option.
  QString option() {
    return bridge().mainGetLocalOption(kOption).value_or(QStringLiteral("<error>"));
  }
  // This writes through the bridge and not through the model, as another window would. The
  // window's cached configuration does not notice until it is reloaded or the focused window
  // changes.
  void set_option(const QString& text) {
    // The lambda captures nothing and gets its values as parameters, because a coroutine's frame
    // keeps its parameters but not the captures of a temporary lambda.
    ASSERT_TRUE(run_task([](ui::CorvalisImpl& b, QString t) -> QCoro::Task<void> {
      co_await b.mainSetLocalOption(kOption, t);
    }(bridge(), text)));
  }
  ordered_json stored() { return ordered_json::parse(option().toStdString()); }
  // The model's own answer. A task that does not finish fails the expectation and then counts as
  // false.
  bool set_enabled(ui::ShortcutModel& model, bool on) {
    std::optional<bool> result;
    EXPECT_TRUE(
        run_task([](ui::ShortcutModel& m, bool o, std::optional<bool>& r) -> QCoro::Task<void> {
          r = co_await m.setEnabled(o);
        }(model, on, result)));
    return result.value_or(false);
  }
  std::vector<std::string> stored_actions() {
    std::vector<std::string> out;
    // Kept in a local, since looping over a member of the temporary from stored() would read a
    // destroyed object. The object is const, so "bindings" has to exist.
    const ordered_json object = stored();
    for (const auto& b : object["bindings"]) out.push_back(b["action"].get<std::string>());
    return out;
  }
};

// Whether the defaults are written depends on "bindings" being absent, not on it being empty. An
// empty list is the user's choice and has to survive being switched off and on.
TEST_F(ShortcutSessionTest, SwitchingOnSeedsTheDefaultsOnce) {
  auto& model = make_ffi().shortcutModel();
  // An object with a foreign member and no "bindings": the defaults must be added beside "theme".
  set_option(R"({"theme":"kept"})");

  ASSERT_TRUE(set_enabled(model, true));
  EXPECT_EQ(stored_actions(),
            (std::vector<std::string>{"switch_display_next", "switch_display_prev",
                                      "toggle_fullscreen", "close_tab"}));
  EXPECT_EQ(stored()["theme"], "kept");
  EXPECT_EQ(calls_of("wire_main_reload_keyboard_shortcuts").size(), 1u);
  EXPECT_TRUE(model.isEnabled());

  // The user empties the list; switching off and on again keeps it empty.
  set_option(R"({"theme":"kept","enabled":true,"bindings":[]})");
  ASSERT_TRUE(set_enabled(model, false));
  ASSERT_TRUE(set_enabled(model, true));
  EXPECT_EQ(stored()["bindings"], ordered_json::array());
  EXPECT_EQ(stored()["enabled"], true);

  // Switching on normalises a list that holds bad bindings.
  set_option(
      R"({"bindings":[{"action":"x","key":"a","mods":["meta"]},{"action":"y","key":"b","mods":["alt"]}]})");
  ASSERT_TRUE(set_enabled(model, true));
  // "meta" is not a modifier name of the format, so "x" goes and "y" remains. The defaults are not
  // added, because a list was there.
  EXPECT_EQ(stored_actions(), std::vector<std::string>{"y"});
}

// Switching on has to fail as a whole when the defaults cannot be read. Writing "enabled" alone
// would leave shortcuts on without any binding.
TEST_F(ShortcutSessionTest, UndecodableDefaultsWriteNothing) {
  auto& model = make_ffi().shortcutModel();
  corvalis_core::test::simulated_machine().default_keyboard_shortcuts = "{not a list";
  set_option(QString());
  // The line above is itself a recorded write and would spoil the check that none was made.
  corvalis_core::test::clear_recorded_calls();

  EXPECT_FALSE(set_enabled(model, true));
  EXPECT_EQ(option(), "");
  EXPECT_TRUE(calls_of("wire_main_set_local_option").empty());
  EXPECT_TRUE(calls_of("wire_main_reload_keyboard_shortcuts").empty());
}

TEST_F(ShortcutSessionTest, PassThroughKeepsTheBindingsAsWritten) {
  auto& model = make_ffi().shortcutModel();
  set_option(R"({"enabled":true,"bindings":[{"action":"x","key":"a","mods":["meta"]}]})");
  std::optional<bool> done;
  ASSERT_TRUE(run_task([](ui::ShortcutModel& m, std::optional<bool>& r) -> QCoro::Task<void> {
    r = co_await m.setPassThrough(true);
  }(model, done)));
  EXPECT_EQ(done, true);
  // The binding with the unknown modifier "meta" is still there: unlike switching on, this switch
  // does not normalise the list. The new member is added at the end.
  EXPECT_EQ(
      option(),
      R"({"enabled":true,"bindings":[{"action":"x","key":"a","mods":["meta"]}],"pass_through":true})");
  EXPECT_TRUE(model.isPassThrough());
}

// A key costs no call into the core; the window's copy follows this window's
// writes and is read again when the focused window changes.
TEST_F(ShortcutSessionTest, KeysReadTheWindowsCachedConfiguration) {
  auto& model = make_ffi().shortcutModel();
  set_option(R"({"enabled":true,"bindings":[{"action":"refresh","key":"f5","mods":["primary"]}]})");
  // The option was written past the model, so the window's copy has to be renewed by hand.
  ui::reloadKeyboardShortcuts(ctx());
  const auto press = key_event(QEvent::KeyPress, Qt::Key_F5, Qt::MetaModifier);
  EXPECT_EQ(model.config(true).matchEvent(press), "refresh");

  corvalis_core::test::clear_recorded_calls();
  // Twenty matches stand for twenty key presses; none of them may read the option from the core.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(model.config(true).matchEvent(press), "refresh");
  EXPECT_TRUE(calls_of("wire_main_get_local_option").empty());

  // Another window writes the option; this one learns it when it gets the focus back.
  set_option(
      R"({"enabled":false,"bindings":[{"action":"refresh","key":"f5","mods":["primary"]}]})");
  // The option is already switched off in the core, but the old copy still answers until the focus
  // moves.
  EXPECT_EQ(model.config(true).matchEvent(press), "refresh");
  QWidget other;
  // Activating a second window changes the focused window, which is what makes the model read the
  // option again. That happens through the event loop, so the result is awaited.
  other.show();
  other.activateWindow();
  ASSERT_TRUE(
      crv_test::run_until([&] { return !model.config(true).matchEvent(press).has_value(); }));

  // A write of this window is seen at once.
  ASSERT_TRUE(set_enabled(model, true));
  EXPECT_EQ(model.config(true).matchEvent(press), "refresh");
}

// Two sessions of one window get the same key and the same configuration. Only the kind of session
// differs, so the refusal must come from the session's model and not from the option.
TEST_F(ShortcutSessionTest, CameraViewSessionsMatchNothing) {
  set_option(R"({"enabled":true,"bindings":[{"action":"refresh","key":"f5","mods":["primary"]}]})");
  ui::reloadKeyboardShortcuts(ctx());
  ui::SessionStartArgs cameraArgs;
  cameraArgs.isViewCamera = true;
  auto& camera = started(QStringLiteral("scripted-camera"), cameraArgs);
  auto& desktop = started(QStringLiteral("scripted-desktop"));
  const auto press = key_event(QEvent::KeyPress, Qt::Key_F5, Qt::MetaModifier);
  EXPECT_EQ(desktop.shortcutModel().matchKeyEvent(press), "refresh");
  EXPECT_EQ(camera.shortcutModel().matchKeyEvent(press), std::nullopt);
}

// ---- Triggering actions ------------------------------------------------------------------------

TEST_F(ShortcutSessionTest, HiddenToolbarSectionsDisableTheirShortcuts) {
  auto& ffi = started(QStringLiteral("scripted-hide"));
  // Records the ids in the order in which the handlers ran. The handlers hold it by reference and
  // their id by value, since id changes with the loop.
  std::vector<QString> ran;
  for (const char* id : {"toggle_mute", "toggle_chat", "keyboard_mode_map"}) {
    ffi.shortcutModel().register_(QString::fromLatin1(id), [&ran, id]() -> QCoro::Task<void> {
      ran.push_back(QString::fromLatin1(id));
      co_return;
    });
  }
  // Hides one toolbar section. "toggle_mute" is dropped with it, while the chat and keyboard
  // actions are not affected.
  corvalis_core::test::set_buildin_option("hide-toolbar-display-settings", "Y");
  for (const char* id : {"toggle_mute", "toggle_chat", "keyboard_mode_map"}) {
    // Sent as the core's own event, so the whole path from the event stream to the handler is
    // tested, not just the call to the model.
    inject(ffi, QJsonObject{{"name", "shortcut_triggered"}, {"action", id}});
  }
  ASSERT_TRUE(crv_test::run_until([&] { return ran.size() == 2; }));
  // The core's stream delivers in order, so the display action was seen first and dropped.
  EXPECT_EQ(ran, (std::vector<QString>{"toggle_chat", "keyboard_mode_map"}));
}

// A trigger has no caller to report to, so a handler that throws or does not exist ends up in the
// log. A closed session takes no registrations and stays silent even there.
TEST_F(ShortcutSessionTest, TriggersLogFailuresAndIgnoreClosedSessions) {
  auto& ffi = started(QStringLiteral("scripted-log"));
  auto& model = ffi.shortcutModel();
  int refreshed = 0;
  int ran = 0;
  model.register_("refresh", [&]() -> QCoro::Task<void> {
    ++ran;
    // The co_return after this is never reached, but without it the lambda would not be a
    // coroutine and the exception would not travel through the task.
    throw std::runtime_error("peer gone");
    co_return;
  });
  // A refresher that replaces the registration makes the trigger give up.
  model.registerRefresher({"screenshot"}, [&]() -> QCoro::Task<void> {
    ++refreshed;
    model.registerRefresher({"screenshot"}, []() -> QCoro::Task<void> { co_return; });
    co_return;
  });
  // Registered, but it must not run: the trigger first calls the refresher, which puts another one
  // in its place, and the trigger then gives up instead of using a handler that may be out of
  // date.
  model.register_("screenshot", [&]() -> QCoro::Task<void> {
    ++ran;
    co_return;
  });
  ui_test::LogCapture log;
  model.onTriggered("refresh");
  model.onTriggered("screenshot");
  model.onTriggered("nothing_registered");
  // The handlers never suspend, so they have finished when onTriggered returns and no wait is
  // needed. The one run is that of "refresh", which counted before it threw.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(refreshed, 1);
  EXPECT_TRUE(log.mentions("shortcut_triggered: handler failed for refresh: peer gone"));
  EXPECT_TRUE(log.mentions("shortcut_triggered: no handler for nothing_registered"));

  // The next trigger runs normally.
  model.onTriggered("refresh");
  EXPECT_EQ(ran, 2);

  ASSERT_TRUE(run_task(ffi.close()));
  // The lines logged so far mention "shortcut_triggered" and would make the last check fail.
  log.lines().clear();
  model.register_("refresh", [&]() -> QCoro::Task<void> {
    ++ran;
    co_return;
  });
  model.onTriggered("refresh");
  EXPECT_EQ(ran, 2);
  // Registering after the close had no effect, so a late registration cannot keep a handler alive
  // in a finished session.
  EXPECT_FALSE(model.hasHandler("refresh"));
  EXPECT_FALSE(log.mentions("shortcut_triggered"));
}

TEST_F(ShortcutSessionTest, DisplaySwitchingWraps) {
  const char* three =
      R"([{"x":0,"y":0,"width":800,"height":600},{"x":800,"y":0,"width":800,"height":600},)"
      R"({"x":1600,"y":0,"width":800,"height":600}])";
  struct Row {
    const char* name;
    int current;
    const char* action;
    int32_t expected;
  };
  // A current display of -1 stands for all displays at once; going back from there lands on the
  // last one. With three displays numbered 0 to 2, next from 2 is 0 and previous from 0 is 2.
  const std::vector<Row> rows = {
      {"next from the last", 2, "switch_display_next", 0},
      {"previous from all displays", -1, "switch_display_prev", 2},
      {"previous from the first", 0, "switch_display_prev", 2},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& ffi = started(QStringLiteral("scripted-disp-%1").arg(n++));
    inject(ffi, peer_info_event(three));
    ASSERT_TRUE(info_received(ffi));
    // Lets anything the peer info has queued run first, so that it cannot overwrite the current
    // display set on the next line.
    flush_queued();
    ffi.ffiModel().peerInfo().currentDisplay = row.current;
    ui::registerSessionShortcutActions(ffi);
    // Without this, front() below could be the switch made by the row before.
    corvalis_core::test::clear_recorded_calls();
    ffi.shortcutModel().onTriggered(QString::fromLatin1(row.action));
    ASSERT_TRUE(
        crv_test::run_until([] { return !calls_of("wire_session_switch_display").empty(); }));
    const auto call = calls_of("wire_session_switch_display").front();
    EXPECT_EQ(call.args[2], nlohmann::json::array({row.expected}));
    // The session's own idea of the current display has to move with the request; otherwise a
    // second press would start from the old display.
    EXPECT_EQ(ffi.ffiModel().peerInfo().currentDisplay, row.expected);
  }
}

TEST_F(ShortcutSessionTest, KeyboardModesFollowTheInputSourceAndThePeer) {
  auto& ffi = started(QStringLiteral("scripted-kbd"));
  auto info = peer_info_event(session_test::kTwoDisplays);
  // The peer's additions are a JSON text inside the event, not a nested object.
  info["platform_additions"] = R"({"is_wayland":true})";
  inject(ffi, info);
  ASSERT_TRUE(info_received(ffi));
  ASSERT_TRUE(ffi.ffiModel().peerInfo().isWayland());
  ui::registerSessionShortcutActions(ffi);
  // With this input source and a Wayland peer the translate mode is refused and the map mode is
  // allowed. The source belongs to the window's state and has to be set before the actions are
  // triggered.
  ASSERT_TRUE(run_task(
      ui::stateGlobal(ctx()).setInputSource(ffi.sessionId(), QStringLiteral("Input source 2"))));
  corvalis_core::test::clear_recorded_calls();

  ffi.shortcutModel().onTriggered("keyboard_mode_translate");
  ffi.shortcutModel().onTriggered("keyboard_mode_map");
  ASSERT_TRUE(
      crv_test::run_until([] { return !calls_of("wire_session_set_keyboard_mode").empty(); }));
  // The translate mode was refused before the map mode was asked for.
  const auto sets = calls_of("wire_session_set_keyboard_mode");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].args[1], "map");
}

TEST_F(ShortcutSessionTest, ShowingMyCursorAlsoMakesTheSessionViewOnly) {
  auto& ffi = started(QStringLiteral("scripted-cursor"));
  inject(ffi, peer_info_event(session_test::kTwoDisplays));
  ASSERT_TRUE(info_received(ffi));
  ui::registerSessionShortcutActions(ffi);
  // The session must not be view-only yet, or the wait below would end without proving anything.
  ASSERT_FALSE(ffi.ffiModel().viewOnly);

  ffi.shortcutModel().onTriggered("toggle_show_my_cursor");
  ASSERT_TRUE(crv_test::run_until([&] { return ffi.ffiModel().viewOnly; }));
  EXPECT_TRUE(ffi.ffiModel().showMyCursor);

  // Leaving view-only reads the cursor toggle back: still on.
  ffi.shortcutModel().onTriggered("toggle_view_only");
  ASSERT_TRUE(crv_test::run_until([&] { return !ffi.ffiModel().viewOnly; }));
  EXPECT_TRUE(ffi.ffiModel().showMyCursor);
}

TEST_F(ShortcutSessionTest, TabActionsSwitchAndCloseTabs) {
  auto& a = started(QStringLiteral("scripted-tab-a"));
  auto& b = started(QStringLiteral("scripted-tab-b"));
  auto tabs = std::make_shared<ui::DesktopTabController>(ctx(), ui::DesktopTabType::remoteScreen);
  // The tab keys are the session ids, which is how an action finds the tab of its own session. The
  // third tab has no session behind it.
  for (const QString& key : {a.id(), b.id(), QStringLiteral("c")}) {
    ui::TabInfo tab;
    tab.key = key;
    tab.label = key;
    tab.page = new QLabel(key);
    tabs->add(std::move(tab));
  }
  ui::registerSessionShortcutActions(a, tabs.get());
  ui::registerSessionShortcutActions(b, tabs.get());

  // The first tab is at index 0, so the previous one wraps round to index 2.
  a.shortcutModel().onTriggered("switch_tab_prev");
  EXPECT_EQ(tabs->state().selected, 2);
  b.shortcutModel().onTriggered("switch_tab_next");
  // Counted from the tab of session b at index 1, next is 2. Counted from the selected tab,
  // already 2, it would have wrapped to 0.
  EXPECT_EQ(tabs->state().selected, 2);

  b.shortcutModel().onTriggered("close_tab");
  ASSERT_TRUE(crv_test::run_until([&] { return tabs->length() == 2; }));
  // The tab of session b is closed although another tab was selected, so "c" moves up to index 1.
  EXPECT_EQ(tabs->state().tabs[1].key, "c");

  // A single tab has nowhere to go.
  tabs->remove(1);
  tabs->jumpTo(0);
  a.shortcutModel().onTriggered("switch_tab_next");
  EXPECT_EQ(tabs->state().selected, 0);
  tabs->clear();
}

// ---- The local dispatcher with key events ------------------------------------------------------

// The remote view as far as the dispatcher sees it: every key event goes to
// the dispatcher first without a matcher, then, in a view-only session, with one.
class KeySink : public QWidget {
 public:
  // Both are held by reference, so the sink has to be destroyed before the dispatcher and the
  // session.
  KeySink(ui::LocalUiShortcutDispatcher& dispatcher, ui::FFI& ffi)
      : dispatcher_(dispatcher), ffi_(ffi) {}
  // Per event of a non-modifier key: whether the dispatcher consumed it.
  std::vector<bool> consumed;
  // In a session that is not view-only the second offer is left out, so no key can start a
  // shortcut here.
  bool viewOnly = true;

 protected:
  void keyPressEvent(QKeyEvent* event) override { offer(*event); }
  void keyReleaseEvent(QKeyEvent* event) override { offer(*event); }

 private:
  void offer(const QKeyEvent& event) {
    // Refers to the event of this call, so it may only be used while offer() is running.
    auto match = [&]() { return ffi_.shortcutModel().matchKeyEvent(event); };
    // The first offer can only continue a press that the dispatcher already holds, such as its
    // repeats and its key-up; with no matcher it cannot start one. Only if that fails does the
    // second look for a shortcut.
    const bool taken = dispatcher_.tryDispatch(event) ||
                       (viewOnly && dispatcher_.tryDispatch(event, match, viewOnly));
    // QTest presses and releases the modifiers around the key; only the key is recorded.
    if (!ui::isModifierKey(ui::physicalKeyOf(event))) consumed.push_back(taken);
  }
  ui::LocalUiShortcutDispatcher& dispatcher_;
  ui::FFI& ffi_;
};

class DispatcherTest : public ShortcutSessionTest {
 protected:
  // The order matters: the option is written, then the window's copy is reloaded, and only then
  // can keys match. The three handlers note their id, so the tests see which action ran and how
  // often.
  void SetUp() override {
    ShortcutSessionTest::SetUp();
    set_option(R"({"enabled":true,"bindings":[{"action":"close_tab","key":"w","mods":["primary"]},)"
               R"({"action":"refresh","key":"f5","mods":["primary"]},)"
               R"({"action":"toggle_view_only","key":"v","mods":["primary","shift"]}]})");
    ui::reloadKeyboardShortcuts(ctx());
    ffi_ = &started(QStringLiteral("scripted-keys"));
    for (const char* id : {"close_tab", "refresh", "toggle_view_only"}) {
      ffi_->shortcutModel().register_(QString::fromLatin1(id), [this, id]() -> QCoro::Task<void> {
        ran_.push_back(QString::fromLatin1(id));
        co_return;
      });
    }
    // The dispatcher is tied to the model of this session, so its actions run there whichever tab
    // is in front later.
    dispatcher_ = std::make_unique<ui::LocalUiShortcutDispatcher>(
        ctx(), ui::LocalUiShortcutDispatcher::sessionAction(ffi_->shortcutModel()));
    sink_ = std::make_unique<KeySink>(*dispatcher_, *ffi_);
  }
  // Taken down in reverse order of use: the sink refers to the dispatcher, and the dispatcher to
  // the session that the base class closes.
  void TearDown() override {
    sink_.reset();
    dispatcher_.reset();
    ShortcutSessionTest::TearDown();
  }
  // A held key arrives as pairs of release and press, both flagged as automatic repeats. Such a
  // release does not mean that the key went up.
  void send_repeat(int key, Qt::KeyboardModifiers mods) {
    QKeyEvent release(QEvent::KeyRelease, key, mods, QString(), true);
    QApplication::sendEvent(sink_.get(), &release);
    QKeyEvent press(QEvent::KeyPress, key, mods, QString(), true);
    QApplication::sendEvent(sink_.get(), &press);
  }

  ui::FFI* ffi_ = nullptr;
  std::unique_ptr<ui::LocalUiShortcutDispatcher> dispatcher_;
  std::unique_ptr<KeySink> sink_;
  std::vector<QString> ran_;
};

TEST_F(DispatcherTest, CloseTabRunsOnKeyUpAndTheWholePressIsConsumed) {
  QTest::keyPress(sink_.get(), Qt::Key_W, Qt::MetaModifier);
  // Adds a release and a press to the record. If the repeated release were taken for the real one,
  // "close_tab" would already have run at the check below.
  send_repeat(Qt::Key_W, Qt::MetaModifier);
  flush_queued();
  EXPECT_TRUE(ran_.empty());
  QTest::keyRelease(sink_.get(), Qt::Key_W, Qt::MetaModifier);
  ASSERT_TRUE(crv_test::run_until([&] { return !ran_.empty(); }));
  EXPECT_EQ(ran_, std::vector<QString>{"close_tab"});
  // Press, repeated release, repeated press and final release: all four are kept from the remote
  // side, which would otherwise see a key-up without its key-down.
  EXPECT_EQ(sink_->consumed, (std::vector<bool>{true, true, true, true}));

  // The next press of W alone is no shortcut and goes on.
  QTest::keyClick(sink_.get(), Qt::Key_W);
  // The click adds a press and a release, 4 + 2 = 6. Neither is consumed, so nothing of the
  // finished shortcut is still held.
  EXPECT_EQ(sink_->consumed.size(), 6u);
  EXPECT_FALSE(sink_->consumed[4]);
  EXPECT_FALSE(sink_->consumed[5]);
}

TEST_F(DispatcherTest, ImmediateActionsRunAtKeyDown) {
  QTest::keyPress(sink_.get(), Qt::Key_F5, Qt::MetaModifier);
  // The key is still down here; the action is queued at key-down and not run inside the event,
  // hence the wait.
  ASSERT_TRUE(crv_test::run_until([&] { return !ran_.empty(); }));
  QTest::keyRelease(sink_.get(), Qt::Key_F5, Qt::MetaModifier);
  flush_queued();
  // Still a single run after the release and a turn of the event loop: the key-up is consumed but
  // triggers nothing more.
  EXPECT_EQ(ran_, std::vector<QString>{"refresh"});
  EXPECT_EQ(sink_->consumed, (std::vector<bool>{true, true}));

  // Extra modifiers block the match; the key-up of a key that never fired goes on.
  QTest::keyPress(sink_.get(), Qt::Key_F5, Qt::MetaModifier | Qt::AltModifier);
  QTest::keyRelease(sink_.get(), Qt::Key_F5, Qt::MetaModifier | Qt::AltModifier);
  flush_queued();
  // Option makes the set differ from the stored one, so the press goes on. Its release has to go
  // on as well, or the remote side would keep the key down.
  EXPECT_EQ(sink_->consumed, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(ran_.size(), 1u);
}

// Clearing cancels what should run, not the knowledge that the key is down. The key-up of W is
// still consumed, because its key-down was never passed on.
TEST_F(DispatcherTest, ClearDropsPendingActionsButKeepsTheKeyConsumed) {
  QTest::keyPress(sink_.get(), Qt::Key_W, Qt::MetaModifier);
  dispatcher_->clear();
  QTest::keyRelease(sink_.get(), Qt::Key_W, Qt::MetaModifier);
  // An immediate action queued before a clear does not run either.
  QTest::keyPress(sink_.get(), Qt::Key_F5, Qt::MetaModifier);
  dispatcher_->clear();
  flush_queued();
  EXPECT_TRUE(ran_.empty());
  // W down, W up and F5 down; F5 is not released in this test.
  EXPECT_EQ(sink_->consumed, (std::vector<bool>{true, true, true}));
  // The number grows by one with each clear, and there were two.
  EXPECT_EQ(dispatcher_->generation(), 2);
}

// The keyboard path hands its own event records to the dispatcher.
TEST_F(DispatcherTest, KeyRecordsOfTheKeyboardPathAreDispatchedAlike) {
  // A type local to the test: the dispatcher takes any record with these member names, so it does
  // not depend on the type that the keyboard path uses.
  struct Record {
    enum class Type { down, repeat, up };
    Type type;
    quint32 usbHid;
  };
  // The usage of W, the 23rd letter: 0x70004 + 22 = 0x7001A.
  const quint32 w = 0x7001A;
  const auto closeTab = [] { return std::optional<QString>(QStringLiteral("close_tab")); };
  // A key-up whose key-down the dispatcher has not taken is passed on.
  EXPECT_FALSE(dispatcher_->tryDispatch(Record{Record::Type::up, w}));
  EXPECT_TRUE(dispatcher_->tryDispatch(Record{Record::Type::down, w}, closeTab, true));
  // No matcher is needed once the key is held: the repeat is consumed because its down was. The
  // action still waits for the key-up.
  EXPECT_TRUE(dispatcher_->tryDispatch(Record{Record::Type::repeat, w}));
  flush_queued();
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(dispatcher_->tryDispatch(Record{Record::Type::up, w}));
  ASSERT_TRUE(crv_test::run_until([&] { return !ran_.empty(); }));
  EXPECT_EQ(ran_, std::vector<QString>{"close_tab"});

  // A repeat counts as a down for the restore.
  ASSERT_TRUE(dispatcher_->resumeModifiersAfterViewOnly(w, {ui::hid::kMetaLeft}));
  // The usage 0x70004 is the letter A. Command is still held when its repeat arrives, so Command
  // is handed out to be pressed again before it.
  EXPECT_EQ(dispatcher_->takeModifiersToRestore(Record{Record::Type::repeat, 0x70004},
                                                {ui::hid::kMetaLeft}),
            std::vector<ui::PhysicalKey>{ui::hid::kMetaLeft});
}

// A key pressed in one tab and released in another still runs its action for
// the session where it was pressed.
TEST_F(DispatcherTest, DeferredActionsBelongToTheSessionOfTheKeyDown) {
  auto& other = started(QStringLiteral("scripted-other"));
  std::vector<QString> otherRan;
  other.shortcutModel().register_("close_tab", [&]() -> QCoro::Task<void> {
    otherRan.push_back("close_tab");
    co_return;
  });
  // A second dispatcher in the same window, tied to the other session, as when another tab comes
  // to the front while the key is down.
  ui::LocalUiShortcutDispatcher second(ctx(), ui::LocalUiShortcutDispatcher::sessionAction(other.shortcutModel()));
  QTest::keyPress(sink_.get(), Qt::Key_W, Qt::MetaModifier);
  auto release = key_event(QEvent::KeyRelease, Qt::Key_W, Qt::MetaModifier);
  // This dispatcher never saw the press and still consumes the release, so the keys held down are
  // shared between the dispatchers of a window. That also means a test should not leave a key down
  // without need.
  EXPECT_TRUE(second.tryDispatch(release));
  ASSERT_TRUE(crv_test::run_until([&] { return !ran_.empty(); }));
  // The other session has its own handler for the same id; it gets a turn of the event loop before
  // the test states that it did not run.
  flush_queued();
  EXPECT_TRUE(otherRan.empty());
}

TEST_F(DispatcherTest, ModifiersHeldAcrossAViewOnlyShortcutArePressedAgain) {
  using namespace ui::hid;
  const ui::PhysicalKey letterA = 0x70004;
  const ui::PhysicalKey letterB = 0x70005;
  // Modifiers pressed while the session was view-only never reached the remote side. Once it
  // accepts input again they have to be sent as pressed, or the next letter would arrive there
  // without them.
  const ui::PhysicalKeySet both{kMetaLeft, kShiftLeft};
  // Command and Shift held, V fires "toggle_view_only" in the view-only session.
  QTest::keyPress(sink_.get(), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
  ASSERT_TRUE(crv_test::run_until([&] { return !ran_.empty(); }));
  QTest::keyRelease(sink_.get(), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
  // Tells that the last shortcut fired in a view-only session, so that input can be taken up
  // again.
  EXPECT_TRUE(dispatcher_->resumeAfterViewOnly());

  // The next key event, both still held, schedules both; only once.
  EXPECT_TRUE(dispatcher_->resumeModifiersAfterViewOnly(letterA, both));
  // Asking a second time must not schedule the keys again, or the remote side would get them
  // pressed twice.
  EXPECT_FALSE(dispatcher_->resumeModifiersAfterViewOnly(letterA, both));
  // Modifier key-downs never hand the set out; the letter's key-down does, once.
  EXPECT_TRUE(dispatcher_->takeModifiersToRestore(kControlLeft, true, both).empty());
  // The keys come in ascending order of their usages, so Shift stands before Command although the
  // set above names Command first.
  EXPECT_EQ(dispatcher_->takeModifiersToRestore(letterA, true, both),
            (std::vector<ui::PhysicalKey>{kShiftLeft, kMetaLeft}));
  EXPECT_TRUE(dispatcher_->takeModifiersToRestore(letterA, true, both).empty());

  // Again, with Shift released before the letter: only Command is pressed again.
  QTest::keyPress(sink_.get(), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
  ASSERT_TRUE(crv_test::run_until([&] { return ran_.size() == 2; }));
  QTest::keyRelease(sink_.get(), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_TRUE(dispatcher_->resumeModifiersAfterViewOnly(letterB, both));
  // A key-up hands nothing out either. The set passed along is what is still held at that moment,
  // now without Shift.
  EXPECT_TRUE(dispatcher_->takeModifiersToRestore(kShiftLeft, false, ui::PhysicalKeySet{kMetaLeft})
                  .empty());
  // Shift was scheduled too but has been let go since. Pressing it again would leave it stuck on
  // the remote side, with no key-up to follow.
  EXPECT_EQ(dispatcher_->takeModifiersToRestore(letterB, true, ui::PhysicalKeySet{kMetaLeft}),
            std::vector<ui::PhysicalKey>{kMetaLeft});

  // The event's own modifier key is not scheduled for itself.
  QTest::keyPress(sink_.get(), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
  ASSERT_TRUE(crv_test::run_until([&] { return ran_.size() == 3; }));
  EXPECT_TRUE(dispatcher_->resumeModifiersAfterViewOnly(kShiftLeft, both));
  // Shift is the key of the event itself and reaches the remote side on its own, so only Command
  // has to be restored.
  EXPECT_EQ(dispatcher_->modifiersToRestore(), std::set<ui::PhysicalKey>{kMetaLeft});
  // Ends the third press, so that V is not left held after the test.
  QTest::keyRelease(sink_.get(), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
}

}  // namespace
