// The peer tab page, the address-book page, the device-group view and the
// multi-selection bar in a shown window, against the core library in this
// process and the loopback account server.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "app_test_support.h"
#include "outside_text_support.h"
#include "desktop/widgets/desktop_tab.h"
#include "peer_pages_support.h"
#include "widgets/small_widgets.h"

namespace {

using ab_dialogs_test::book_peer;
using ab_dialogs_test::shared_book;
using peer_pages_test::entry_texts;
using peer_pages_test::peer;
using std_dialogs_test::press;
using ui::PeerTabIndex;
using namespace std::chrono_literals;

APP_TEST_TEMP_HOME();

// Tab indexes as the page and the model take them. The stored order uses the same numbers, so
// "[1,2,0,3,4]" puts the recent tab third.
constexpr int kRecent = 0, kFav = 1, kLan = 2, kAb = 3, kGroup = 4;

// Adds a check of the top bar's tools by name and an account with one personal and one shared
// book.
class PeerTabPageTest : public peer_pages_test::PeerPagesFixture {
 protected:
  // A tool that does not exist counts as not shown. Visibility is asked relative to the top bar,
  // so it tells whether the tool itself is hidden, whatever the state of the window around it.
  bool shown(const char* tool) {
    QWidget* w = page().tool(QString::fromLatin1(tool));
    return w && w->isVisibleTo(page().topBar());
  }
  // Call it before sign_in(), so the books are on the server when the account is loaded. The rule
  // goes to the shared book alone; 1 makes that book read-only.
  void personal_and_shared(int rule) {
    with_state([rule](auto& s) {
      account_test::Book personal;
      personal.guid = "personal-alice";
      personal.name = "My address book";
      personal.personal = true;
      personal.tags = {"work"};
      personal.peers = {book_peer("111222333")};
      s.books.push_back(personal);
      s.books.push_back(shared_book("g-team", "Team", rule));
    });
  }
};

TEST_F(PeerTabPageTest, ClickingATabSelectsItStoresItsIndexAndClearsTheOldTabsPeers) {
  // Emptied before the page is made, so the favourites list has no peers of its own to report
  // after the switch and the emptiness checked further down can only mean that the recent peers
  // are gone.
  await(bridge().mainStoreFav({}));
  page();
  ASSERT_EQ(tabs().currentTab(), kRecent);
  // Once the recent list has said what it displays, something it might display.
  crv_test::drain_events(100ms);
  show_cached({peer("100200300")});
  const auto before = tabs().currentTabCachedPeers().size();
  // Without a peer in the cache the comparison after the second tap would hold for an empty list
  // too.
  ASSERT_EQ(before, 1u);
  // The current tab again: its peers stay, the index is stored anew.
  await(page().tapTab(kRecent));
  crv_test::drain_events(20ms);
  EXPECT_EQ(tabs().currentTabCachedPeers().size(), before);
  EXPECT_EQ(ui_option("peer-tab-index"), QStringLiteral("0"));
  // The favourites hold none: nothing is left of the recent list.
  await(page().tapTab(kFav));
  // The wait gives the favourites list time to report, so the checks see the state after both the
  // clearing and that report.
  crv_test::drain_events(50ms);
  EXPECT_EQ(tabs().currentTab(), kFav);
  EXPECT_TRUE(tabs().currentTabCachedPeers().empty());
  EXPECT_EQ(ui_option("peer-tab-index"), QStringLiteral("1"));
  EXPECT_EQ(page().currentView(), page().view(kFav));
  // Out of range does nothing.
  await(page().handleTabSelection(5));
  // The five tabs have indexes 0 to 4, so 5 is the first value past the end.
  EXPECT_EQ(tabs().currentTab(), kFav);
}

TEST_F(PeerTabPageTest, AFixedTabIndexMakesTheTabsUntappableButTheyStillReorder) {
  // Fixed before page() is called, because the page takes the option while it is made.
  fix("peer-tab-index", "1");
  page();
  auto* bar = page().switchBar();
  ASSERT_TRUE(bar);
  EXPECT_FALSE(bar->tappable());
  // The current tab is noted rather than assumed; the click goes to the third item and must leave
  // it as it was.
  const int before = tabs().currentTab();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->itemRect(2).center());
  crv_test::drain_events(5ms);
  EXPECT_EQ(tabs().currentTab(), before);
  // Dragging the first tab past the third.
  const QPoint from = bar->itemRect(0).center();
  // The item is held by its centre, so its left edge trails the pointer by half its width. With
  // items 40 wide the pointer stops 20 + 3 = 23 to the right of the third item's centre, which
  // puts the left edge of the dragged item 3 past that centre.
  const QPoint to = bar->itemRect(2).center() + QPoint(bar->itemRect(0).width() / 2 + 3, 0);
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
  // Qt reports a move during a drag with no button as the cause and the held button in the set of
  // pressed ones; the event is built by hand to carry exactly that.
  QMouseEvent move(QEvent::MouseMove, QPointF(to), bar->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, to);
  const auto order = tabs().visibleEnabledOrderedIndexs();
  // From 0,1,2,3,4 the first tab is taken out and put behind tab 2, which gives 1,2,0,3,4. The
  // option holds the same order as a JSON list.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3, 4}));
  EXPECT_EQ(ui_option("peer-tab-order"), QStringLiteral("[1,2,0,3,4]"));
}

TEST_F(PeerTabPageTest, OnlyAPlainMouseSecondaryPressOpensTheVisibilityMenu) {
  page();
  auto* bar = page().switchBar();
  struct Case {
    const char* what;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    QInputDevice::DeviceType device;
    bool opens;
  };
  // The case that opens the menu comes last: nothing in the loop closes a menu, so after an
  // earlier opening the checks for "no menu" would find that one. Each refused case differs from
  // the accepted one in a single respect: the device, a second button held, or the button itself.
  const Case cases[] = {
      {"touch", Qt::RightButton, Qt::RightButton, QInputDevice::DeviceType::TouchScreen, false},
      {"stylus", Qt::RightButton, Qt::RightButton, QInputDevice::DeviceType::Stylus, false},
      {"right with left held", Qt::RightButton, Qt::RightButton | Qt::LeftButton, QInputDevice::DeviceType::Mouse, false},
      {"primary", Qt::LeftButton, Qt::LeftButton, QInputDevice::DeviceType::Mouse, false},
      {"mouse right", Qt::RightButton, Qt::RightButton, QInputDevice::DeviceType::Mouse, true},
  };
  for (const Case& c : cases) {
    mouse_press(bar, c.button, c.buttons, c.device);
    crv_test::drain_events(5ms);
    EXPECT_EQ(ui::currentRightMenu(ctx()) != nullptr, c.opens) << c.what;
  }
}

