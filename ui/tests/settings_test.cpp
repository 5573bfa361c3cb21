// The settings tab: its tab list per build, the jump to a tab from outside,
// the dark layer while this machine is controlled, the setting rows, and the
// General and Display tabs with their two sliders, against the core's store.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "settings_support.h"
#include "widgets/dialog_inputs.h"
#include "widgets/setting_widgets.h"

namespace {

using namespace settings_test;
using ui::SettingsTabKey;

APP_TEST_TEMP_HOME();

using Keys = std::vector<SettingsTabKey>;

// ---- the window -----------------------------------------------------------------------------------

class SettingsWindow : public SettingsFixture {};

// Runs in two parts: the table reads the list straight from probe windows, then the fixture's own
// window opens the page itself and shows what a hidden start tab does to the selection.
TEST_F(SettingsWindow, TheTabListFollowsTheBuildAndOpensOnAVisibleTab) {
  struct Case {
    const char* name;
    corvalis_core::BuildFlavour flavour;
    const char* buildin;  // set to "Y"
    Keys keys;
  };
  // The expected lists are compared as vectors, so the order of the tabs counts as well as their
  // presence: general, safety, network, display, account, about, with the hidden ones left out.
  const auto S = SettingsTabKey::safety, N = SettingsTabKey::network, G = SettingsTabKey::general,
             D = SettingsTabKey::display, A = SettingsTabKey::account, B = SettingsTabKey::about;
  const Case cases[] = {
      {"stock", {}, nullptr, {G, S, N, D, A, B}},
      {"hide-general-settings", {}, "hide-general-settings", {S, N, D, A, B}},
      {"hide-security-settings", {}, "hide-security-settings", {G, N, D, A, B}},
      {"incoming-only", {.incoming_only = true}, nullptr, {G, S, N, A, B}},
      {"outgoing-only", {.outgoing_only = true}, nullptr, {G, N, D, A, B}},
      {"settings disabled", {.disable_settings = true}, nullptr, {G, D, A, B}},
      {"accounts disabled", {.disable_account = true}, nullptr, {G, S, N, D, B}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is worked out once per window: each case gets a window of its own.
    other_ = helpers_test::started_window(ui::DesktopType::main, QStringLiteral("settings_probe"), 0);
    auto& other = ui::window_context(*other_);
    // The flavour changes after the window has started and still shapes the list, so the list has
    // to be worked out at the first tabKeys call and not while the window comes up.
    corvalis_core::test::build_flavour() = c.flavour;
    if (c.buildin) buildin(c.buildin, "Y");
    EXPECT_EQ(ui::DesktopSettingPage::tabKeys(other), c.keys);
    // With the flavour and the option back to stock, a list worked out again would have all six
    // tabs. Getting the shorter one a second time proves that it is kept; the stock case gives the
    // same list either way.
    corvalis_core::test::build_flavour() = {};
    if (c.buildin) corvalis_core::test::set_buildin_option(c.buildin, "");
    EXPECT_EQ(ui::DesktopSettingPage::tabKeys(other), c.keys) << "kept while the window lives";
    other_.reset();
  }
  // The fixture's own window has not been asked for its tabs yet in this test, so it still picks
  // up the option. With general gone, safety moves up to index 0. TearDown clears the option.
  buildin("hide-general-settings", "Y");
  auto& page = settings(SettingsTabKey::general);
  EXPECT_EQ(page.selectedTab(), SettingsTabKey::safety) << "a hidden first page falls back to the first shown";
  EXPECT_EQ(page.tabItem(SettingsTabKey::general), nullptr);
  EXPECT_EQ(page.currentIndex(), 0);
}

// Built in the light theme and switched to the dark one, as a person switches it: every label a
// person reads on the General tab and in the tab list stands out at 4.5:1 at least, the
// recording folder's link included.
TEST_F(SettingsWindow, AfterASwitchToTheDarkThemeEveryLabelReadsWell) {
  // text_contrast cuts each label out of the window's picture, so a label has to lie within the
  // window to be measured. The height gives the long General tab room without scrolling.
  engine_->window()->resize(900, 2400);
  auto& page = settings(SettingsTabKey::general);
  tab(page, SettingsTabKey::general);
  // The page has to be fully built in the light theme before the switch. Otherwise its labels
  // could take their colours from the dark theme at once, and a label that keeps an old colour
  // would go unnoticed.
  crv_test::drain_events(std::chrono::milliseconds(40));
  ui::appShell(ctx())->setThemeMode(ui::ThemeMode::dark);
  crv_test::drain_events(std::chrono::milliseconds(40));
  int checked = 0;
  for (QLabel* label : page.findChildren<QLabel*>()) {
    // Leaves out labels that are hidden, disabled, blank or a single character long, as the 4.5:1
    // rule is applied here to readable text.
    if (!label->isVisibleTo(engine_->window()) || !label->isEnabled() || label->text().trimmed().isEmpty() ||
        label->text().size() < 2) {
      continue;
    }
    SCOPED_TRACE(label->text().toStdString());
    // The ratio is (lighter + 0.05) / (darker + 0.05), so black on white gives 1.05 / 0.05 = 21. A
    // label painted in one single colour gives 1 and fails.
    EXPECT_GE(text_contrast(*engine_->window(), *label), 4.5);
    ++checked;
  }
  // Without this the test would pass when the filter above skips every label. At least eleven must
  // have been measured.
  EXPECT_GT(checked, 10);
  ASSERT_NE(page.findChild<QLabel*>(QStringLiteral("directory")), nullptr);
}

TEST_F(SettingsWindow, SwitchToPageOpensTheTabOrJumpsInTheOpenOne) {
  auto& strip = tab_strip();
  // No settings page exists yet, so this call has to add the tab to the strip and open it on
  // safety in one go.
  ui::DesktopSettingPage::switch2page(ctx(), SettingsTabKey::safety);
  ASSERT_EQ(strip.tabKeys(), (QStringList{"Home", "Settings"}));
  auto* page = qobject_cast<ui::DesktopSettingPage*>(strip.page(QStringLiteral("Settings")));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::safety);
  // The index is the place in the list of shown tabs: general is 0, safety 1, network 2 and
  // display 3.
  EXPECT_EQ(page->currentIndex(), 1);

  page->onTabTapped(SettingsTabKey::display);
  // Both levels are moved away first, the strip to Home and the page to display, so the next call
  // has to bring the Settings tab to the front and also change the tab inside it.
  strip.jumpToByKey(QStringLiteral("Home"));
  ui::DesktopSettingPage::switch2page(ctx(), SettingsTabKey::safety);
  EXPECT_EQ(strip.selectedKey(), QStringLiteral("Settings"));
  EXPECT_EQ(strip.page(QStringLiteral("Settings")), page) << "the open page is reused";
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::safety);
  EXPECT_EQ(page->currentIndex(), 1);
  EXPECT_NE(page->tabPage(SettingsTabKey::safety), nullptr);
  // Looks the item up at each call, so the colour is the one the item has at that moment and not
  // one remembered from before a change of tab.
  auto label_colour = [&](SettingsTabKey key) {
    return find<QLabel>(page->tabItem(key), QStringLiteral("label"))->palette().color(QPalette::WindowText);
  };
  EXPECT_EQ(label_colour(SettingsTabKey::safety), QColor::fromRgba(0xFFEA4928)) << "the selected item is marked";
  EXPECT_NE(label_colour(SettingsTabKey::display), QColor::fromRgba(0xFFEA4928));