TEST_F(PeerTabPageTest, HidingEveryTabLeavesAnEmptyPageWhoseRightClickBringsOneBack) {
  page();
  // Hiding goes through the model, as no menu is needed to reach the empty state; the page has to
  // follow the model by itself.
  for (int i = 0; i < 5; ++i) tabs().setTabVisible(i, false);
  crv_test::drain_events(5ms);
  ASSERT_EQ(page().currentView(), page().emptyArea());
  mouse_press(page().emptyArea(), Qt::RightButton, Qt::RightButton);
  crv_test::drain_events(5ms);
  QWidget* menu = ui::currentRightMenu(ctx());
  ASSERT_TRUE(menu);
  auto rows = menu->findChildren<ui::PopupMenuItem*>();
  ASSERT_EQ(rows.size(), 5u);
  // findChildren returns the rows in the order of the object tree, which need not be the order on
  // screen. Sorting by the height within the menu makes rows[1] the second row from the top.
  std::sort(rows.begin(), rows.end(),
            [menu](QWidget* a, QWidget* b) { return a->mapTo(menu, QPoint()).y() < b->mapTo(menu, QPoint()).y(); });
  // The favourites' entry (second in the order), toggled; the menu stays open.
  QTest::mouseClick(rows[1], Qt::LeftButton, Qt::NoModifier, QPoint(8, rows[1]->height() / 2));
  crv_test::drain_events(5ms);
  EXPECT_TRUE(tabs().isVisible()[kFav]);
  // With no other tab visible, the one switched on also becomes the current tab, and its view
  // takes the place of the empty area.
  EXPECT_EQ(tabs().currentTab(), kFav);
  EXPECT_EQ(page().currentView(), page().view(kFav));
  EXPECT_TRUE(ui::currentRightMenu(ctx()));
}

TEST_F(PeerTabPageTest, ToolsFollowTheCurrentTab) {
  page();
  // The flags name the tools expected on that tab. The view choice is missing here because every
  // row expects it.
  struct Row {
    int tab;
    bool sort, abRefresh, groupRefresh, tags;
  };
  // No account is signed in, so these tools have to depend on the tab alone: the address book
  // shows its refresh button and tags toggle even while it has no book to list.
  for (const Row& r : {Row{kRecent, false, false, false, false}, Row{kFav, true, false, false, false},
                       Row{kLan, true, false, false, false}, Row{kAb, true, true, false, true},
                       Row{kGroup, true, false, true, false}}) {
    await(page().handleTabSelection(r.tab));
    crv_test::drain_events(5ms);
    EXPECT_EQ(shown("sortDropdown"), r.sort) << r.tab;
    EXPECT_EQ(shown("abRefresh"), r.abRefresh) << r.tab;
    EXPECT_EQ(shown("groupRefresh"), r.groupRefresh) << r.tab;
    EXPECT_EQ(shown("tagsToggle"), r.tags) << r.tab;
    EXPECT_TRUE(shown("viewDropdown")) << r.tab;
  }
  // "Select" only while the tab displays peers.
  await(page().handleTabSelection(kRecent));
  // The cache is set by hand here, so the button must follow what the tab displays and not what
  // the recent list has stored.
  show_cached({});
  EXPECT_FALSE(shown("selectButton"));
  show_cached({peer("100200300")});
  EXPECT_TRUE(shown("selectButton"));
}

TEST_F(PeerTabPageTest, StoredOptionsAreReadWhenThePageIsMade) {
  struct Case {
    const char* stored;
    ui::PeerUiType expected;
  };
  // Stored text maps to a type: "1" gives tiles and "0" the grid, the number 7 falls to the list,
  // and "x", which is no number, falls to the grid.
  for (const Case& c : {Case{"1", ui::PeerUiType::tile}, Case{"7", ui::PeerUiType::list},
                        Case{"0", ui::PeerUiType::grid}, Case{"x", ui::PeerUiType::grid}}) {
    // The shared value outlives each page made in this loop, so it is put back to the grid;
    // otherwise the "7" round would start from the tiles of the "1" round.
    globals().peerCardUiType.set(ui::PeerUiType::grid);
    await(bridge().setLocalUiOption(QStringLiteral("peer-card-ui-type"), QString::fromLatin1(c.stored)));
    // A page of its own for each round, destroyed at the end of it. page() would return the first
    // one again, and the stored option is read only while a page is made.
    ui::PeerTabPage made(ctx());
    EXPECT_EQ(globals().peerCardUiType.value(), c.expected) << c.stored;
  }
  // An empty sort becomes "Remote ID", and is stored.
  globals().peerSort.set(QString());
  // The first call of page() in this test, so the constructor meets the empty sort set just above.
  page();
  EXPECT_EQ(globals().peerSort.value(), QStringLiteral("Remote ID"));
  // The shared value changes at once, while the stored one is written asynchronously and has to be
  // polled for.
  EXPECT_TRUE(crv_test::run_until([&] { return ui_option("peer-sorting") == QLatin1String("Remote ID"); }, 5s));
}

// A person chooses a view or a sort by clicking its row, wherever on the row: the click goes
// through the window to what lies under the pointer, chooses and stores the choice. The view
// menu then closes; the sort menu stays open, its rows following the choice.
TEST_F(PeerTabPageTest, AClickOnARowOfTheViewOrSortMenuChoosesAndStoresIt) {
  page();
  // The sort menu used further down is not offered on the recent tab, so a tab that has both tools
  // is chosen.
  await(page().handleTabSelection(kFav));
  // The click goes to the native window, and Qt finds the widget under the point. A click sent to
  // the row itself would reach it even with another widget lying over it, and the test would miss
  // that.
  auto click = [](QWidget* w, QPoint at) {
    QWidget* top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, at));
  };
  auto* view = qobject_cast<ui::PeerViewDropdown*>(page().tool(QStringLiteral("viewDropdown")));
  ASSERT_NE(view, nullptr);
  globals().peerCardUiType.set(ui::PeerUiType::grid);
  view->openMenu();
  ASSERT_NE(view->menu(), nullptr);
  // Closing may delete the menu. The guarded pointer then turns null, so the wait for the closing
  // can ask about it without touching a dead widget.
  QPointer<QWidget> menu = view->menu();
  // A row's object name ends in the number of its type, the same number the option stores once the
  // row is chosen.
  auto* list = menu->findChild<ui::RadioRow*>(QStringLiteral("viewType_%1").arg(static_cast<int>(ui::PeerUiType::list)));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(crv_test::run_until([&] { return list->isVisible(); }));
  click(list, QPoint(4, list->height() / 2));  // on the row's icon
  EXPECT_TRUE(crv_test::run_until([&] {
    return ui_option("peer-card-ui-type") == QString::number(static_cast<int>(ui::PeerUiType::list));
  }, 5s)) << ui_option("peer-card-ui-type").toStdString();
  EXPECT_EQ(globals().peerCardUiType.value(), ui::PeerUiType::list);
  EXPECT_TRUE(crv_test::run_until([&] { return !menu || !menu->isVisible(); })) << "a choice closes the view menu";

  auto* sort = qobject_cast<ui::PeerSortDropdown*>(page().tool(QStringLiteral("sortDropdown")));
  ASSERT_NE(sort, nullptr);
  const QString key = ui::peerSortTypes().back();
  // The last sort must not be the current one, or the click would change nothing and the checks
  // after it would pass without it.
  ASSERT_NE(globals().peerSort.value(), key);
  sort->openMenu();
  ASSERT_NE(sort->menu(), nullptr);
  QPointer<QWidget> sortMenu = sort->menu();
  auto* row = sortMenu->findChild<ui::RadioRow*>(QStringLiteral("sort_") + key);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(crv_test::run_until([&] { return row->isVisible(); }));
  click(row, row->rect().center());
  EXPECT_TRUE(crv_test::run_until([&] { return ui_option("peer-sorting") == key; }, 5s)) << ui_option("peer-sorting").toStdString();
  EXPECT_EQ(globals().peerSort.value(), key);
  // The row is asked after the choice was stored, so it has to be the same widget still and to
  // have followed the value.
  EXPECT_TRUE(row->radio().isChecked());
  EXPECT_TRUE(sortMenu && sortMenu->isVisible()) << "the sort menu stays open";
}