  // Tapping the selected item stays there.
  page->onTabTapped(SettingsTabKey::safety);
  EXPECT_EQ(page->currentIndex(), 1);

  // Closing the tab has to empty the registration, though the registration object itself stays in
  // the window's context. Left filled, it would send the next switch2page to a page that is gone
  // instead of opening a new one.
  strip.closeByKey(QStringLiteral("Settings"));
  auto* registration = ctx().lookup<ui::SettingPageRegistration>();
  ASSERT_NE(registration, nullptr);
  EXPECT_FALSE(registration->settingPageTabKey);
  EXPECT_FALSE(registration->settingPageController);
  ui::DesktopSettingPage::switch2page(ctx(), SettingsTabKey::display);
  auto* fresh = qobject_cast<ui::DesktopSettingPage*>(strip.page(QStringLiteral("Settings")));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->selectedTab(), SettingsTabKey::display);
  // A new page starts on the tab asked for, not on the safety tab the closed page had selected.
  EXPECT_EQ(fresh->currentIndex(), 3);
}

TEST_F(SettingsWindow, AHiddenTabIsIgnoredBySwitchToPage) {
  // Set before anything asks for the tab list, since the list is kept for the life of the window.
  // An incoming-only build has no display tab.
  corvalis_core::test::build_flavour().incoming_only = true;
  auto& strip = tab_strip();
  ui::DesktopSettingPage::switch2page(ctx(), SettingsTabKey::display);
  // The request is dropped as a whole: no Settings tab is opened on some other page in its place.
  EXPECT_EQ(strip.tabKeys(), (QStringList{"Home"}));
}

TEST_F(SettingsWindow, TheDarkLayerCoversThePageWhileAVideoConnectionMayBlockIt) {
  preset(Store::server, QStringLiteral("access-mode"), QStringLiteral("view"));
  auto& page = settings();
  // The page learns the answer some time after it is built, so the test waits for it. Only then
  // does the unmasked check below show that a video connection is needed too.
  ASSERT_TRUE(crv_test::run_until([&] { return page.mayBeBlocked(); }, kWait));
  EXPECT_FALSE(page.masked()) << "no video connection yet";
  // The layer needs both conditions, a page that may be blocked and at least one video connection.
  // The count takes effect at once, without a wait or a step of the clock.
  ui::stateGlobal(ctx()).setVideoConnCount(1);
  EXPECT_TRUE(page.masked());
  // What a click on the Display item would hit is the layer, not the item.
  QWidget* item = page.tabItem(SettingsTabKey::display);
  const QPoint centre = item->mapTo(&page, item->rect().center());
  QWidget* hit = page.childAt(centre);
  // childAt gives the innermost widget at the point, which without the layer could be the item or
  // the label inside it. Both have to be ruled out, hence the ancestor test.
  EXPECT_TRUE(hit && hit != item && !item->isAncestorOf(hit));

  // Once the machine may no longer be blocked, the next refresh lifts the layer.
  write(Store::server, QStringLiteral("access-mode"), QStringLiteral("full"));
  // Writing the option does not tell the page. It asks again when its refresh interval has passed
  // on the test's clock, and the answer then arrives later, so a step of the clock and a wait are
  // both needed.
  clock_->advance(ui::DesktopSettingPage::kRefreshInterval);
  ASSERT_TRUE(crv_test::run_until([&] { return !page.mayBeBlocked(); }, kWait));
  EXPECT_FALSE(page.masked());

  write(Store::server, QStringLiteral("access-mode"), QStringLiteral("view"));
  clock_->advance(ui::DesktopSettingPage::kRefreshInterval);
  // The connection count is still 1 from before, so the layer returns as soon as the page may be
  // blocked again.
  ASSERT_TRUE(crv_test::run_until([&] { return page.masked(); }, kWait));
  ui::stateGlobal(ctx()).setVideoConnCount(0);
  EXPECT_FALSE(page.masked());
  EXPECT_EQ(page.selectedTab(), SettingsTabKey::general) << "the page stays as it was";
}

TEST_F(SettingsWindow, TheCoreCountsLetInScreenConnectionsAsVideoConnections) {
  // Builds one connection record. `kind` names a flag to set to true; with a null `kind` the
  // record stays a plain screen connection.
  auto record = [](int id, bool authorized, const char* kind) {
    auto client = corvalis_core::test::incoming_client_record(id, "peer" + std::to_string(id), authorized);
    if (kind) client[kind] = true;
    return client;
  };
  corvalis_core::test::set_incoming_connections_silently(
      {record(1, true, nullptr), record(2, false, nullptr), record(3, true, "is_file_transfer"),
       record(4, true, "is_terminal"), record(5, true, nullptr)});
  auto count = [&] {
    // A failed call, text that is no JSON object or a missing field all end as -1, so none of them
    // can pass for a real count of 0.
    const auto status = await(bridge().mainGetConnectStatus()).value_or(QString());
    return QJsonDocument::fromJson(status.toUtf8()).object().value(QStringLiteral("video_conn_count")).toInt(-1);
  };
  // Of the five records, 2 is not authorized, 3 is a file transfer and 4 a terminal. That leaves 1
  // and 5.
  EXPECT_EQ(count(), 2);
  corvalis_core::test::set_incoming_connections_silently({});
  EXPECT_EQ(count(), 0);
}

// ---- rows -----------------------------------------------------------------------------------------

class SettingRows : public SettingsFixture {
 protected:
  // The row becomes the fixture's `page_`, so deleting `page_` is how a test removes it before
  // hosting the next one.
  ui::OptionCheckBox& row(const QString& key, ui::OptionCheckBoxOptions options = {}) {
    return host(new ui::OptionCheckBox(ctx(), QStringLiteral("Label"), key, std::move(options)));
  }
};