// The Favourites tab shown again lists what the favourites hold now: a peer added to them on
// another tab (a recent card's "Add to Favorites") shows, and one taken away goes.
// Every peer list is asked for once when the page is made; a tab's view is built when the tab is
// first shown, and that showing asks for its list again, as showing an older view does.
TEST_F(PeerTabPageTest, HiddenTabsAreBuiltWhenFirstShownAndEveryListIsAskedForFromTheStart) {
  // Cleared before the page is made, so the counts below hold the page's own calls and none from
  // the start of the window.
  corvalis_core::test::clear_recorded_calls();
  page();
  ASSERT_EQ(tabs().currentTab(), kRecent);
  for (const char* load : {"wire_main_load_recent_peers", "wire_main_load_fav_peers", "wire_main_load_lan_peers"}) {
    EXPECT_EQ(app_test::calls_of(load).size(), 1u) << load;
  }
  // All views of the tabs share this parent. Counting only its direct children leaves out peer
  // lists nested inside another tab's view.
  auto* stack = page().currentView()->parentWidget();
  ASSERT_NE(stack, nullptr);
  // The recent list and the empty area, nothing of the hidden tabs.
  EXPECT_EQ(stack->findChildren<ui::PeersView*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
  await(page().tapTab(kFav));
  EXPECT_NE(qobject_cast<ui::PeersView*>(page().currentView()), nullptr);
  // One request came from making the page and one from showing the tab for the first time, so the
  // favourites stand at 2, while the recent list, not shown again, stays at 1.
  EXPECT_EQ(app_test::calls_of("wire_main_load_fav_peers").size(), 2u);
  EXPECT_EQ(app_test::calls_of("wire_main_load_recent_peers").size(), 1u);
  // The favourites view has joined the recent one, so the count goes from 1 to 2; the other tabs
  // still have no list here.
  EXPECT_EQ(stack->findChildren<ui::PeersView*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
}

TEST_F(PeerTabPageTest, TheFavouritesShownAgainListWhatTheFavouritesHoldNow) {
  const QString id = QStringLiteral("700800900");
  await(bridge().mainSetPeerAlias(id, QStringLiteral("Ann")));
  await(bridge().mainStoreFav({}));
  page();
  await(page().tapTab(kFav));
  // Taken once and used after every later switch, so the view has to stay alive while its tab is
  // hidden.
  auto* favs = qobject_cast<ui::PeersView*>(page().currentView());
  ASSERT_NE(favs, nullptr);
  // Waits until the id's presence equals the argument, so one helper serves both for a peer that
  // must appear and for one that must go. After 5 seconds it gives false.
  auto lists = [&](bool it) {
    return crv_test::run_until([&] {
      const auto& shown = favs->shownPeers();
      return std::any_of(shown.begin(), shown.end(), [&](const ui::Peer& p) { return p.id == id; }) == it;
    }, 5s);
  };
  ASSERT_TRUE(lists(false));
  await(page().tapTab(kRecent));
  // The change is stored while the favourites are hidden. Nothing tells their view about it, so
  // the list can only be right if showing the tab loads it again.
  await(bridge().mainStoreFav({id}));
  await(page().tapTab(kFav));
  EXPECT_TRUE(lists(true)) << "the added favourite shows";
  await(page().tapTab(kRecent));
  await(bridge().mainStoreFav({}));
  await(page().tapTab(kFav));
  EXPECT_TRUE(lists(false)) << "the removed favourite goes";
}

TEST_F(PeerTabPageTest, TheTagsToggleStoresAndFlipsThePanel) {
  // Set before page(), which carries the stored "Y" into the shared value checked next.
  set_local_option(QStringLiteral("hideAbTagsPanel"), QStringLiteral("Y"));
  page();
  EXPECT_TRUE(globals().hideAbTagsPanel.value());
  await(page().handleTabSelection(kAb));
  auto* toggle = qobject_cast<ui::HoverAction*>(page().tool(QStringLiteral("tagsToggle")));
  ASSERT_TRUE(toggle);
  // The toggle lights up while the panel shows, so it is the inverse of the option: "Y" means
  // hidden and not highlighted. The first tap removes the value and lights it, the second stores
  // "Y" again.
  EXPECT_FALSE(toggle->highlighted());
  toggle->tap();
  EXPECT_TRUE(crv_test::run_until([&] { return !globals().hideAbTagsPanel.value(); }, 5s));
  // Back to the default, not "N", in a standard build.
  EXPECT_EQ(local_option(QStringLiteral("hideAbTagsPanel")), QString());
  EXPECT_TRUE(toggle->highlighted());
  toggle->tap();
  EXPECT_TRUE(crv_test::run_until([&] { return globals().hideAbTagsPanel.value(); }, 5s));
  EXPECT_EQ(local_option(QStringLiteral("hideAbTagsPanel")), QStringLiteral("Y"));
}

TEST_F(PeerTabPageTest, TheWebConsoleShowsForBooksTheUserMayWrite) {
  // Rule 1 makes "Team" read-only, so the two books differ in exactly what decides about the web
  // console.
  personal_and_shared(1);
  sign_in();
  page();
  await(page().handleTabSelection(kAb));
  ASSERT_TRUE(settled());
  crv_test::drain_events(5ms);
  EXPECT_TRUE(shown("webConsole")) << "personal book";
  // Changing the book has to update the tools by itself, since the tab stays the same and no
  // selection of a tab would refresh them.
  await(ab().setCurrentName(QStringLiteral("Team")));
  ASSERT_TRUE(settled());
  crv_test::drain_events(5ms);
  EXPECT_FALSE(shown("webConsole")) << "read-only shared book";
  await(page().handleTabSelection(kRecent));
  crv_test::drain_events(5ms);
  EXPECT_FALSE(shown("webConsole")) << "other tab";
}

TEST_F(PeerTabPageTest, TheSearchOutlastsTheSelectionModeWhileTheBarShowsCollapsed) {
  page();
  auto* search = page().searchBar();
  ASSERT_TRUE(search);
  search->expand();
  ASSERT_TRUE(search->isExpanded());
  QTest::keyClicks(search->field(), QStringLiteral("abc"));
  EXPECT_EQ(globals().peerSearchText.value(), QStringLiteral("abc"));
  tabs().setMultiSelectionMode(true);
  crv_test::drain_events(5ms);
  // The selection bar stands in for the top bar, which is gone as long as the mode lasts, and with
  // it the search bar held so far.
  EXPECT_FALSE(page().topBar());
  ASSERT_TRUE(page().multiSelectionBar());
  tabs().setMultiSelectionMode(false);
  crv_test::drain_events(5ms);
  // Fetched again, because the earlier pointer belongs to the top bar that was taken away. The
  // text survives in the shared value and not in the widget, so the new bar starts collapsed and
  // still opens with "abc".
  search = page().searchBar();
  ASSERT_TRUE(search);
  EXPECT_FALSE(search->isExpanded());
  EXPECT_EQ(globals().peerSearchText.value(), QStringLiteral("abc"));
  search->expand();
  EXPECT_EQ(search->field()->text(), QStringLiteral("abc"));
  search->closeSearch();
  // Only closing the search clears the shared text; collapsing through the selection mode did not.
  EXPECT_EQ(globals().peerSearchText.value(), QString());
  EXPECT_FALSE(search->isExpanded());
}

// --- The address book.

class AddressBookTest : public peer_pages_test::PeerPagesFixture {
 protected:
  // The cast is unchecked and relies on the view at this index being the address book. Tests call
  // this without selecting the tab, so view() has to hand out a built view for a hidden tab as
  // well.
  ui::AddressBook& book() { return *static_cast<ui::AddressBook*>(page().view(kAb)); }
  // Returns null when no alert dialog came up. The drain lets the dialog be laid out before a test
  // looks for its fields.
  ui::CustomAlertDialog* open_add_tag() {
    ui::abAddTag(ctx());
    crv_test::drain_events(5ms);
    return newest_dialog();
  }
};

TEST_F(AddressBookTest, SignedOutShowsOnlyTheLoginButton) {
  EXPECT_EQ(book().state(), ui::AddressBook::State::login);
  // Asked relative to the book, since its tab is not the current one and the button is not visible
  // on screen.
  EXPECT_TRUE(book().loginButton()->isVisibleTo(&book()));
  EXPECT_EQ(book().loginButton()->text(), QStringLiteral("Login"));
}

TEST_F(AddressBookTest, TheTagsMenuFollowsTheBookKind) {
  with_state([](auto& s) {
    account_test::Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    personal.tags = {"work"};
    s.books.push_back(personal);
    auto readOnly = shared_book("g-ro", "Read only", 1);
    readOnly.tags = {"ops"};
    s.books.push_back(readOnly);
  });
  sign_in();
  // The prefix "[] " marks a switch and "---" the divider, as entry_texts writes them. The
  // personal book offers what changes it along with what only affects the display.
  EXPECT_EQ(entry_texts(book().tagsMenuEntries()),
            (std::vector<std::string>{"Add ID", "Add Tag", "Unselect all tags", "[] Sync with recent sessions",
                                      "[] Filter by intersection", "---", "Web console"}));
  EXPECT_EQ(book().permissionTips(), QStringList{QStringLiteral("Personal")});
  await(ab().setCurrentName(QStringLiteral("Read only")));
  ASSERT_TRUE(settled());
  crv_test::drain_events(5ms);
  // On the read-only book only the two entries that change the display are left; adding, syncing
  // and the web console go.
  EXPECT_EQ(entry_texts(book().tagsMenuEntries()),
            (std::vector<std::string>{"Unselect all tags", "[] Filter by intersection"}));
  const auto chips = book().tagChips();
  // The book has one tag, "ops", and the chip for untagged peers always precedes it, which makes
  // 2. The tag's chip has no menu, as its entries would change the book.
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_TRUE(chips[0]->isUntagged());
  EXPECT_FALSE(chips[1]->offersMenu());
  EXPECT_EQ(book().permissionTips(), (QStringList{QStringLiteral("Read only"), QStringLiteral("Owner: bob")}));
}

TEST_F(AddressBookTest, TheLegacyBookOffersSortingTags) {
  // The tags are deliberately out of order, b before a, so that sorting them has a visible effect.
  with_state([](auto& s) {
    s.legacyOnly = true;
    s.legacyAb = R"({"tags":["b","a"],"peers":[]})";
  });
  sign_in();
  EXPECT_TRUE(ab().legacyMode());
  EXPECT_EQ(entry_texts(book().tagsMenuEntries()),
            (std::vector<std::string>{"Add ID", "Add Tag", "Unselect all tags", "[] Sort tags",
                                      "[] Sync with recent sessions", "[] Filter by intersection"}));
  // The legacy account has a single book, so there is nothing to choose between.
  EXPECT_FALSE(book().dropdown()->isVisibleTo(&book()));
  // The chips are asked for on each call, because the view may build new ones when the tags or the
  // options change.
  auto names = [&] {
    QStringList shown;
    for (auto* chip : book().tagChips()) shown << chip->name();
    return shown;
  };
  EXPECT_EQ(names(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("b"), QStringLiteral("a")}));
  // The key speaks of syncing, yet for the chips it is the switch that sorts them: b, a becomes a,
  // b, and the untagged chip stays in front of both.
  set_local_option(QStringLiteral("sync-ab-tags"), QStringLiteral("Y"));
  // The option is written past the view, so this notification is what makes it lay out its chips
  // again.
  ab().notifyPeers();
  EXPECT_EQ(names(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(AbDropdownItems, PersonalFirstThenCaseInsensitiveWithADividerWhenThereAreOthers) {
  using Items = std::vector<ui::AbDropdownItem>;
  const QString me = QStringLiteral("My address book");
  // The flag marks a divider, which has an empty name. A lone personal book gets none, as no other
  // book follows it.
  EXPECT_EQ(ui::abDropdownItems({me}), (Items{{me, false}}));
  // The personal book is pulled out of the middle and put first, the divider comes next, then the
  // rest by name: Alpha, beta, gamma.
  EXPECT_EQ(ui::abDropdownItems({QStringLiteral("beta"), me, QStringLiteral("Alpha"), QStringLiteral("gamma")}),
            (Items{{me, false}, {QString(), true}, {QStringLiteral("Alpha"), false}, {QStringLiteral("beta"), false},
                   {QStringLiteral("gamma"), false}}));
  // Without the personal book there is nothing to divide.
  EXPECT_EQ(ui::abDropdownItems({QStringLiteral("b"), QStringLiteral("A")}),
            (Items{{QStringLiteral("A"), false}, {QStringLiteral("b"), false}}));
  // A search text matches anywhere in the name and without regard to case, so TEAM finds "Support
  // Team".
  EXPECT_TRUE(ui::abDropdownMatches(QStringLiteral("Support Team"), QStringLiteral("TEAM")));
  EXPECT_FALSE(ui::abDropdownMatches(QStringLiteral("Support Team"), QStringLiteral("lab")));
}

TEST_F(AddressBookTest, TheDropDownListsAndSearchesStoredNamesAndStoresTheChoice) {
  with_state([](auto& s) {
    account_test::Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    s.books.push_back(personal);
    s.books.push_back(shared_book("g-z", "zeta lab", 2));
    s.books.push_back(shared_book("g-a", "Alpha team", 3));
  });
  sign_in();
  auto* dropdown = book().dropdown();
  ASSERT_TRUE(dropdown->isEnabled());
  dropdown->openList();
  // The empty string is the divider row between the personal book and the shared ones.
  EXPECT_EQ(dropdown->listedRows(), (QStringList{QStringLiteral("My address book"), QString(),
                                                 QStringLiteral("Alpha team"), QStringLiteral("zeta lab")}));
  dropdown->searchField()->setText(QStringLiteral("LAB"));
  // Only "zeta lab" contains the text once case is ignored. The personal book and the divider are
  // filtered out too, so no divider stands alone at the top.
  EXPECT_EQ(dropdown->listedRows(), QStringList{QStringLiteral("zeta lab")});
  dropdown->choose(QStringLiteral("zeta lab"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(ab().currentName(), QStringLiteral("zeta lab"));
  // The name is stored asynchronously, so it may arrive after the book has already changed.
  EXPECT_TRUE(crv_test::run_until([&] { return ui_option("current-ab-name") == QLatin1String("zeta lab"); }, 5s));
}

TEST_F(AddressBookTest, AFixedBookNameDisablesTheDropDown) {
  // Fixed before sign_in(), so the name holds already when the books are loaded. There are two
  // books, so the drop-down is not disabled for want of a choice.
  fix("current-ab-name", "My address book");
  with_state([](auto& s) {
    account_test::Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    s.books.push_back(personal);
    s.books.push_back(shared_book("g-team", "Team", 2));
  });
  sign_in();
  EXPECT_FALSE(book().dropdown()->isEnabled());
  book().dropdown()->openList();
  // Opening a disabled drop-down creates no popup at all; the call itself is allowed.
  EXPECT_FALSE(book().dropdown()->popup());
}

TEST_F(AddressBookTest, AddTagSplitsTheTextAndRefusesTheReservedName) {
  with_state([](auto& s) {
    account_test::Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    s.books.push_back(personal);
  });
  sign_in();
  // The comma, the newline and the semicolon part the names. Empty pieces are dropped and so is
  // the blank before b, which leaves a, b and c out of ",a, b\nc;;".
  EXPECT_EQ(ui::splitTagNames(QStringLiteral(",a, b\nc;;")), (QStringList{"a", "b", "c"}));
  // An empty text closes the dialog and sends nothing.
  server->clearJournal();
  auto* dialog = open_add_tag();
  ASSERT_TRUE(dialog);
  press(dialog, QStringLiteral("OK"));
  // The closing is waited for before the journal is read, so a request sent on the way out would
  // be seen.
  EXPECT_TRUE(no_dialog());
  EXPECT_TRUE(sent("POST", "/api/ab/tag/add/personal-alice").empty());
  // The reserved name keeps the dialog open.
  dialog = open_add_tag();
  dialog->findChild<QPlainTextEdit*>(QStringLiteral("abAddTagField"))->setPlainText(QStringLiteral("x, Untagged"));
  press(dialog, QStringLiteral("OK"));
  crv_test::drain_events(5ms);
  // The dialog is still the same object and is filled again below. One reserved name refuses the
  // whole text, the valid "x" included.
  EXPECT_EQ(dialogs().tags().size(), 1u);
  EXPECT_EQ(prompts->errors, QStringList{QStringLiteral("Tag name cannot be \"Untagged\"")});
  dialog->findChild<QPlainTextEdit*>(QStringLiteral("abAddTagField"))->setPlainText(QStringLiteral("home, office\nlab"));
  press(dialog, QStringLiteral("OK"));
  EXPECT_TRUE(no_dialog());
  // Exactly 3 tags: home, office and lab. An "x" that had slipped through from the refused text
  // would make it 4.
  EXPECT_TRUE(crv_test::run_until([&] { return ab().current().tags.size() == 3; }, 10s));
  EXPECT_EQ(ab().current().tags, (QStringList{"home", "office", "lab"}));
}

TEST_F(AddressBookTest, AddIdStoresTheIdWithoutBlanksAndRefusesOneTheBookHolds) {
  with_state([](auto& s) {
    account_test::Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    // The book holds this id from the start, which is what the refusal below compares with.
    personal.peers = {book_peer("555666777")};
    s.books.push_back(personal);
  });
  sign_in();
  auto open = [&] {
    ui::addIdToCurrentAb(ctx());
    crv_test::drain_events(5ms);
    return newest_dialog();
  };
  server->clearJournal();
  auto* dialog = open();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->findChild<ui::PasswordWidget*>()) << "no password for the personal book";
  press(dialog, QStringLiteral("OK"));
  EXPECT_TRUE(no_dialog());
  // An empty field counts as nothing to add: the dialog closes as on success, and no request
  // leaves.
  EXPECT_TRUE(sent("POST", "/api/ab/peer/add/personal-alice").empty());
  dialog = open();
  auto* id = dialog->findChild<ui::DialogTextField*>(QStringLiteral("abAddIdField"));
  // Blanks are taken out before the comparison, so "555 666 777" is the stored 555666777 and is
  // refused.
  std_dialogs_test::type_into(id, QStringLiteral("555 666 777"));
  press(dialog, QStringLiteral("OK"));
  // A drain and not no_dialog(), since the dialog has to stay open; waiting for it to close would
  // use up the full 10 seconds.
  crv_test::drain_events(5ms);
  ASSERT_TRUE(id->errorText());
  EXPECT_EQ(*id->errorText(), QStringLiteral("Already exists"));
  std_dialogs_test::type_into(id, QStringLiteral("123 456 789"));
  press(dialog, QStringLiteral("OK"));
  EXPECT_TRUE(no_dialog());
  const auto adds = sent("POST", "/api/ab/peer/add/personal-alice");
  ASSERT_EQ(adds.size(), 1u);
  // The server receives the id without its blanks: "123 456 789" goes out as 123456789. The single
  // request also shows that the refused id was never sent.
  EXPECT_EQ(adds[0].json()["id"], "123456789");
}

// --- The device groups.

class MyGroupTest : public peer_pages_test::PeerPagesFixture {
 protected:
  ui::MyGroup& view() { return *static_cast<ui::MyGroup*>(page().view(kGroup)); }
  // Each user stands for one labelling case: "lab" has the name of a group, bob and rob share a
  // display name, and carol's display name is a single blank. Call it before sign_in(), so the
  // lists are complete when they are loaded. The signed-in user is not among them and comes from
  // the server's own state.
  void fill() {
    with_state([](auto& s) {
      s.groups = {{{"name", "lab"}}, {{"name", "Office"}}};
      s.users.push_back({.name = "lab", .password = "", .displayName = "", .email = "", .status = 1,
                         .isAdmin = false, .emailCode = ""});
      s.users.push_back({.name = "bob", .password = "", .displayName = "Robert", .email = "", .status = 1,
                         .isAdmin = false, .emailCode = ""});
      s.users.push_back({.name = "rob", .password = "", .displayName = "Robert", .email = "", .status = 1,
                         .isAdmin = false, .emailCode = ""});
      s.users.push_back({.name = "carol", .password = "", .displayName = " ", .email = "", .status = 1,
                         .isAdmin = false, .emailCode = ""});
    });
  }
  // A device group is marked with "#", so the group "lab" and the user "lab" can be told apart in
  // one list.
  std::vector<std::string> labels() {
    std::vector<std::string> shown;
    for (const auto& row : view().rows()) shown.push_back((row.deviceGroup ? "#" : "") + row.label.toStdString());
    return shown;
  }
  // Gives the name and not the label, so the row "Robert (@bob)" reads as "bob". Empty when no row
  // is selected.
  std::string selected() {
    for (const auto& row : view().rows()) {
      if (row.selected) return (row.deviceGroup ? "#" : "") + row.name.toStdString();
    }
    return "";
  }
};

TEST_F(MyGroupTest, SignedOutAndNetworkErrorReplaceTheWholeView) {
  EXPECT_EQ(view().state(), ui::MyGroup::State::login);
  // The answer has status 200 but a body that is no complete JSON, so the failure comes from
  // reading it and not from the status.
  server->override("POST", "/api/currentUser", {.status = 200, .body = std::string("{"), .times = 0});
  // The account is put in place by hand, as a normal sign-in needs a readable answer to the
  // request overridden here.
  set_local_option(QStringLiteral("user_info"), QStringLiteral(R"({"name":"alice"})"));
  set_local_option(QStringLiteral("access_token"), QString::fromStdString(server->tokenFor("alice")));
  await(user().refreshCurrentUser());
  ASSERT_FALSE(user().networkError().isEmpty());
  crv_test::drain_events(5ms);
  EXPECT_EQ(view().state(), ui::MyGroup::State::networkError);
}

TEST_F(MyGroupTest, LabelsSearchAndSelection) {
  fill();
  sign_in();
  crv_test::drain_events(5ms);
  ASSERT_EQ(view().state(), ui::MyGroup::State::groups);
  // The signed-in user first; shared display names show their user names; a blank one shows the user name.
  EXPECT_EQ(labels(), (std::vector<std::string>{"#Office", "#lab", "Alice", "lab", "Robert (@bob)", "Robert (@rob)",
                                                "carol"}));
  // Two groups come first, at 0 and 1, so index 2 is the first user row.
  EXPECT_TRUE(view().rows()[2].me);
  // A display name matches though the user name does not.
  QTest::keyClicks(view().searchField(), QStringLiteral("rober"));
  // "rober" is part of the display name Robert but of neither bob nor rob, so both rows can only
  // have matched through the label.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Robert (@bob)", "Robert (@rob)"}));
  view().searchField()->clear();
  // QLineEdit emits textEdited for typing and not for clear(), so the signal is sent by hand to
  // make the view drop its filter.
  emit view().searchField()->textEdited(QString());
  // Tapping the chosen item again clears the choice.
  view().tap(QStringLiteral("Office"), true);
  EXPECT_EQ(selected(), "#Office");
  view().tap(QStringLiteral("Office"), true);
  EXPECT_EQ(selected(), "");
  // The user "lab" chosen, then the group of the same name: the name matches, so the choice goes.
  view().tap(QStringLiteral("lab"), false);
  EXPECT_EQ(selected(), "lab");
  view().tap(QStringLiteral("lab"), true);
  EXPECT_EQ(selected(), "");
  // The flag follows the last tap even though that tap cleared the choice. Whether something is
  // chosen is told by the name being non-empty, not by this flag.
  EXPECT_TRUE(groups().isSelectedDeviceGroup());
  // A keystroke drops the choice.
  view().tap(QStringLiteral("bob"), false);
  EXPECT_EQ(selected(), "bob");
  QTest::keyClicks(view().searchField(), QStringLiteral("r"));
  // The single letter both clears the chosen name and becomes the new search text.
  EXPECT_EQ(groups().selectedAccessibleItemName(), QString());
  EXPECT_EQ(groups().searchAccessibleItemNameText(), QStringLiteral("r"));
}

// Names and error texts that the account server chose show as they are, never as markup.
class OutsideTextIsPlain : public MyGroupTest {
 protected:
  // Set before the page exists: a label that took a row for markup would load its image at its
  // first layout already.
  outside_text::ResourceWatch watch_;
  // Handed to outside_text::rows for the texts to be shown; the directory is removed together with
  // the fixture.
  QTemporaryDir dir_;
};

TEST_F(OutsideTextIsPlain, InTheGroupAndUserLists) {
  const auto rows = outside_text::rows(dir_);
  with_state([&](auto& s) {
    s.groups.clear();
    for (const auto& row : rows) {
      s.groups.push_back({{"name", row.text.toStdString()}});
      // The same text is used for a group and as a display name, so both lists have to show it.
      // The "u" in front keeps the user name different from the text under test.
      s.users.push_back({.name = "u" + row.text.toStdString(), .password = "", .displayName = row.text.toStdString(),
                         .email = "", .status = 1, .isAdmin = false, .emailCode = ""});
    }
  });
  sign_in();
  crv_test::drain_events(5ms);
  ASSERT_EQ(view().state(), ui::MyGroup::State::groups);
  for (const auto& row : rows) {
    // Names the row in a failure message, since all rows share the same check.
    SCOPED_TRACE(row.name);
    outside_text::expect_shown_plain(view(), row.text, watch_);
  }
}

TEST_F(OutsideTextIsPlain, InTheErrorsOfTheAccountServer) {
  sign_in();
  for (const auto& row : outside_text::rows(dir_)) {
    SCOPED_TRACE(row.name);
    // The user's refresh answered with an error: the view gives way to the error box.
    server->override("POST", "/api/currentUser",
                     {.status = 200, .body = nlohmann::json{{"error", row.text.toStdString()}}.dump()});
    // Set anew in every round, so that the refresh has a token whatever the failed round before it
    // left behind.
    set_local_option(QStringLiteral("access_token"), QString::fromStdString(server->tokenFor("alice")));
    await(user().refreshCurrentUser());
    crv_test::drain_events(5ms);
    ASSERT_EQ(view().state(), ui::MyGroup::State::networkError);
    outside_text::expect_shown_plain(view(), row.text, watch_);
    // The user list answered with an error: the groups show it over the list.
    server->override("GET", "/api/users", {.status = 200, .body = nlohmann::json{{"error", row.text.toStdString()}}.dump()});
    sign_in();
    // Waits for this row's own text. A check for a non-empty error would already be met by the
    // error of the round before.
    ASSERT_TRUE(crv_test::run_until([&] { return groups().groupLoadError().contains(row.text); }, 10s));
    crv_test::drain_events(5ms);
    outside_text::expect_shown_plain(view(), row.text, watch_);
  }
}

TEST_F(MyGroupTest, LoadingShowsTheSpinnerOnlyOverEmptyLists) {
  fill();
  // The held answer keeps the load running long enough to look at the loading state;
  // releaseDelays() ends it without waiting the 10 seconds.
  server->override("GET", "/api/device-group/accessible", {.delay = 10s});
  set_local_option(QStringLiteral("access_token"), QString::fromStdString(server->tokenFor("alice")));
  // The refresh is kept in a variable and not awaited, because awaiting it would return only after
  // the state under test had passed.
  [[maybe_unused]] auto refreshing = user().refreshCurrentUser();
  ASSERT_TRUE(crv_test::run_until([&] { return groups().groupLoading(); }, 10s));
  crv_test::drain_events(5ms);
  EXPECT_EQ(view().state(), ui::MyGroup::State::loading);
  // The request has to have reached the server before the release, so that there is a held answer
  // to let go.
  ASSERT_TRUE(crv_test::run_until([&] { return !sent("GET", "/api/device-group/accessible").empty(); }, 10s));
  server->releaseDelays();
  ASSERT_TRUE(settled());
  crv_test::drain_events(5ms);
  ASSERT_EQ(view().state(), ui::MyGroup::State::groups);
  // Again over loaded lists: they stay, the banner stays hidden.
  server->clearJournal();
  server->override("GET", "/api/device-group/accessible", {.delay = 10s});
  // The user list fails while the groups are still held back, so the load runs on with an error on
  // its way. The banner must wait for the end of the load.
  server->override("GET", "/api/users", {.status = 500, .body = std::string("{\"error\":\"boom\"}")});
  [[maybe_unused]] auto pulling = groups().pull(true);
  ASSERT_TRUE(crv_test::run_until([&] { return groups().groupLoading(); }, 10s));
  crv_test::drain_events(5ms);
  EXPECT_EQ(view().state(), ui::MyGroup::State::groups);
  EXPECT_FALSE(view().errorBanner()->isVisibleTo(&view()));
  // The journal was cleared above, so this waits for the second request and is not satisfied by
  // the first.
  ASSERT_TRUE(crv_test::run_until([&] { return !sent("GET", "/api/device-group/accessible").empty(); }, 10s));
  server->releaseDelays();
  ASSERT_TRUE(settled());
  crv_test::drain_events(5ms);
  // With the load finished, the error is kept and the banner shows it over the lists that stayed.
  EXPECT_FALSE(groups().groupLoadError().isEmpty());
  EXPECT_TRUE(view().errorBanner()->isVisibleTo(&view()));
}

// --- The multi-selection bar.

class SelectionBarTest : public peer_pages_test::PeerPagesFixture {
 protected:
  // Tests for existence by object name, and findChild finds hidden widgets too. A button that is
  // not offered must therefore be missing from the bar, not merely hidden. False outside the
  // selection mode, when there is no bar.
  bool has(const char* button) {
    QWidget* bar = page().multiSelectionBar();
    return bar && bar->findChild<QWidget*>(QString::fromLatin1(button));
  }
  // Needs the selection mode to be on, as the bar is used without a check.
  QString count() {
    auto* label = page().multiSelectionBar()->findChild<QLabel*>(QStringLiteral("selectionCount"));
    return label ? label->text() : QString();
  }
  // Brings the page to a tab with known peers and turns the selection on. The order matters: the
  // cached peers are set after the tab's list has reported, or that report would replace them, and
  // before the mode starts, so the bar is built over them.
  void enter(int tab, std::vector<ui::Peer> shownPeers) {
    page();
    await(page().handleTabSelection(tab));
    // The tab's own list has said what it displays.
    crv_test::drain_events(100ms);
    show_cached(std::move(shownPeers));
    tabs().setMultiSelectionMode(true);
    crv_test::drain_events(5ms);
  }
};

TEST_F(SelectionBarTest, CountAndSelectAllFollowTheSelection) {
  const auto a = peer("111111111"), b = peer("222222222");
  enter(kRecent, {a, b});
  EXPECT_EQ(count(), QStringLiteral("0 Selected"));
  EXPECT_TRUE(has("selectAll"));
  EXPECT_TRUE(has("closeSelection"));
  // With nothing selected there is nothing to delete, so the offer is missing and not just
  // disabled.
  EXPECT_FALSE(has("deleteSelection"));
  tabs().select(a);
  tabs().select(b);
  crv_test::drain_events(5ms);
  EXPECT_EQ(count(), QStringLiteral("2 Selected"));
  // Both of the 2 cached peers are selected, so there is nothing left to add and the offer goes.
  EXPECT_FALSE(has("selectAll"));
  // Selecting a selected peer takes it out again. That leaves 1 of 2, and "select all" returns.
  tabs().select(b);
  crv_test::drain_events(5ms);
  EXPECT_TRUE(has("selectAll"));
}

TEST_F(SelectionBarTest, OffersDependOnTheTabAndTheWritableBooks) {
  with_state([](auto& s) {
    account_test::Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    personal.tags = {"work"};
    personal.peers = {book_peer("111111111")};
    s.books.push_back(personal);
  });
  const auto a = peer("111111111");
  enter(kRecent, {a});
  // Everything but the counting needs a selection, so one peer is chosen before the offers are
  // read.
  tabs().select(a);
  crv_test::drain_events(5ms);
  // Signed out: no book to add to.
  EXPECT_TRUE(has("deleteSelection"));
  EXPECT_TRUE(has("addSelectionToFav"));
  EXPECT_FALSE(has("addSelectionToAb"));
  // The mode is left before signing in, so the bar read in the loop is one built with the books
  // known.
  tabs().setMultiSelectionMode(false);
  sign_in();
  struct Row {
    int tab;
    bool del, fav, toAb, tags;
  };
  // On the book's own tab, the only writable book is the current one.
  for (const Row& r : {Row{kRecent, true, true, true, false}, Row{kFav, true, false, true, false},
                       Row{kGroup, false, false, true, false}, Row{kAb, true, false, false, true}}) {
    // Each round enters the mode anew and leaves it at the end, so no selection is carried from
    // one tab to the next.
    enter(r.tab, {a});
    tabs().select(a);
    crv_test::drain_events(5ms);
    // Favourites offer no adding to favourites, the device groups no deleting, and editing tags
    // belongs to the address book alone.
    EXPECT_EQ(has("deleteSelection"), r.del) << r.tab;
    EXPECT_EQ(has("addSelectionToFav"), r.fav) << r.tab;
    EXPECT_EQ(has("addSelectionToAb"), r.toAb) << r.tab;
    EXPECT_EQ(has("editSelectionTags"), r.tags) << r.tab;
    tabs().setMultiSelectionMode(false);
  }
}

TEST_F(SelectionBarTest, DeletingOnFavouritesKeepsTheRecentSessionsAndToasts) {
  await(bridge().mainStoreFav({QStringLiteral("111111111"), QStringLiteral("222222222"), QStringLiteral("333333333")}));
  const auto a = peer("111111111"), c = peer("333333333");
  // The cached peers repeat the three stored favourites, so what is selected on the page matches
  // what the store can delete.
  enter(kFav, {a, peer("222222222"), c});
  tabs().select(a);
  tabs().select(c);
  // One pointer serves both taps: cancelling leaves the mode on, and so the bar and its button
  // stay.
  auto* del = qobject_cast<ui::HoverAction*>(page().multiSelectionBar()->findChild<QWidget*>(QStringLiteral("deleteSelection")));
  ASSERT_TRUE(del);
  // "Cancel" keeps the selection and the mode.
  del->tap();
  crv_test::drain_events(5ms);
  ASSERT_TRUE(press(newest_dialog(), QStringLiteral("Cancel")));
  EXPECT_TRUE(no_dialog());
  EXPECT_TRUE(tabs().multiSelectionMode());
  // Counted after the dialog has closed, so the cancelled answer has been dealt with.
  EXPECT_EQ(tabs().selectedPeers().size(), 2u);
  del->tap();
  crv_test::drain_events(5ms);
  ASSERT_TRUE(press(newest_dialog(), QStringLiteral("OK")));
  EXPECT_TRUE(no_dialog());
  // Of the three stored ids the first and the third were selected, which leaves 222222222.
  EXPECT_EQ(await(bridge().mainGetFav()).value_or(QStringList()), QStringList{QStringLiteral("222222222")});
  EXPECT_FALSE(tabs().multiSelectionMode());
  // Comparing the whole list also shows that two deleted peers give one toast and that cancelling
  // gave none.
  EXPECT_EQ(prompts->toasts, QStringList{QStringLiteral("Successful")});
}

TEST_F(SelectionBarTest, DeletingFromABookLeavesTheToastToTheBook) {
  with_state([](auto& s) {
    account_test::Book personal;
    personal.guid = "personal-alice";
    personal.name = "My address book";
    personal.personal = true;
    // Two peers in the book and one selected, so the deletion has to name the selected peer and is
    // not a clearing of the book.
    personal.peers = {book_peer("111111111"), book_peer("222222222")};
    s.books.push_back(personal);
  });
  sign_in();
  const auto a = peer("111111111");
  enter(kAb, {a, peer("222222222")});
  tabs().select(a);
  crv_test::drain_events(5ms);
  qobject_cast<ui::HoverAction*>(page().multiSelectionBar()->findChild<QWidget*>(QStringLiteral("deleteSelection")))->tap();
  crv_test::drain_events(5ms);
  ASSERT_TRUE(press(newest_dialog(), QStringLiteral("OK")));
  EXPECT_TRUE(no_dialog());
  EXPECT_FALSE(tabs().multiSelectionMode());
  // The deletion reaches the server as a single request for this book.
  ASSERT_EQ(sent("DELETE", "/api/ab/peer/personal-alice").size(), 1u);
  // Only this text is ruled out, so the book remains free to show a toast of its own.
  EXPECT_FALSE(prompts->toasts.contains(QStringLiteral("Successful")));
}

TEST_F(SelectionBarTest, AddingToFavouritesKeepsOneEntryPerPeer) {
  // One of the two peers selected below is a favourite already, so adding the selection to the
  // stored list meets a duplicate.
  await(bridge().mainStoreFav({QStringLiteral("111111111")}));
  const auto a = peer("111111111"), b = peer("222222222");
  enter(kRecent, {a, b});
  tabs().select(a);
  tabs().select(b);
  crv_test::drain_events(5ms);
  qobject_cast<ui::HoverAction*>(page().multiSelectionBar()->findChild<QWidget*>(QStringLiteral("addSelectionToFav")))->tap();
  // Leaving the mode is the sign that the adding is through; the favourites are read only after
  // that.
  EXPECT_TRUE(crv_test::run_until([&] { return !tabs().multiSelectionMode(); }, 5s));
  EXPECT_EQ(await(bridge().mainGetFav()).value_or(QStringList()),
            (QStringList{QStringLiteral("111111111"), QStringLiteral("222222222")}));
  // One toast covers the whole selection, the peer that was already a favourite included.
  EXPECT_EQ(prompts->toasts, QStringList{QStringLiteral("Successful")});
}

}  // namespace