TEST_F(SettingRows, ACheckboxShowsTheKeysDefaultAndWritesThroughTheStore) {
  struct Case {
    const char* key;
    bool reverse;
    bool shown;
    const char* stored_after_click;
  };
  // The option is unset at the start, so the key's beginning decides the default: "allow-" shows
  // off and a click stores "Y", "enable-" shows on and a click stores "N". Reversed, the "allow-"
  // key shows on, and unticking it stores "Y".
  const Case cases[] = {
      {"allow-settings-row-test", false, false, "Y"},
      {"enable-settings-row-test", false, true, "N"},
      // Shows the negation of what is stored and writes the negation of the tick.
      {"allow-settings-row-test", true, true, "Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const QString key = QString::fromLatin1(c.key);
    preset(Store::server, key, QString());
    auto& r = row(key, {.reverse = c.reverse});
    EXPECT_EQ(r.checkBox().isChecked(), c.shown);
    click(&r.checkBox());
    ASSERT_TRUE(crv_test::run_until([&] { return read(Store::server, key) == c.stored_after_click; }, kWait))
        << read(Store::server, key).toStdString();
    // The tick is waited for separately from the stored text, since the store can hold the new
    // value before the row has shown it.
    EXPECT_TRUE(crv_test::run_until([&] { return r.checkBox().isChecked() == !c.shown; }, kWait));
    delete page_;
    page_ = nullptr;
  }
}

TEST_F(SettingRows, FixedFakeAndRefusedRowsKeepWhatTheyShow) {
  const QString key = QStringLiteral("allow-settings-row-test");
  preset(Store::server, key, QString());
  fix(key.toStdString(), "N");
  auto& fixed = row(key);
  EXPECT_FALSE(fixed.checkBox().isEnabled());
  EXPECT_EQ(fixed.label().property("settingEnabled").toBool(), true) << "a fixed option keeps the label's colour";
  // The count is taken after the row is built, so a difference can come only from the clicks. Both
  // the row and its box are clicked, as either could lead to a write.
  const auto writes = app_test::calls_of("wire_main_set_option").size();
  click(&fixed);
  click(&fixed.checkBox());
  crv_test::drain_events(20ms);
  EXPECT_EQ(app_test::calls_of("wire_main_set_option").size(), writes);
  delete page_;
  // The fixed value is lifted before the next row is built; otherwise it could be the reason why
  // that row is disabled, and the fake value would not be tested.
  corvalis_core::test::set_fixed_option(key.toStdString(), "");

  // A fake value shows as the tick although the store holds nothing. Unlike a fixed option it also
  // greys the label, which is the difference between the two kinds of disabled row.
  auto& fake = row(key, {.fakeValue = true});
  EXPECT_TRUE(fake.checkBox().isChecked());
  EXPECT_FALSE(fake.checkBox().isEnabled());
  EXPECT_EQ(fake.label().property("settingEnabled").toBool(), false);
  delete page_;

  // A setter that stores nothing (the user cancelled its question).
  int asked = 0;
  // Starts as true so that the wait below can end only when `update` is called with false, the
  // value still in the store.
  bool updated_with = true;
  // The setter replaces the row's own write. After it returns, the row reads the store again
  // instead of trusting the click, so the tick goes back to off and `update` gets false.
  auto& refused = row(key, {.optSetter = [&](QString, bool) -> QCoro::Task<void> {
                              ++asked;
                              co_return;
                            },
                            .update = [&](bool v) { updated_with = v; }});
  click(&refused.checkBox());
  ASSERT_TRUE(crv_test::run_until([&] { return !updated_with; }, kWait));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(refused.checkBox().isChecked());
  EXPECT_EQ(read(Store::server, key), QString());
}

TEST_F(SettingRows, TheLockAsksForThePinOrForAdministratorRights) {
  struct Case {
    const char* name;
    const char* pin;
    bool pinDisabled;
    bool granted;
    bool dialog;
    bool unlocked;
  };
  // A PIN that is set and not disabled leads to the dialog, even with administrator rights
  // granted. In the other cases the system's prompt decides: granted unlocks, refused does not.
  const Case cases[] = {
      {"no PIN, granted", "", false, true, false, true},
      {"no PIN, refused", "", false, false, false, false},
      {"PIN but disabled by the build", "1357", true, true, false, true},
      {"PIN", "1357", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bridge().mainSetUnlockPin(QString::fromLatin1(c.pin)));
    buildin("disable-unlock-pin", c.pinDisabled ? "Y" : "");
    corvalis_core::test::simulated_machine().admin_prompt_granted = c.granted;
    // The first three cases each ask for administrator rights. Without clearing, their recorded
    // calls would make the last case fail, which expects none, and would end the waits of the
    // others too early.
    corvalis_core::test::clear_recorded_calls();
    bool unlocked = false;
    QWidget* card = ui::_lock(ctx(), *manager_, true, QStringLiteral("Unlock security settings"), [&] { unlocked = true; });
    host(card);
    click(find<QPushButton>(card, QStringLiteral("unlock")));
    if (c.dialog) {
      // The dialog alone unlocks nothing. It is dismissed without a PIN, so `unlocked` has to stay
      // false.
      ASSERT_TRUE(crv_test::run_until([&] { return newest() != nullptr; }, kWait));
      EXPECT_TRUE(app_test::calls_of("wire_main_check_super_user_permission").empty());
      manager_->dismissAll();
    } else {
      ASSERT_TRUE(crv_test::run_until(
          [&] { return !app_test::calls_of("wire_main_check_super_user_permission").empty(); }, kWait));
      // The recorded call shows that the question was asked, not that its answer is back. Draining
      // lets the answer arrive, and gives a refused prompt the time to unlock by mistake.
      crv_test::drain_events(20ms);
    }
    EXPECT_EQ(unlocked, c.unlocked);
    // The card's callback refers to `unlocked`, which lives for one round of the loop, so the card
    // has to go before the round ends.
    delete page_;
    page_ = nullptr;
  }
  // The PIN is not among the options TearDown unsets, so the test removes it itself.
  ASSERT_TRUE(bridge().mainSetUnlockPin(QString()));
  QWidget* open = ui::_lock(ctx(), *manager_, false, QStringLiteral("Unlock"), [] {});
  EXPECT_EQ(open->sizeHint().height() <= 0 || open->maximumHeight() == 0, true) << "unlocked: no space taken";
  delete open;
}

// ---- General and Display: each row writes its option -------------------------------------------------

class SettingTabs : public SettingsFixture {
 protected:
  // Opens the settings directly on `key`, then taps the same key to get its tab page as a
  // SettingTabPage. Deleting `page_` removes the whole settings page, the returned tab included.
  ui::SettingTabPage& open(SettingsTabKey key) {
    auto& page = settings(key);
    return tab(page, key);
  }
};

TEST_F(SettingTabs, EachRowWritesItsOptionAndShowsWhatTheStoreHolds) {
  struct Case {
    SettingsTabKey tab;
    const char* widget;  // a row's or radio's object name
    Store store;
    const char* key;
    const char* before;
    const char* after;
  };
  const auto G = SettingsTabKey::general, D = SettingsTabKey::display;
  // What "off" looks like in the store depends on the option. Unticking use-texture-render stores
  // "N", while collapse_toolbar goes back to the empty text, so these have a case for each
  // direction.
  const Case cases[] = {
      {G, "option:enable-abr", Store::server, "enable-abr", "", "N"},
      {G, "option:allow-auto-record-incoming", Store::server, "allow-auto-record-incoming", "", "Y"},
      {G, "option:allow-auto-record-outgoing", Store::local, "allow-auto-record-outgoing", "", "Y"},
      {G, "option:enable-confirm-closing-tabs", Store::local, "enable-confirm-closing-tabs", "", "N"},
      {G, "option:enable-udp-punch", Store::local, "enable-udp-punch", "", "N"},
      {G, "option:use-texture-render", Store::local, "use-texture-render", "", "Y"},
      {G, "option:use-texture-render", Store::local, "use-texture-render", "Y", "N"},
      {G, "radio:dark", Store::local, "theme", "", "dark"},
      {D, "radio:adaptive", Store::userDefault, "view_style", "original", "adaptive"},
      {D, "radio:scrollbar", Store::userDefault, "scroll_style", "", "scrollbar"},
      {D, "radio:low", Store::userDefault, "image_quality", "balanced", "low"},
      {D, "radio:vp9", Store::userDefault, "codec-preference", "", "vp9"},
      {D, "option:collapse_toolbar", Store::userDefault, "collapse_toolbar", "", "Y"},
      // Off is the empty text, but "N" for file copy and paste.
      {D, "option:collapse_toolbar", Store::userDefault, "collapse_toolbar", "Y", ""},
      {D, "option:enable-file-copy-paste", Store::userDefault, "enable-file-copy-paste", "Y", "N"},
      {D, "option:allow-terminal-clipboard-write", Store::local, "allow-terminal-clipboard-write", "", "Y"},
      {D, "option:allow-terminal-clipboard-write", Store::local, "allow-terminal-clipboard-write", "Y", "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.widget) + " from \"" + c.before + "\"");
    const QString key = QString::fromLatin1(c.key);
    // The value has to be in the store before the tab is built, since the click flips or replaces
    // what the tab shows from it.
    preset(c.store, key, QString::fromLatin1(c.before));
    auto& page = open(c.tab);
    QWidget* w = find(page.content(), QString::fromLatin1(c.widget));
    ASSERT_NE(w, nullptr);
    if (auto* row = qobject_cast<ui::OptionCheckBox*>(w)) {
      click(&row->checkBox());
    } else {
      click(&qobject_cast<ui::SettingRadio*>(w)->radio());
    }
    ASSERT_TRUE(crv_test::run_until([&] { return read(c.store, key) == QLatin1String(c.after); }, kWait))
        << read(c.store, key).toStdString();
    if (qobject_cast<ui::SettingRadio*>(w)) {
      ASSERT_TRUE(crv_test::run_until(
          [&] {
            // The radio is looked up by name at each poll, so the check reads the button that is
            // in the tab now, even if the choice has rebuilt the content.
            auto* now = find<ui::SettingRadio>(page.content(), QString::fromLatin1(c.widget));
            return now && now->radio().isChecked();
          },
          kWait));
    }
    delete page_;
    page_ = nullptr;
    // The dark case is followed by others in the same window, so it ends by putting the light
    // theme back.
    if (c.store == Store::local && key == QLatin1String("theme")) await(ui::MyTheme::changeDarkMode(ctx(), ui::ThemeMode::light));
  }
}

// ---- General ---------------------------------------------------------------------------------------

TEST_F(SettingTabs, GeneralShowsOnlyWhatTheBuildMakesOfIt) {
  struct Case {
    const char* name;
    corvalis_core::BuildFlavour flavour;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // The two builds mirror each other: incoming-only keeps the service button and the recording of
  // incoming sessions, outgoing-only the shortcuts and the recording of outgoing ones. The absent
  // names matter as much, since a row shown by mistake breaks nothing else here.
  const Case cases[] = {
      {"incoming-only", {.incoming_only = true},
       {"serviceButton", "option:enable-abr", "option:allow-auto-record-incoming"},
       {"card:Keyboard shortcuts", "option:enable-confirm-closing-tabs", "option:allow-multi-edge-toolbar-dock",
        "option:enable-open-new-connections-in-tabs", "option:enable-webrtc", "option:keep-awake-during-outgoing-sessions",
        "option:allow-auto-record-outgoing"}},
      {"outgoing-only", {.outgoing_only = true},
       {"card:Keyboard shortcuts", "option:allow-auto-record-outgoing"},
       {"serviceButton", "option:enable-abr", "option:allow-auto-record-incoming", "audioInputCard"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvalis_core::test::build_flavour() = c.flavour;
    other_ = helpers_test::started_window(ui::DesktopType::main, QStringLiteral("settings_probe"), 0);
    // The tab is built straight on the probe window's context, without a settings page or the
    // shell around it, so `content()` is searched without being shown.
    auto* general = new ui::GeneralSettingTab(ui::window_context(*other_));
    for (const char* name : c.present) EXPECT_NE(find(general->content(), QString::fromLatin1(name)), nullptr) << name;
    for (const char* name : c.absent) EXPECT_EQ(find(general->content(), QString::fromLatin1(name)), nullptr) << name;
    // The tab goes before the window, because it was built on that window's context.
    delete general;
    other_.reset();
    corvalis_core::test::build_flavour() = {};
  }
}

TEST_F(SettingTabs, HideStopServiceShowsTheCardOnlyToStartTheService) {
  buildin("hide-stop-service", "Y");
  // An unset stop-service means that the service runs. The card could then only offer to stop it,
  // which hide-stop-service forbids, so there is no button at all.
  preset(Store::server, QStringLiteral("stop-service"), QString());
  auto& running = open(SettingsTabKey::general);
  EXPECT_EQ(find(running.content(), QStringLiteral("serviceButton")), nullptr);
  delete page_;
  // With "Y" stored the service is stopped and the card comes back to start it. The old page was
  // deleted first, so this value is read by a newly built tab.
  preset(Store::server, QStringLiteral("stop-service"), QStringLiteral("Y"));
  auto& stopped = open(SettingsTabKey::general);
  auto* button = find<QPushButton>(stopped.content(), QStringLiteral("serviceButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Start"));
  click(button);
  ASSERT_TRUE(crv_test::run_until([&] { return read(Store::server, QStringLiteral("stop-service")).isEmpty(); }, kWait));
  // Finds the button anew each time and may give null while the card is being replaced, which is
  // why the waits test it before using it.
  auto current = [&] { return find<QPushButton>(stopped.content(), QStringLiteral("serviceButton")); };
  // After a start the button is disabled for a while, and it comes back once a second has passed
  // on the test's clock. The disabled state has to be seen first, or the later check would pass on
  // a button that was never blocked.
  ASSERT_TRUE(crv_test::run_until([&] { return current() && !current()->isEnabled(); }, kWait));
  clock_->advance(1s);
  ASSERT_TRUE(crv_test::run_until([&] { return current() && current()->isEnabled(); }, kWait));
}

TEST_F(SettingTabs, TheRelayDelayAppliesOnlyWholeValuesAndFollowsWebRtc) {
  // The delay's row exists only while WebRTC is on, so both options are set before the tab is
  // built.
  preset(Store::local, QStringLiteral("enable-webrtc"), QStringLiteral("Y"));
  preset(Store::local, QStringLiteral("relay-fallback-delay"), QStringLiteral("4"));
  auto& page = open(SettingsTabKey::general);
  auto* field = find<QLineEdit>(page.content(), QStringLiteral("relayFallbackDelay"));
  auto* apply = find<QPushButton>(page.content(), QStringLiteral("relayFallbackDelayApply"));
  ASSERT_TRUE(field && apply);
  EXPECT_EQ(field->text(), QStringLiteral("4"));
  EXPECT_TRUE(apply->isHidden()) << "nothing typed yet";
  struct Typed {
    const char* text;
    bool accepted;  // by the field's pattern
    bool applicable;
  };
  // "2." and "0" may be typed, as the start of 2.5 or 0.5, but cannot be applied. "100" and "2.55"
  // are too long for the pattern, so the field ends up with other text. The empty text can be
  // applied. "9.5" has to stay last, since the click after the loop applies what the field then
  // holds.
  for (const Typed t : {Typed{"2.", true, false}, Typed{"0", true, false}, Typed{"0.0", true, false},
                        Typed{"100", false, false}, Typed{"2.55", false, false}, Typed{"", true, true},
                        Typed{" 9.5", false, false}, Typed{"9.5", true, true}}) {
    SCOPED_TRACE(t.text);
    field->clear();
    QTest::keyClicks(field, QString::fromLatin1(t.text));
    EXPECT_EQ(field->text() == QLatin1String(t.text), t.accepted) << field->text().toStdString();
    // The field now holds something other than what was typed, so the state of the button says
    // nothing about this case.
    if (!t.accepted) continue;
    EXPECT_EQ(!apply->isHidden() && apply->isEnabled(), t.applicable);
  }
  click(apply);
  ASSERT_TRUE(crv_test::run_until([&] { return read(Store::local, QStringLiteral("relay-fallback-delay")) == "9.5"; }, kWait));
  // The row learns of the stored value once the core's answer is back, after the store has it.
  EXPECT_TRUE(crv_test::run_until([&] { return apply->isHidden(); }, kWait));
  // Applying an empty field removes the stored delay instead of storing an empty number or zero.
  field->clear();
  QTest::keyClicks(field, QString());
  emit field->textChanged(QString());
  ASSERT_TRUE(!apply->isHidden() && apply->isEnabled());
  click(apply);
  ASSERT_TRUE(crv_test::run_until([&] { return read(Store::local, QStringLiteral("relay-fallback-delay")).isEmpty(); }, kWait));

  // Switching WebRTC off takes the row away at once.
  const int builds = page.buildCount();
  click(&find<ui::OptionCheckBox>(page.content(), QStringLiteral("option:enable-webrtc"))->checkBox());
  // The build count was read before the click, so a rebuild that happens during the click is
  // counted as well.
  ASSERT_TRUE(rebuilt_after(page, builds));
  ASSERT_TRUE(crv_test::run_until([&] { return find(page.content(), QStringLiteral("relayFallbackDelay")) == nullptr; }, kWait));
}

TEST_F(SettingTabs, TheMonitorSwitchPairGoesOffTogether) {
  preset(Store::local, QStringLiteral("allow-monitor-switch-main-toolbar"), QStringLiteral("Y"));
  preset(Store::local, QStringLiteral("allow-monitor-switch-min-toolbar"), QStringLiteral("Y"));
  auto& page = open(SettingsTabKey::general);
  ASSERT_NE(find(page.content(), QStringLiteral("option:allow-monitor-switch-min-toolbar")), nullptr);
  // One click on the main toolbar's row has to unset both options. The wait is for the other one,
  // and the main option is then read without a wait, so it has to be unset by that time.
  click(&find<ui::OptionCheckBox>(page.content(), QStringLiteral("option:allow-monitor-switch-main-toolbar"))->checkBox());
  ASSERT_TRUE(crv_test::run_until(
      [&] { return read(Store::local, QStringLiteral("allow-monitor-switch-min-toolbar")).isEmpty(); }, kWait));
  EXPECT_EQ(read(Store::local, QStringLiteral("allow-monitor-switch-main-toolbar")), QString());
}

TEST_F(SettingTabs, TheWallpaperTestIsOffForSixSeconds) {
  // Set before the tab is built, because the wallpaper test is offered where the machine supports
  // removing the wallpaper. The answer comes later, hence the wait for the button.
  corvalis_core::test::simulated_machine().remove_wallpaper_supported = true;
  preset(Store::server, QStringLiteral("allow-remove-wallpaper"), QStringLiteral("Y"));
  auto& page = open(SettingsTabKey::general);
  QPushButton* test = nullptr;
  ASSERT_TRUE(crv_test::run_until(
      [&] { return (test = find<QPushButton>(page.content(), QStringLiteral("countDown:Test"))) != nullptr; }, kWait));
  click(test);
  ASSERT_TRUE(crv_test::run_until([&] { return !app_test::calls_of("wire_main_test_wallpaper").empty(); }, kWait));
  EXPECT_FALSE(test->isEnabled());
  // The countdown starts at 5 and includes 0, which makes six seconds: after five the button reads
  // "0 s" and is still disabled, and the sixth brings "Test" back.
  EXPECT_EQ(test->text(), QStringLiteral("5 s"));
  clock_->advance(5s);
  EXPECT_EQ(test->text(), QStringLiteral("0 s"));
  EXPECT_FALSE(test->isEnabled());
  // Pressed during the last second of the countdown. The call count at the end shows that this
  // press neither ran the test again nor restarted the count.
  click(test);
  clock_->advance(1s);
  EXPECT_TRUE(test->isEnabled());
  EXPECT_EQ(test->text(), QStringLiteral("Test"));
  EXPECT_EQ(app_test::calls_of("wire_main_test_wallpaper").size(), 1u) << "pressed while counting: nothing";
}

TEST_F(SettingTabs, ALanguageTheCoreNoLongerListsShowsDefault) {
  preset(Store::local, QStringLiteral("lang"), QStringLiteral("xx"));
  auto& page = open(SettingsTabKey::general);
  ui::ComboBox* combo = nullptr;
  ASSERT_TRUE(crv_test::run_until(
      [&] { return (combo = find<ui::ComboBox>(page.content(), QStringLiteral("language"))) != nullptr; }, kWait));
  EXPECT_EQ(combo->shownLabel(), QStringLiteral("Default"));
  combo->dropDown().setCurrentIndex(1);
  // Qt emits `activated` for a choice made by the user and not for setCurrentIndex, so the test
  // sends the signal itself to act as a person picking the entry.
  emit combo->dropDown().activated(1);
  ASSERT_TRUE(crv_test::run_until([&] { return read(Store::local, QStringLiteral("lang")) == "en"; }, kWait));
  // Storing the language and telling the core to change it are separate steps, so each has its own
  // wait.
  ASSERT_TRUE(crv_test::run_until([&] { return !app_test::calls_of("wire_main_change_language").empty(); }, kWait));
  EXPECT_EQ(app_test::calls_of("wire_main_change_language").front().args[0], "en");
}

// ---- Display ---------------------------------------------------------------------------------------

TEST_F(SettingTabs, TheEdgeSliderShowsOnlyWithScrollEdge) {
  preset(Store::userDefault, QStringLiteral("scroll_style"), QStringLiteral("scrollbar"));
  // The slider writes this option later without a preset, so it is registered here to be unset
  // after the test.
  forget_after(Store::userDefault, QStringLiteral("edge-scroll-edge-thickness"));
  auto& page = open(SettingsTabKey::display);
  EXPECT_EQ(find(page.content(), QStringLiteral("edgeThickness")), nullptr);
  click(&find<ui::SettingRadio>(page.content(), QStringLiteral("radio:scrolledge"))->radio());
  ui::EdgeThicknessControl* edge = nullptr;
  ASSERT_TRUE(crv_test::run_until(
      [&] { return (edge = find<ui::EdgeThicknessControl>(page.content(), QStringLiteral("edgeThickness"))) != nullptr; },
      kWait));
  EXPECT_EQ(edge->value(), 100) << "nothing stored";
  // One press of the right arrow moves the value by 1, from the default 100 to the stored "101".
  QTest::keyClick(edge, Qt::Key_Right);
  ASSERT_TRUE(crv_test::run_until(
      [&] { return read(Store::userDefault, QStringLiteral("edge-scroll-edge-thickness")) == "101"; }, kWait));
}

TEST_F(SettingTabs, CustomQualityShowsItsSlidersOnlyWhileChosen) {
  preset(Store::userDefault, QStringLiteral("image_quality"), QStringLiteral("custom"));
  auto& page = open(SettingsTabKey::display);
  auto* custom = find<ui::CustomImageQualityWidget>(page.content(), QStringLiteral("customImageQualitySetting"));
  ASSERT_NE(custom, nullptr);
  EXPECT_NE(custom->fpsSlider(), nullptr);
  // Choosing another quality has to remove the sliders from the open tab, without the page being
  // opened again.
  click(&find<ui::SettingRadio>(page.content(), QStringLiteral("radio:balanced"))->radio());
  ASSERT_TRUE(crv_test::run_until(
      [&] { return find(page.content(), QStringLiteral("customImageQualitySetting")) == nullptr; }, kWait));
}

TEST_F(SettingTabs, TheCodecCardOffersWhatTheMachineDecodes) {
  struct Case {
    const char* answer;
    std::vector<const char*> extra;
  };
  // Each field has to be a real boolean. A bad h265 costs h265 alone, so "yes" still leaves h264,
  // but a bad h264 drops the whole answer: with 1 there, even a true h265 is not offered. Text
  // that is no JSON object adds nothing.
  const Case cases[] = {
      {R"({"h264":true})", {"h264"}},
      {R"({"h264":true,"h265":true})", {"h264", "h265"}},
      {R"({"h264":false,"h265":true})", {"h265"}},
      {R"({"h264":true,"h265":"yes"})", {"h264"}},
      {R"({"h264":1,"h265":true})", {}},
      {"not json", {}},
      {"[true]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    corvalis_core::test::simulated_machine().supported_hwdecodings = c.answer;
    auto& page = open(SettingsTabKey::display);
    auto* card = find(page.content(), QStringLiteral("card:codec-preference"));
    ASSERT_NE(card, nullptr);
    std::vector<std::string> values;
    for (auto* radio : card->findChildren<ui::SettingRadio*>()) values.push_back(radio->value().toStdString());
    // These four are offered whatever the machine answers. The lists are compared in order, so the
    // extra codecs have to follow them, h264 before h265.
    std::vector<std::string> expected{"auto", "vp8", "vp9", "av1"};
    for (const char* e : c.extra) expected.push_back(e);
    EXPECT_EQ(values, expected);
    delete page_;
    page_ = nullptr;
  }
}

TEST_F(SettingTabs, PrivacyModeNeedsTwoImplementationsAndStartsOnTheDefault) {
  forget_after(Store::server, QStringLiteral("privacy-mode-impl-key"));
  // Each entry is a pair of the stored key and the shown label. With a single implementation there
  // is nothing to choose, so the card is left out.
  corvalis_core::test::simulated_machine().privacy_mode_impls = R"([["one","One"]])";
  auto& single = open(SettingsTabKey::display);
  EXPECT_EQ(find(single.content(), QStringLiteral("card:privacy-mode-impl-key")), nullptr);
  delete page_;
  corvalis_core::test::simulated_machine().privacy_mode_impls = R"([["one","One"],["two","Two"]])";
  auto& two = open(SettingsTabKey::display);
  auto* card = find(two.content(), QStringLiteral("card:privacy-mode-impl-key"));
  ASSERT_NE(card, nullptr);
  // Nothing is stored yet, so the tick shows the default. The click below stores the key "two" and
  // not the label "Two".
  EXPECT_TRUE(find<ui::SettingRadio>(card, QStringLiteral("radio:one"))->radio().isChecked());
  click(&find<ui::SettingRadio>(card, QStringLiteral("radio:two"))->radio());
  ASSERT_TRUE(crv_test::run_until([&] { return read(Store::server, QStringLiteral("privacy-mode-impl-key")) == "two"; }, kWait));
}

TEST_F(SettingTabs, KeyboardModeNeedsAnInputSourceOfTheSystem) {
  struct Case {
    const char* sources;
    bool shown;
  };
  // "Input source 1" is what counts, wherever it stands in the list; "Input source 2" alone is not
  // enough. An empty answer, broken JSON and an entry without fields all mean not shown.
  for (const Case c : {Case{R"([["Input source 2","tip"]])", false}, Case{R"([["Input source 1","tip"]])", true},
                       Case{R"([["Input source 2","tip"],["Input source 1","tip"]])", true}, Case{"", false},
                       Case{"{", false}, Case{R"([[]])", false}}) {
    SCOPED_TRACE(c.sources);
    corvalis_core::test::simulated_machine().supported_input_sources = c.sources;
    EXPECT_EQ(ui::DisplaySettingTab::shouldShowKeyboardModeSetting(ctx()), c.shown);
  }
}

TEST_F(SettingTabs, TheTerminalClipboardRowCannotChangeWhenSettingsAreDisabled) {
  corvalis_core::test::build_flavour().disable_settings = true;
  // The tab is hosted on its own, without the settings page around it. `page_` holds the tab, so
  // TearDown deletes it together with its content.
  auto* display = host(new ui::DisplaySettingTab(ctx())).content();
  auto* row = find<ui::OptionCheckBox>(display, QStringLiteral("option:allow-terminal-clipboard-write"));
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->checkBox().isEnabled());
  const auto writes = app_test::calls_of("wire_main_set_local_option").size();
  // Clicks the row and not its box, since a row can pass a click on its text to the box. The count
  // from before the click shows that nothing was written.
  click(row);
  crv_test::drain_events(20ms);
  EXPECT_EQ(app_test::calls_of("wire_main_set_local_option").size(), writes);
}

// ---- the two sliders -------------------------------------------------------------------------------

TEST_F(SettingTabs, TheTrackpadSpeedReportsOnceASecondAfterTheLastChange) {
  preset(Store::userDefault, QStringLiteral("trackpad-speed"), QString());
  auto& page = open(SettingsTabKey::display);
  auto* speed = find<ui::TrackpadSpeedWidget>(page.content(), QStringLiteral("trackpadSpeed"));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->field().text(), QStringLiteral("100"));
  const auto writes = app_test::calls_of("wire_main_set_user_default_option").size();
  // The slider counts in tens, so 15 stands for 150. Both moves come at the same moment of the
  // test's clock: after 999 ms nothing is written, and the next millisecond writes the last value
  // once, without a write for 12.
  speed->slider().setValue(12);
  speed->slider().setValue(15);
  clock_->advance(999ms);
  // The write runs asynchronously, so one sent too early would be missed without giving it time to
  // show up.
  crv_test::drain_events(10ms);
  EXPECT_EQ(app_test::calls_of("wire_main_set_user_default_option").size(), writes);
  clock_->advance(1ms);
  ASSERT_TRUE(crv_test::run_until([&] { return read(Store::userDefault, QStringLiteral("trackpad-speed")) == "150"; }, kWait));
  EXPECT_EQ(app_test::calls_of("wire_main_set_user_default_option").size(), writes + 1) << "reported once";

  struct Typed {
    const char* text;
    bool enter;
    int slider;  // in tens
    const char* stored;
  };
  // Each case starts from what the one before left. Enter keeps the value within 10 to 1000, so
  // "5" stores 10 and "2000" stores 1000, and "abc" changes nothing. Without Enter "300" moves the
  // slider to 30, but the store keeps "10".
  for (const Typed t : {Typed{"5", true, 1, "10"}, Typed{"abc", true, 1, "10"}, Typed{"300", false, 30, "10"},
                        Typed{"2000", true, 100, "1000"}}) {
    SCOPED_TRACE(t.text);
    speed->field().clear();
    QTest::keyClicks(&speed->field(), QString::fromLatin1(t.text));
    if (t.enter) QTest::keyClick(&speed->field(), Qt::Key_Return);
    clock_->advance(1s);
    EXPECT_EQ(speed->slider().value(), t.slider);
    ASSERT_TRUE(crv_test::run_until(
        [&] { return read(Store::userDefault, QStringLiteral("trackpad-speed")) == QLatin1String(t.stored); }, kWait));
  }
}

TEST_F(SettingTabs, CustomQualityStartsFromCorrectedValuesAndStoresFloats) {
  struct Case {
    const char* quality;
    const char* fps;
    int shown_quality;
    int shown_fps;
    bool more;
  };
  // Values in range are kept, down to 5 frames. Others are replaced by the defaults and not moved
  // to the nearest limit: quality 5 becomes 50, and 200 frames become 30, as do text that is no
  // number and an empty value. 1500 opens with the box for more ticked, 100 does not.
  for (const Case c : {Case{"1500", "60", 1500, 60, true}, Case{"5", "200", 50, 30, false},
                       Case{"x", "", 50, 30, false}, Case{"100", "5", 100, 5, false}}) {
    SCOPED_TRACE(c.quality);
    preset(Store::userDefault, QStringLiteral("custom_image_quality"), QString::fromLatin1(c.quality));
    preset(Store::userDefault, QStringLiteral("custom-fps"), QString::fromLatin1(c.fps));
    auto& w = host(ui::customImageQualitySetting(ctx()));
    EXPECT_EQ(w.quality(), c.shown_quality);
    EXPECT_EQ(w.fps(), c.shown_fps);
    ASSERT_NE(w.moreBox(), nullptr);
    EXPECT_EQ(w.moreBox()->isChecked(), c.more);
    delete page_;
    page_ = nullptr;
  }
  preset(Store::userDefault, QStringLiteral("custom_image_quality"), QStringLiteral("1500"));
  auto& w = host(ui::customImageQualitySetting(ctx()));
  // Unticking the box narrows the range, so 1500 drops to 100 at once. The store follows a second
  // later, as a decimal number with "100.0" for 100.
  w.moreBox()->click();
  EXPECT_EQ(w.quality(), 100);
  clock_->advance(1s);
  ASSERT_TRUE(crv_test::run_until(
      [&] { return read(Store::userDefault, QStringLiteral("custom_image_quality")) == "100.0"; }, kWait));
  delete page_;

  // A fixed quality locks its own slider and leaves the one for frames usable, so each slider
  // follows its own option.
  fix("custom_image_quality", "50");
  auto& fixed = host(ui::customImageQualitySetting(ctx()));
  EXPECT_FALSE(fixed.qualitySlider().isEnabled());
  ASSERT_NE(fixed.fpsSlider(), nullptr);
  EXPECT_TRUE(fixed.fpsSlider()->isEnabled());
  // The slider moves in steps of five frames, so position 12 is stored as 12 * 5 = "60.0".
  fixed.fpsSlider()->setValue(12);
  clock_->advance(1s);
  ASSERT_TRUE(crv_test::run_until([&] { return read(Store::userDefault, QStringLiteral("custom-fps")) == "60.0"; }, kWait));
}

}  // namespace
