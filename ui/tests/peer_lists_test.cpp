// The peer area's lists: the tab model restored from its options, tab order
// and selection ranges; the list views' filter, sort and search, their online
// queries on a driven clock; the card's password choice and tag dots; the ID
// autocomplete's merge, online answers and queries; all against the core
// library in this process.
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <optional>

#include "base/formatter/id_formatter.h"
#include "desktop/pages/connection_page.h"
#include "fake_ui_clock.h"
#include "log_capture.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model.h"
#include "models/peer_tab_model.h"
#include "models_test_support.h"
#include "widgets/autocomplete.h"
#include "widgets/peer_card.h"
#include "widgets/peers_view.h"
#include "widgets/tag_painter.h"

using app_test::calls_of;
using models_test::ModelsFixture;
using models_test::Notices;
using models_test::run_task;
using nlohmann::json;
using ui::Peer;
using ui::PeerTabIndex;
using ui::PlatformFFI;
using ui_test::LogCapture;
using namespace std::chrono_literals;

namespace {

// Drives the peer models, filters and widgets, then checks what they show, which calls the core
// recorded and which options ended up stored. The fixtures build on each other: one empties the
// stored options, and two more put in a fake clock that moves only when a test advances it. Core
// answers arrive through the event loop, so tests wait for them before looking, and let late ones
// in before loading lists of their own. Call counts depend on order: the record is cleared after
// the setup calls, and a marker call is sent before counting.
Peer peer(const char* id, const char* alias = "", const char* host = "", const char* user = "") {
  Peer p;
  p.id = QString::fromUtf8(id);
  p.alias = QString::fromUtf8(alias);
  p.hostname = QString::fromUtf8(host);
  p.username = QString::fromUtf8(user);
  return p;
}

std::vector<Peer> peers_with_ids(std::initializer_list<const char*> ids) {
  std::vector<Peer> peers;
  for (const char* id : ids) peers.push_back(peer(id));
  return peers;
}

// Plain strings in list order, so that one comparison checks both content and order and a failure
// prints readable IDs.
std::vector<std::string> ids_of(const std::vector<Peer>& peers) {
  std::vector<std::string> ids;
  for (const Peer& p : peers) ids.push_back(p.id.toStdString());
  return ids;
}

// The stored options outlive a single model, so each test starts by emptying the ones that steer
// tabs, sorting and tag filtering. Otherwise a value stored by one test could decide the result of
// another.
class PeerLists : public ModelsFixture {
 protected:
  void SetUp() override {
    ModelsFixture::SetUp();
    for (const char* key : {"peer-tab-visible", "peer-tab-order", "peer-tab-index", "peer-sorting"}) {
      set_ui_option(key, "");
    }
    set_local_option("disable-discovery-panel", "");
    set_local_option("filter-ab-by-intersection", "");
  }
  // Build flavour and discovered peers are state of the core and not of the fixture object. Tests
  // here switch the account off and remove a discovered peer, so both are put back for the next
  // test.
  void TearDown() override {
    corvalis_core::test::build_flavour() = {};
    corvalis_core::test::reset_discovered_peers();
    ModelsFixture::TearDown();
  }

  // The coroutine reaches its captures through the lambda object, which is a temporary. It lives
  // to the end of the full expression, so the task has to be run to its end inside that same
  // expression, as here. The assertion leaves only this helper; the calling test goes on.
  void set_ui_option(const std::string& key, const std::string& value) {
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      co_await bridge().setLocalUiOption(QString::fromStdString(key), QString::fromStdString(value));
    }()));
  }
  // An option that has no value reads the same as an empty one.
  std::string ui_option(const std::string& key) {
    return bridge().getLocalUiOption(QString::fromStdString(key)).value_or(QString()).toStdString();
  }
  // A recorded call that every earlier call precedes: what was not recorded
  // before it was not sent.
  void mark() { (void)bridge().getLocalUiOption(QStringLiteral("peer-lists-mark")); }
  // The online queries recorded before the last mark.
  size_t queries_before_mark() {
    // Each mark takes over the running total, so the last mark decides and later queries are left
    // out. The sequence query, mark, query gives 1; without a mark the result is 0.
    size_t queries = 0;
    size_t counted = 0;
    for (const auto& call : corvalis_core::test::recorded_calls()) {
      if (call.symbol == "wire_query_onlines") ++queries;
      if (call.symbol == "wire_get_local_ui_option" && call.args[0] == "peer-lists-mark") counted = queries;
    }
    return counted;
  }
};

// --- the tab model restored from its options ---------------------------------

struct RestoreRow {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  // Raw option text, stored as it stands, so a row can also hold malformed JSON or the wrong
  // types.
  const char* visible;
  const char* order;
  const char* index;
  bool accountOff;
  const char* discovery;
  // The expected tabs in display order, not by number.
  std::vector<int> shown;
  int current;
  // Start of the expected log line; with an empty text the log is not checked.
  const char* logged;
};

// GoogleTest finds this by argument lookup and prints the label in place of the struct's bytes. No
// code here calls it, hence the attribute.
[[maybe_unused]] void PrintTo(const RestoreRow& r, std::ostream* os) { *os << r.label; }

// The fixture is already a test class, so only the parameter interface is added; TestWithParam
// would bring in a second test base.
class TabRestore : public PeerLists, public ::testing::WithParamInterface<RestoreRow> {};

TEST_P(TabRestore, ShownTabsOrderAndCurrentTab) {
  const auto& row = GetParam();
  // All options and the build flavour must be in place before the model exists, because its
  // constructor does the restoring.
  set_ui_option("peer-tab-visible", row.visible);
  set_ui_option("peer-tab-order", row.order);
  set_ui_option("peer-tab-index", row.index);
  set_local_option("disable-discovery-panel", row.discovery);
  corvalis_core::test::build_flavour().disable_account = row.accountOff;
  LogCapture log;
  // Storing the row's options above was itself recorded as writes. Without clearing them here, the
  // last check would count them as the model's own.
  corvalis_core::test::clear_recorded_calls();
  ui::PeerTabModel model(ctx());
  EXPECT_EQ(model.visibleEnabledOrderedIndexs(), row.shown);
  EXPECT_EQ(model.currentTab(), row.current);
  if (*row.logged) EXPECT_TRUE(log.has_line_starting(QString::fromUtf8(row.logged))) << log.lines().join('\n').toStdString();
  EXPECT_TRUE(calls_of("wire_set_local_ui_option").empty()) << "restoring writes nothing back";
}

// With the account off tabs 3 and 4 go, and with discovery disabled by "Y" tab 2 goes. In the
// visible list only a literal false hides a tab, so "x" and 1 leave theirs shown; a list of the
// wrong length is dropped whole. An order counts only as five different integers, so 4.0 or "3"
// void it. A stored tab that is not shown gives way to the first shown one: order 4,3,2,1,0
// without 3 and 4 starts at 2. An index outside 0 to 4 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Options, TabRestore,
    ::testing::Values(
        RestoreRow{"nothing_stored", "", "", "", false, "", {0, 1, 2, 3, 4}, 0, ""},
        RestoreRow{"account_off_moves_stored_tab", "", "", "3", true, "", {0, 1, 2}, 0, ""},
        RestoreRow{"account_off_beats_visible", "[true,true,true,true,true]", "[4,3,2,1,0]", "4", true, "", {2, 1, 0}, 2, ""},
        RestoreRow{"discovery_disabled", "", "", "2", false, "Y", {0, 1, 3, 4}, 0, ""},
        RestoreRow{"discovery_other_value", "", "", "2", false, "N", {0, 1, 2, 3, 4}, 2, ""},
        RestoreRow{"visible_mixed_elements", R"([true,"x",false,1,true])", "", "", false, "", {0, 1, 3, 4}, 0, ""},
        RestoreRow{"visible_two_elements", "[false,false]", "", "", false, "", {0, 1, 2, 3, 4}, 0, ""},
        RestoreRow{"visible_not_json", "tru", "", "", false, "", {0, 1, 2, 3, 4}, 0, "failed to get peer tab visible list:"},
        RestoreRow{"visible_hides_stored_tab", "[false,true,true,true,true]", "", "0", false, "", {1, 2, 3, 4}, 1, ""},
        RestoreRow{"order_reversed", "", "[4,3,2,1,0]", "", false, "", {4, 3, 2, 1, 0}, 0, ""},
        RestoreRow{"order_repeated", "", "[0,1,2,3,3]", "", false, "", {0, 1, 2, 3, 4}, 0, ""},
        RestoreRow{"order_short", "", "[3,2,1,0]", "", false, "", {0, 1, 2, 3, 4}, 0, ""},
        RestoreRow{"order_with_text", "", R"([4,0,1,2,"3"])", "", false, "", {0, 1, 2, 3, 4}, 0, ""},
        RestoreRow{"order_with_real", "", "[4.0,3,2,1,0]", "", false, "", {0, 1, 2, 3, 4}, 0, ""},
        RestoreRow{"order_not_json", "", "[4,3", "", false, "", {0, 1, 2, 3, 4}, 0, "failed to get peer tab order list: "},
        RestoreRow{"index_last", "", "", "4", false, "", {0, 1, 2, 3, 4}, 4, ""},
        RestoreRow{"index_past_last", "", "", "5", false, "", {0, 1, 2, 3, 4}, 0, ""},
        RestoreRow{"index_negative", "", "", "-1", false, "", {0, 1, 2, 3, 4}, 0, ""},
        RestoreRow{"index_not_a_number", "", "", "two", false, "", {0, 1, 2, 3, 4}, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The display order starts with tab 2, so a fallback to the first shown tab can be told from one
// to the lowest number, which would be 1.
TEST_F(PeerLists, HidingAndShowingTabsMovesTheCurrentTabAndStoresOnlyChanges) {
  set_ui_option("peer-tab-order", "[2,0,1,3,4]");
  set_ui_option("peer-tab-index", "0");
  ui::PeerTabModel model(ctx());
  Notices notices(model);

  model.setTabVisible(0, false);
  EXPECT_EQ(model.currentTab(), 2) << "the first shown tab in display order";
  // The write reaches the core later than the model's own change, so the stored text is polled
  // for.
  EXPECT_TRUE(crv_test::run_until([&] { return ui_option("peer-tab-visible") == "[false,true,true,true,true]"; }));
  EXPECT_EQ(notices.count, 1);

  model.setTabVisible(0, false);
  // 7 and -1 name no tab; such calls must neither notify nor touch the flags.
  model.setTabVisible(7, true);
  model.setTabVisible(-1, false);
  EXPECT_EQ(notices.count, 1) << "no change, no notice";

  // Tab 2 is hidden last, so it stays current while the others go and the final step leaves
  // nothing to move to.
  for (int tab : {1, 3, 4}) model.setTabVisible(tab, false);
  model.setTabVisible(2, false);
  EXPECT_EQ(model.currentTab(), 2) << "with nothing shown the hidden tab stays current";
  EXPECT_TRUE(model.visibleEnabledOrderedIndexs().empty());
  model.setTabVisible(3, true);
  EXPECT_EQ(model.currentTab(), 3) << "the only shown tab becomes current";
  EXPECT_TRUE(crv_test::run_until([&] { return ui_option("peer-tab-visible") == "[false,false,false,true,false]"; }));
  // Counted only after the previous write has shown up in the option. A write still on its way
  // could otherwise be taken for one caused by the repeated call below.
  const auto calls = calls_of("wire_set_local_ui_option").size();
  model.setTabVisible(3, true);
  // Calls are recorded in order, so a write sent by the line above would be in the record before
  // this marker.
  mark();
  EXPECT_EQ(calls_of("wire_set_local_ui_option").size(), calls) << "an unchanged flag is not stored";
}

// Positions passed to reorder count the shown tabs only, while the stored order holds all five.
// The hidden tab 2 must keep a place in it.
TEST_F(PeerLists, ReorderMovesAShownTabAroundHiddenOnes) {
  set_ui_option("peer-tab-visible", "[true,true,false,true,true]");
  ui::PeerTabModel model(ctx());
  Notices notices(model);
  ASSERT_EQ(model.visibleEnabledOrderedIndexs(), (std::vector<int>{0, 1, 3, 4}));

  // Position 3 means the gap before tab 4. Taking tab 0 out shifts the later ones, so the target
  // is reduced to 2: shown 0,1,3,4 becomes 1,3,0,4, and with hidden tab 2 the full order is
  // 1,2,3,0,4.
  model.reorder(0, 3);  // recent dragged to just before group
  EXPECT_EQ(model.tabOrder(), (std::array<int, 5>{1, 2, 3, 0, 4}));
  EXPECT_TRUE(crv_test::run_until([&] { return ui_option("peer-tab-order") == "[1,2,3,0,4]"; }));
  EXPECT_EQ(notices.count, 1);

  model.reorder(2, 2);
  // Target 2 lies behind position 1 and is reduced to 1, the tab's own place.
  model.reorder(1, 2);  // a move onto itself once reduced
  EXPECT_EQ(model.tabOrder(), (std::array<int, 5>{1, 2, 3, 0, 4}));
  EXPECT_EQ(notices.count, 3) << "stored and announced all the same";

  // Four tabs are shown, so a source may be 0 to 3 and a target 0 to 4. Each pair breaks one of
  // these bounds.
  for (auto [from, to] : {std::pair{-1, 0}, {4, 0}, {0, 5}, {1, -1}}) model.reorder(from, to);
  EXPECT_EQ(notices.count, 3) << "positions outside the shown tabs are ignored";
  // Shown are 1,3,0,4. Tab 1 leaves position 0, target 4 is reduced to 3, and the tab lands behind
  // tab 4.
  model.reorder(0, 4);  // to the end: one past the last slot, reduced to the last
  EXPECT_EQ(model.tabOrder(), (std::array<int, 5>{2, 3, 0, 4, 1}));
}

// The last clicked peer is the anchor of the next shift click. Whether the clicked peer was
// already selected decides if the whole range from the anchor is added or removed.
TEST_F(PeerLists, ShiftClicksSelectAndClearRangesOfTheShownPeers) {
  ui::PeerTabModel model(ctx());
  Notices notices(model);
  const auto shown = peers_with_ids({"A", "B", "C", "D", "E"});
  model.setCurrentTabCachedPeers(shown);
  EXPECT_TRUE(model.currentTabCachedPeers().empty()) << "applied after a zero delay";
  // The list is put in by the event loop and not by the call, so the range clicks below must wait
  // for it; until then no peer has a place in the list.
  ASSERT_TRUE(crv_test::run_until([&] { return !model.currentTabCachedPeers().empty(); }));
  EXPECT_EQ(notices.count, 1) << "from empty to not empty";

  model.select(shown[1]);
  EXPECT_EQ(notices.count, 1) << "outside multi-selection mode a click selects nothing";
  model.setShiftDown(true);
  EXPECT_EQ(notices.count, 1);
  // Shift alone did nothing so far. The mode has to be on before a click counts, and turning it on
  // leaves no anchor behind from the earlier click.
  model.setMultiSelectionMode(true);
  model.select(shown[1]);
  EXPECT_EQ(ids_of(model.selectedPeers()), std::vector<std::string>{"B"}) << "no anchor yet: a toggle";
  // The anchor is B and D is not selected, so B to D is added; B is already in and is not added
  // twice.
  model.select(shown[3]);
  EXPECT_EQ(ids_of(model.selectedPeers()), (std::vector<std::string>{"B", "C", "D"}));
  model.select(shown[1]);
  EXPECT_TRUE(model.selectedPeers().empty()) << "B was selected: the range B..D from the anchor D goes";
  model.setShiftDown(false);
  // Without shift this is a plain toggle that also moves the anchor to E. The next shift click on
  // C then covers C to E, and the new ones follow E in the selection.
  model.select(shown[4]);
  model.setShiftDown(true);
  model.select(shown[2]);
  EXPECT_EQ(ids_of(model.selectedPeers()), (std::vector<std::string>{"E", "C", "D"})) << "added in list order";
  model.select(peer("Z"));
  EXPECT_EQ(ids_of(model.selectedPeers()), (std::vector<std::string>{"E", "C", "D", "Z"})) << "unlisted: a toggle";
  EXPECT_TRUE(model.isPeerSelected("Z"));

  // Leaving the mode drops both the selection and the anchor, so a later shift click cannot reach
  // back to a peer clicked before.
  model.setMultiSelectionMode(false);
  EXPECT_TRUE(model.selectedPeers().empty());
  EXPECT_TRUE(model.lastId().isEmpty());
  model.setMultiSelectionMode(true);
  model.selectAll();
  EXPECT_EQ(ids_of(model.selectedPeers()), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

  const int before = notices.count;
  model.setCurrentTabCachedPeers(peers_with_ids({"X"}));
  // Both calls come before the event loop runs again. Waiting for two entries tells the new list
  // from the old one of five, which a check for not empty could not.
  model.setCurrentTabCachedPeers(peers_with_ids({"Y", "W"}));
  ASSERT_TRUE(crv_test::run_until([&] { return model.currentTabCachedPeers().size() == 2; }));
  EXPECT_EQ(ids_of(model.currentTabCachedPeers()), (std::vector<std::string>{"Y", "W"})) << "the later call wins";
  EXPECT_EQ(notices.count, before) << "still not empty: nobody hears";
  EXPECT_EQ(model.selectedPeers().size(), 5u) << "the selection does not follow the list";
}

TEST_F(PeerLists, TabTooltipsAreTheTranslatedNames) {
  ui::PeerTabModel model(ctx());
  EXPECT_EQ(model.tabTooltip(0), "Recent sessions");
  EXPECT_EQ(model.tabTooltip(4), "Accessible devices");
  // The five tabs are 0 to 4; a number past them comes back as its own text.
  EXPECT_EQ(model.tabTooltip(5), "5");
}

// --- filter, sort and search -------------------------------------------------

struct MatchRow {
  const char* label;
  const char* search;
  const char* sort;
  // Decides whether notes are searched.
  PeerTabIndex tab;
  // When set, the list keeps the order it came in and the sort key is ignored.
  bool keepOrder;
  std::vector<std::string> expected;
};

[[maybe_unused]] void PrintTo(const MatchRow& r, std::ostream* os) { *os << r.label; }

class MatchPeers : public ::testing::TestWithParam<MatchRow> {};

// The four peers come out in a different order for each sort key and for the order given here, so
// a row cannot pass with the wrong key. The empty alias, host and user fields also show where
// blanks sort.
std::vector<Peer> match_fixture() {
  std::vector<Peer> peers{peer("500", "alpha", "beta-host", "carol"), peer("123", "", "Zulu", "bob"),
                          peer("900", "Zed", "alpha-box", "Anna"), peer("777", "xabcx", "", "")};
  peers[1].online = true;
  peers[3].online = true;
  peers[2].note = QStringLiteral("rack 7 note");
  return peers;
}

TEST_P(MatchPeers, FiltersSortsAndSearches) {
  const auto& row = GetParam();
  const auto shown = ui::matchPeers(match_fixture(), QString::fromUtf8(row.search), QString::fromUtf8(row.sort),
                                    row.tab, row.keepOrder);
  EXPECT_EQ(ids_of(shown), row.expected);
}

// An unknown key gives the same order as Remote ID, with the alias compared before the ID; by bare
// ID it would be 123, 500, 777, 900. Hosts ignore case, or Zulu would come before alpha-box. The
// search text is trimmed and lowered, so "  ABC " finds xabcx. "alpha" finds 900 by host and 500
// by alias, and both still come out in sort order. Notes count only on the address book and group
// tabs.
INSTANTIATE_TEST_SUITE_P(
    Rows, MatchPeers,
    ::testing::Values(
        // Digits before upper case before lower case: 123, Zed, alpha, xabcx.
        MatchRow{"remote_id_by_alias_or_id", "", "Remote ID", PeerTabIndex::fav, false, {"123", "900", "500", "777"}},
        MatchRow{"remote_host_ignores_case", "", "Remote Host", PeerTabIndex::fav, false, {"777", "900", "500", "123"}},
        MatchRow{"username_ignores_case", "", "Username", PeerTabIndex::fav, false, {"777", "900", "123", "500"}},
        MatchRow{"status_online_first", "", "Status", PeerTabIndex::fav, false, {"123", "777", "500", "900"}},
        MatchRow{"unknown_key_sorts_by_id", "", "Colour", PeerTabIndex::fav, false, {"123", "900", "500", "777"}},
        MatchRow{"recent_keeps_core_order", "", "Remote ID", PeerTabIndex::recent, true, {"500", "123", "900", "777"}},
        MatchRow{"search_alias_any_case", "  ABC ", "Remote ID", PeerTabIndex::fav, false, {"777"}},
        MatchRow{"search_host_and_alias", "alpha", "Remote ID", PeerTabIndex::fav, false, {"900", "500"}},
        MatchRow{"note_not_on_favourites", "rack 7", "Remote ID", PeerTabIndex::fav, false, {}},
        MatchRow{"note_on_address_book", "RACK 7", "Remote ID", PeerTabIndex::ab, false, {"900"}},
        MatchRow{"note_on_group", "rack", "Remote ID", PeerTabIndex::group, false, {"900"}},
        MatchRow{"no_match", "qqq", "Remote ID", PeerTabIndex::fav, false, {}}),
    [](const auto& info) { return std::string(info.param.label); });

struct TagRow {
  const char* label;
  std::vector<const char*> selected;
  // True asks for every selected named tag on the peer, false for at least one.
  bool intersection;
  // With this library a braced json{"A"} is an array of one element, not a string.
  json tags;
  bool shown;
};

[[maybe_unused]] void PrintTo(const TagRow& r, std::ostream* os) { *os << r.label; }

class HitTag : public ::testing::TestWithParam<TagRow> {};

TEST_P(HitTag, SelectedTagsDecide) {
  const auto& row = GetParam();
  QStringList selected;
  for (const char* tag : row.selected) selected.push_back(QString::fromUtf8(tag));
  EXPECT_EQ(ui::hitTag(selected, row.tags, row.intersection), row.shown);
}

// "Untagged" is not looked up among the peer's tags. It matches a peer without tags, and next to
// named tags it acts as an alternative to them. Selected Untagged and A with intersection on
// therefore accept both an untagged peer and one tagged A, since only A is left for the
// intersection.
INSTANTIATE_TEST_SUITE_P(
    Rows, HitTag,
    ::testing::Values(TagRow{"nothing_selected", {}, true, json::array(), true},
                      TagRow{"union_one_of_two", {"A", "B"}, false, json{"A"}, true},
                      TagRow{"intersection_needs_both", {"A", "B"}, true, json{"A"}, false},
                      TagRow{"intersection_with_both", {"A", "B"}, true, json{"B", "C", "A"}, true},
                      TagRow{"untagged_alone_untagged_peer", {"Untagged"}, false, json::array(), true},
                      TagRow{"untagged_alone_tagged_peer", {"Untagged"}, false, json{"A"}, false},
                      TagRow{"untagged_or_named_untagged_peer", {"Untagged", "A"}, true, json::array(), true},
                      TagRow{"untagged_or_named_tagged_peer", {"Untagged", "A"}, true, json{"A"}, true},
                      TagRow{"untagged_or_named_other_tag", {"Untagged", "A"}, false, json{"B"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The flag of select says whether the name is a device group. "ann" with false is matched against
// the login name, "lab" with true against the group name, which the second peer leaves empty.
TEST_F(PeerLists, TheGroupViewShowsTheSelectedUsersDevices) {
  auto& groups = ffi().groupModel();
  Peer mine = peer("1");
  mine.loginName = QStringLiteral("ann");
  mine.deviceGroupName = QStringLiteral("lab");
  Peer other = peer("2");
  other.loginName = QStringLiteral("bo");
  EXPECT_TRUE(ui::myGroupPeerFilter(groups, mine)) << "nothing selected";
  groups.select(QStringLiteral("ann"), false);
  EXPECT_TRUE(ui::myGroupPeerFilter(groups, mine));
  EXPECT_FALSE(ui::myGroupPeerFilter(groups, other));
  groups.select(QStringLiteral("lab"), true);
  EXPECT_TRUE(ui::myGroupPeerFilter(groups, mine));
  EXPECT_FALSE(ui::myGroupPeerFilter(groups, other));
  // The selection of "lab" still stands here, so it is the search text alone that now shuts the
  // peer out.
  groups.setSearchText(QStringLiteral("nobody"));
  EXPECT_FALSE(ui::myGroupPeerFilter(groups, mine)) << "no listed user or group matches the search";
}

// --- the views against the core ---------------------------------------------

class PeerViews : public PeerLists {
 protected:
  // The clock goes in before a test makes its view, so that the view's waiting periods run on it
  // and not on real time.
  void SetUp() override {
    PeerLists::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
  }
  // A favourites view 480 × 300: two columns of grid cards, two rows on screen.
  std::unique_ptr<ui::PeersView> fav_view(int peers) {
    // IDs count up from 100, so thirty peers are 100 to 129.
    json list = json::array();
    for (int i = 0; i < peers; ++i) list.push_back({{"id", std::to_string(100 + i)}});
    // The view is made before the load so that it hears of the list and sends the first online
    // query.
    auto view = std::make_unique<ui::PeersView>(ctx(), ffi().favoritePeersModel(), PeerTabIndex::fav);
    view->resize(480, 300);
    view->show();
    // The view asks whether the core uses the public server before it counts rounds; the core
    // answers in order, so the view has its answer once this later question is answered.
    EXPECT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().mainIsUsingPublicServer(); }()));
    // Cleared between the view's start and the load: the setup questions are gone from the record,
    // and the query that the load causes is the first one counted.
    corvalis_core::test::clear_recorded_calls();
    ffi().favoritePeersModel().onLoad(json({{"name", "load_fav_peers"}, {"peers", list.dump()}}));
    return view;
  }
  // Moves the clock by 300 ms passes up to `span`.
  void pass(std::chrono::milliseconds span) {
    // Small steps let a check that is due at one time set up the next. A span that is no multiple
    // of 300 ms is overshot: 1000 ms would move the clock by 1200 ms.
    for (auto gone = 0ms; gone < span; gone += 300ms) clock_->advance(300ms);
  }
  size_t queries() {
    // The marker follows every query already sent, so counting up to it misses none of them, even
    // while the core is still working through its calls.
    mark();
    return queries_before_mark();
  }

  // Shared with the UI context, so a test advances the very clock that the view reads.
  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
};

TEST_F(PeerViews, AnEmptyListShowsItsTabsMessageAndOnlyScreenCardsExist) {
  auto view = ui::FavoritePeersView(ctx());
  ASSERT_TRUE(view);
  std::unique_ptr<ui::PeersView> owned(view);
  EXPECT_EQ(view->emptyTip(), "No favourite peers yet? Find a peer and add it to your favourites.");
  EXPECT_EQ(calls_of("wire_main_load_fav_peers").size(), 1u) << "the view asks for its list";
  // The view goes before the event loop runs on, but the answer to its load still arrives in the
  // model. Coming later, that answer would replace the thirty peers.
  owned.reset();
  // The core's answer comes in before the list below is put in.
  crv_test::drain_events(50ms);

  auto grid = fav_view(30);
  EXPECT_TRUE(grid->emptyTip().isEmpty());
  EXPECT_EQ(grid->shownPeers().size(), 30u);
  EXPECT_EQ(grid->cards().size(), 4u) << "two columns, two rows on screen";
  // Cards are 220 by 140 with gaps of 12. Card 3 is column 1, row 1: x is 220 + 12 = 232 and y is
  // 140 + 12 = 152. Two rows take 292 of the 300 pixels.
  EXPECT_EQ(grid->cardRect(3), QRect(232, 152, 220, 140));
  ui::peerViewGlobals(ctx()).peerCardUiType.set(ui::PeerUiType::list);
  EXPECT_EQ(grid->cardRect(1), QRect(0, 57, grid->viewport()->width() - 12, 45));
  // Rows start every 57 pixels, so the sixth starts at 285 and still shows within the height of
  // 300.
  EXPECT_EQ(grid->cards().size(), 6u) << "rows 45 high, 12 apart";
  ui::peerViewGlobals(ctx()).peerSearchText.set(QStringLiteral("12"));
  // The text may stand anywhere in the ID: 112 is found as well as 120 to 129.
  EXPECT_EQ(ids_of(grid->shownPeers()), (std::vector<std::string>{"112", "120", "121", "122", "123", "124", "125", "126", "127", "128", "129"}));
  ui::peerViewGlobals(ctx()).peerSearchText.set(QStringLiteral("nothing"));
  EXPECT_TRUE(grid->shownPeers().empty());
  EXPECT_TRUE(grid->emptyTip().isEmpty()) << "a search that finds nothing shows no message";
  // Search text and card type are held outside the view, so they are put back rather than left to
  // later views.
  ui::peerViewGlobals(ctx()).peerSearchText.set(QString());
  ui::peerViewGlobals(ctx()).peerCardUiType.set(ui::PeerUiType::grid);
}

TEST_F(PeerViews, AnUnknownStoredSortKeyIsStoredBackAsRemoteId) {
  ui::peerViewGlobals(ctx()).peerSort.set(QStringLiteral(""));
  auto view = fav_view(3);
  // The fixture emptied this option, so the wait can end only through a write by the view.
  EXPECT_TRUE(crv_test::run_until([&] { return ui_option("peer-sorting") == "Remote ID"; }));
  EXPECT_EQ(ui::peerViewGlobals(ctx()).peerSort.value(), "") << "the window's value is left alone";
}

// Times below count from the first scroll. The load gives query 1 and the scroll query 2 at 1200
// ms; the periodic rounds are queries 3 to 5 at 1500, 21600 and 41700 ms.
TEST_F(PeerViews, QueriesFollowLoadsScrollingAndThePeriodOnThePublicServer) {
  auto view = fav_view(30);
  ASSERT_TRUE(crv_test::run_until([&] { return queries() == 1; }));
  EXPECT_EQ(calls_of("wire_query_onlines")[0].args[0].size(), 30u) << "after a load, every listed peer";

  // The cards scroll: rows 2 and 3 come, rows 0 and 1 go.
  view->verticalScrollBar()->setValue(304);
  EXPECT_EQ(view->cards().size(), 4u);
  pass(900ms);
  EXPECT_EQ(queries(), 1u) << "not before the visible set held for a second";
  pass(300ms);
  EXPECT_EQ(queries(), 2u) << "a little over a second after the change";
  pass(300ms);
  EXPECT_EQ(queries(), 3u) << "the periodic check is then due at once";
  // This ends 19.8 s after the last round, just short of the period. The next step makes it 20.1 s
  // and the round is due.
  pass(19800ms);
  EXPECT_EQ(queries(), 3u);
  pass(300ms);
  EXPECT_EQ(queries(), 4u) << "20 s later";
  pass(20100ms);
  EXPECT_EQ(queries(), 5u);
  // Long enough for two more rounds if the limit of three did not hold.
  pass(60000ms);
  EXPECT_EQ(queries(), 5u) << "three rounds, then quiet until the next reset";

  view->onWindowFocus();
  pass(300ms);
  EXPECT_EQ(queries(), 6u) << "the focus starts the rounds again";
  view->onWindowBlur();
  // The focus started a new set of rounds, of which two were left. Their absence is therefore due
  // to the blur and not to a used-up limit.
  pass(60000ms);
  EXPECT_EQ(queries(), 6u) << "no periodic query while blurred";
  view->verticalScrollBar()->setValue(0);
  pass(1200ms);
  EXPECT_EQ(queries(), 7u) << "scrolling still asks";
}

TEST_F(PeerViews, AnotherServerKeepsQueryingEverySixSeconds) {
  // The view asks for the kind of server when it is made, so the option has to be stored first.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    const QString key = QStringLiteral("custom-rendezvous-server");
    const QString value = QStringLiteral("rs.example.net");
    co_await bridge().mainSetOption(key, value);
  }()));
  auto view = fav_view(2);
  ASSERT_TRUE(crv_test::run_until([&] { return queries() == 1; }));
  pass(6000ms);
  EXPECT_EQ(queries(), 2u);
  // Three periods give three more queries. On the public server the limit would have been reached
  // by now, and its period is longer as well.
  pass(18000ms);
  EXPECT_EQ(queries(), 5u) << "no limit of rounds";
  // The option lives in the core, so it is emptied again; otherwise later views would keep the
  // short period.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    const QString key = QStringLiteral("custom-rendezvous-server");
    const QString value;
    co_await bridge().mainSetOption(key, value);
  }()));
}

TEST_F(PeerViews, TheCoresOnlineAnswerRedrawsWithoutAnotherQuery) {
  // The second of the two peers, 100 and 101. It must be set before the load, whose query is the
  // one answered.
  corvalis_core::test::account_access_settings().offline_peers = {"101"};
  auto view = fav_view(2);
  // The fake clock never moves in this test, so the status has to come through the core's answer
  // and not through a periodic check.
  ASSERT_TRUE(crv_test::run_until([&] { return view->shownPeers().size() == 2 && view->shownPeers()[0].online; }));
  EXPECT_FALSE(view->shownPeers()[1].online);
  EXPECT_EQ(queries(), 1u);
  corvalis_core::test::reset_account_access();
}

TEST_F(PeerViews, TheRecentViewShowsTheCoresRecentSessions) {
  // Storing an option for an ID is enough for the core to list it among the recent sessions.
  for (const char* id : {"600100200", "600100300"}) {
    ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
      const QString peerId = QString::fromLatin1(id);
      const QString key = QStringLiteral("view-style");
      const QString value = QStringLiteral("adaptive");
      co_await bridge().mainSetPeerOption(peerId, key, value);
    }()));
  }
  // Captured before the view is made, so that a complaint about its very first load would be seen.
  LogCapture log;
  std::unique_ptr<ui::PeersView> view(ui::RecentPeersView(ctx()));
  // At least two, since the core may know other peers as well. For the same reason the two IDs are
  // searched for and their places left open.
  ASSERT_TRUE(crv_test::run_until([&] { return view->shownPeers().size() >= 2; }));
  std::vector<std::string> listed = ids_of(view->shownPeers());
  const auto first = std::find(listed.begin(), listed.end(), "600100200");
  const auto second = std::find(listed.begin(), listed.end(), "600100300");
  ASSERT_NE(first, listed.end());
  ASSERT_NE(second, listed.end());
  EXPECT_TRUE(view->emptyTip().isEmpty());
  // The model's separate ID list must agree in number with the peers shown, not just contain the
  // two.
  EXPECT_EQ(ffi().recentPeersModel().ids().size(), static_cast<qsizetype>(listed.size()));
  EXPECT_FALSE(log.mentions(QStringLiteral("Event is not handled in the fixed branch: load_recent_peers")));
}

TEST_F(PeerViews, TheAddressBookViewFollowsTheSelectedTagsAndTheIntersectionOption) {
  set_local_option("access_token", "t1");
  // Peer 1 has tag A, peer 2 has A and B, and peer 3 has no tags field at all, which must count as
  // untagged.
  save_ab_cache(json{{"access_token", "t1"},
                     {"ab_entries",
                      {{{"guid", "g1"},
                        {"name", "My address book"},
                        {"tags", {"A", "B"}},
                        {"peers", {{{"id", "1"}, {"tags", {"A"}}}, {{"id", "2"}, {"tags", {"A", "B"}}}, {{"id", "3"}}}}}}}}
                    .dump());
  auto& ab = ffi().abModel();
  ASSERT_TRUE(run_task(ab.loadCache()));
  std::unique_ptr<ui::PeersView> view(ui::AddressBookPeersView(ctx()));
  ASSERT_TRUE(run_task(ab.setCurrentName(QStringLiteral("My address book"))));
  ASSERT_TRUE(crv_test::run_until([&] { return view->shownPeers().size() == 3; }));
  // Untagged with B finds peer 2 by its tag and peer 3 by having none; A with B finds 1 and 2,
  // each through at least one tag; an empty selection shows all.
  const std::pair<QStringList, std::vector<std::string>> unions[] = {
      {{"Untagged", "B"}, {"2", "3"}}, {{"A", "B"}, {"1", "2"}}, {{}, {"1", "2", "3"}}};
  for (const auto& [tags, shown] : unions) {
    // The selection is a plain field and tells no one of a change. The notice after it is what
    // makes the view filter again.
    ab.current().selectedTags = tags;
    ab.notifyPeers();
    EXPECT_EQ(ids_of(view->shownPeers()), shown) << tags.join(',').toStdString();
  }
  // Changing the option alone does not refresh the view here; the notice below does, and then only
  // peer 2 carries both tags.
  set_local_option("filter-ab-by-intersection", "Y");
  ab.current().selectedTags = {"A", "B"};
  ab.notifyPeers();
  EXPECT_EQ(ids_of(view->shownPeers()), std::vector<std::string>{"2"});
}

TEST_F(PeerViews, TheDiscoveredViewDiscoversEveryBuildAndForgetsARemovedPeer) {
  std::unique_ptr<ui::PeersView> first(ui::DiscoveredPeersView(ctx()));
  // The first discovery has to be finished before the second view is made, so that the list and
  // the calls of the two can be told apart.
  ASSERT_TRUE(crv_test::run_until([&] { return ffi().lanPeersModel().peers().size() == 3; }));
  std::unique_ptr<ui::PeersView> second(ui::DiscoveredPeersView(ctx()));
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_main_discover").size() == 2; }));
  EXPECT_EQ(calls_of("wire_main_load_lan_peers").size(), 2u);
  // A copy of the ID, because the reload below replaces the list it is taken from.
  const QString gone = ffi().lanPeersModel().peers()[1].id;
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().mainRemoveDiscovered(gone); }()));
  // The list is asked for again so that the model is compared with what the core still holds, not
  // with what it was told earlier.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> { co_await bridge().mainLoadLanPeers(); }()));
  ASSERT_TRUE(crv_test::run_until([&] { return ffi().lanPeersModel().peers().size() == 2; }));
  for (const Peer& p : ffi().lanPeersModel().peers()) EXPECT_NE(p.id, gone);
}

// --- the card: password, alias, tag dots -------------------------------------

TEST_F(PeerLists, APersonalBookSendsNoPasswordASharedOneFallsBackToItsDefault) {
  set_local_option("access_token", "t1");
  save_ab_cache(json{{"access_token", "t1"},
                     {"ab_entries",
                      {{{"guid", "g1"}, {"name", "My address book"}, {"peers", json::array()}},
                       {{"guid", "g2"}, {"name", "Team"}, {"peers", json::array()}}}}}
                    .dump());
  auto& ab = ffi().abModel();
  ASSERT_TRUE(run_task(ab.loadCache()));
  Peer with = peer("1");
  with.password = QStringLiteral("entry-pw");
  const Peer without = peer("2");

  ASSERT_TRUE(run_task(ab.setCurrentName(QStringLiteral("My address book"))));
  EXPECT_EQ(ui::peerTabPassword(&ab, with, PeerTabIndex::ab).password, "") << "never from a personal book";
  EXPECT_FALSE(ui::peerTabPassword(&ab, with, PeerTabIndex::ab).isShared);

  ASSERT_TRUE(run_task(ab.setCurrentName(QStringLiteral("Team"))));
  // The lookup returns a base type, while the profile belongs to the derived book. The cast gives
  // null for another kind of book, hence the check.
  auto* team = dynamic_cast<ui::Ab*>(ab.book(QStringLiteral("Team")));
  ASSERT_TRUE(team);
  // A copy is changed and handed back to the book; editing the copy alone would not reach it.
  auto profile = team->profile();
  profile.info = json{{"password", "team-pw"}};
  team->setSharedProfile(profile);
  const auto own = ui::peerTabPassword(&ab, with, PeerTabIndex::ab);
  EXPECT_EQ(own.password, "entry-pw");
  EXPECT_TRUE(own.isShared);
  const auto fallback = ui::peerTabPassword(&ab, without, PeerTabIndex::ab);
  EXPECT_EQ(fallback.password, "team-pw");
  EXPECT_TRUE(fallback.isShared);
  EXPECT_EQ(ui::peerTabPassword(&ab, with, PeerTabIndex::recent).password, "") << "other tabs pass none";
  profile.info = json{{"password", ""}};
  team->setSharedProfile(profile);
  EXPECT_FALSE(ui::peerTabPassword(&ab, without, PeerTabIndex::ab).isShared) << "no default to fall back to";
}

TEST_F(PeerLists, TheBooksAliasFillsOnlyAnEmptyCoreAlias) {
  // The core keeps peers between tests, and an alias left over for this ID would make the first
  // adoption do nothing.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    const QString id = QStringLiteral("4711");
    co_await bridge().mainRemovePeer(id);
  }()));
  corvalis_core::test::clear_recorded_calls();
  ASSERT_TRUE(run_task(ui::adoptBookAlias(ctx(), peer("4711", "desk"))));
  EXPECT_EQ(bridge().mainGetPeerOptionSync(QStringLiteral("4711"), QStringLiteral("alias")).value_or(QString()), "desk");
  // The alias is now "desk", so "other" must be dropped. The single recorded call below shows that
  // the second run did not even write the old value again.
  ASSERT_TRUE(run_task(ui::adoptBookAlias(ctx(), peer("4711", "other"))));
  EXPECT_EQ(bridge().mainGetPeerOptionSync(QStringLiteral("4711"), QStringLiteral("alias")).value_or(QString()), "desk");
  EXPECT_EQ(calls_of("wire_main_set_peer_alias").size(), 1u);
}

// Dots are laid out leftwards from x = 0 with their centres r + 1 apart. At r = 4 the first centre
// is (-5, 4) and its circle spans x from -9 to -1.
TEST(TagPainterTest, OneDotIsWholeThreeAreTwoCrescentsAndAWholeOne) {
  const double r = 4;
  const auto one = ui::TagPainter({Qt::red}, r).dots();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].center, QPointF(-(r + 1), r));
  EXPECT_TRUE(one[0].whole);
  EXPECT_EQ(one[0].path.boundingRect(), QRectF(-(r + 1) - r, 0, 2 * r, 2 * r));

  const auto three = ui::TagPainter({Qt::red, Qt::green, Qt::blue}, r).dots();
  ASSERT_EQ(three.size(), 3u);
  // The centres are at x = -5, -10 and -15. Steps of 5 are less than the diameter of 8, so
  // neighbours overlap and all but the leftmost are cut.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(three[k].center, QPointF(-(k + 1) * (r + 1), r)) << k;
  EXPECT_EQ(three[0].color, QColor(Qt::blue)) << "the rightmost is the last colour";
  EXPECT_EQ(three[2].color, QColor(Qt::red)) << "the leftmost, whole, is the first";
  EXPECT_TRUE(three[2].whole);
  EXPECT_FALSE(three[0].whole);
  // A crescent keeps its right side and loses what the circle one radius to
  // its left covers.
  const QPointF c = three[0].center;
  // Here c is (-5, 4) and the cutting circle spans x from -13 to -5. The point at -1.5 is kept,
  // while those at -5.5 and -8.5 are gone.
  EXPECT_TRUE(three[0].path.contains(c + QPointF(r - 0.5, 0)));
  EXPECT_FALSE(three[0].path.contains(c + QPointF(-0.5, 0)));
  EXPECT_FALSE(three[0].path.contains(c + QPointF(-r + 0.5, 0)));
  EXPECT_TRUE(three[2].path.contains(three[2].center));
}

// --- the autocomplete ---------------------------------------------------------

TEST(AutocompleteMerge, TheFirstSourceWinsAnyOnlineCopyCountsAndBareRecentIdsFollow) {
  Peer inBook = peer("1", "book-alias", "book-host", "book-user");
  Peer inRecent = peer("1", "recent-alias", "recent-host");
  inRecent.online = true;
  Peer lanOnly = peer("2", "", "lan-host");
  Peer groupOffline = peer("2", "group-alias");
  // The sources rank as address book, groups, LAN, recent. Peer 1 comes from the book and only
  // takes its online flag from the recent copy. The entry without an ID is dropped. Of the bare
  // IDs only 4 is new, so it is added once as a peer with nothing but its ID.
  const auto merged = ui::mergeAutocompletePeers({inBook, peer("")}, {groupOffline}, {lanOnly}, {inRecent, peer("3")},
                                                 {"3", "4", "", "1", "4"});
  ASSERT_EQ(ids_of(merged), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(merged[0].alias, "book-alias");
  EXPECT_EQ(merged[0].hostname, "book-host");
  EXPECT_TRUE(merged[0].online) << "the recent copy was online";
  EXPECT_FALSE(inBook.online) << "the sources keep their flags";
  EXPECT_EQ(merged[1].alias, "group-alias") << "groups before the LAN list";
  EXPECT_TRUE(merged[3].username.isEmpty());
  // A peer made from a bare ID still needs an array here, so that code going through the tags need
  // not test for null.
  EXPECT_TRUE(merged[3].tags.is_array());
}

TEST(AutocompleteMerge, OnlineAnswersChangeFlagsAndOnlineWinsBoth) {
  auto peers = peers_with_ids({"1", "2", "3", "4"});
  peers[1].online = true;
  // The offline IDs are passed before the online ones. Peer 2 goes off and 1 and 4 come on, while
  // 3 was off already. The result says whether any flag changed, which the repeated call below
  // checks with states that already hold.
  EXPECT_TRUE(ui::updateAutocompletePeerOnlineStates(peers, {"2", "3", "4"}, {"1", "4"}));
  EXPECT_TRUE(peers[0].online);
  EXPECT_FALSE(peers[1].online);
  EXPECT_FALSE(peers[2].online);
  EXPECT_TRUE(peers[3].online) << "in both lists: online";
  EXPECT_FALSE(ui::updateAutocompletePeerOnlineStates(peers, {"2", "3"}, {"1"})) << "nothing changed";
}

struct CaretRow {
  const char* label;
  const char* old_text;
  const char* typed;
  // Caret position in the typed text, before the spaces are set anew.
  int cursor;
  const char* shown;
  int shown_cursor;
};

[[maybe_unused]] void PrintTo(const CaretRow& r, std::ostream* os) { *os << r.label; }

class IdCaret : public ::testing::TestWithParam<CaretRow> {};

// The formatter regroups the digits, which moves every position after a space. Counting the caret
// from the end keeps it next to the same digit.
TEST_P(IdCaret, KeepsTheDistanceFromTheEnd) {
  const auto& row = GetParam();
  const auto out = ui::IDTextInputFormatter(QString::fromUtf8(row.old_text), {QString::fromUtf8(row.typed), row.cursor});
  EXPECT_EQ(out.text.toStdString(), row.shown);
  EXPECT_EQ(out.cursor, row.shown_cursor);
}

// For delete_in_middle the caret is at 3 of 12 characters, so 9 from the end; the regrouped text
// has 11, which gives 11 - 9 = 2. Grouping runs from the right in threes and stops at the slash.
// Text that is no ID stays as typed, and so does a text that did not change: 1234 is not regrouped
// when only the caret moves.
INSTANTIATE_TEST_SUITE_P(
    Rows, IdCaret,
    ::testing::Values(CaretRow{"nine_digits", "12345678", "123456789", 9, "123 456 789", 11},
                      CaretRow{"tenth_digit_at_end", "123 456 789", "123 456 7890", 12, "1 234 567 890", 13},
                      CaretRow{"delete_in_middle", "1 234 567 890", "1 24 567 890", 3, "124 567 890", 2},
                      CaretRow{"relay_mark", "12345678/", "12345678/r", 10, "12 345 678/r", 12},
                      CaretRow{"letters_as_typed", "ab", "ab c", 4, "ab c", 4},
                      CaretRow{"cleared", "123", "", 0, "", 0},
                      CaretRow{"caret_move_only", "1234", "1234", 1, "1234", 1}),
    [](const auto& info) { return std::string(info.param.label); });

class Autocomplete : public PeerLists {
 protected:
  // As with the views, the clock is set before a test makes its loader or page.
  void SetUp() override {
    PeerLists::SetUp();
    clock_ = std::make_shared<dialogs_test::FakeUiClock>();
    ui::setUiClock(ctx(), clock_);
  }
  std::shared_ptr<dialogs_test::FakeUiClock> clock_;
};

TEST_F(Autocomplete, LoadsOnceMergesEverySourceAndStopsForGoodWhenCleared) {
  ui::AllPeersLoader loader(ctx());
  int refreshes = 0;
  // The loader hands over its change as a function and leaves it to the owner to run it. The
  // callback must call it, or the loader's state would not move on.
  loader.init(ffi(), [&](std::function<void()> change) {
    change();
    ++refreshes;
  });
  int recentLoads = 0;
  int lanLoads = 0;
  QObject listening;  // ends the connection with the locals it writes: a late notice reaches no one
  QObject::connect(&ffi().recentPeersModel(), &ui::Peers::changed, &listening, [&] { ++recentLoads; });
  QObject::connect(&ffi().lanPeersModel(), &ui::Peers::changed, &listening, [&] { ++lanLoads; });
  auto first = loader.getAllPeers();
  EXPECT_TRUE(loader.isPeersLoaded() || loader.isPeersLoading());
  // Both lists are empty at the start, so both are requested. Waiting for the LAN request is
  // enough to check the recent one too.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_main_load_lan_peers").empty(); }));
  EXPECT_EQ(calls_of("wire_main_load_recent_peers").size(), 1u) << "the empty lists are asked for";
  ASSERT_TRUE(loader.isPeersLoaded());
  // The core's lists come in before the ones below are put in.
  ASSERT_TRUE(crv_test::run_until([&] { return recentLoads == 1 && lanLoads == 1; }));

  // Peer 5 has a record, while 6 appears only in the comma-separated ID text and so becomes a bare
  // entry at the end.
  ffi().recentPeersModel().onLoad(
      json({{"peers", json::array({{{"id", "5"}, {"alias", "recent"}}}).dump()}, {"ids", "5,6"}}));
  ffi().lanPeersModel().onLoad(json({{"peers", json::array({{{"id", "5"}, {"alias", "lan"}}}).dump()}}));
  ASSERT_EQ(ids_of(loader.peers()), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(loader.peers()[0].alias, "lan") << "the LAN list comes before the recent sessions";

  // Asked through the bridge and not through the loader: it takes in any online answer from the
  // core, whoever sent the query.
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    const QStringList ids{QStringLiteral("6")};
    co_await bridge().queryOnlines(ids);
  }()));
  ASSERT_TRUE(crv_test::run_until([&] { return loader.peers()[1].online; }));
  // The merge is built anew from the sources, which know nothing of the status of 6. The loader
  // therefore has to keep the last answer itself. Peer 5 stays in front through its LAN record.
  ffi().recentPeersModel().onLoad(json({{"peers", "[]"}, {"ids", "6"}}));
  EXPECT_TRUE(loader.peers()[1].online) << "the last answer holds for a new merge";

  loader.clear();
  const int before = refreshes;
  const auto kept = ids_of(loader.peers());
  // Had the loader still been listening, this would take out peer 5 and the query after it would
  // change a flag. Either would show in the list or in the refresh count.
  ffi().lanPeersModel().onLoad(json({{"peers", "[]"}}));
  ASSERT_TRUE(run_task([&]() -> QCoro::Task<void> {
    const QStringList ids{QStringLiteral("5")};
    co_await bridge().queryOnlines(ids);
  }()));
  ASSERT_TRUE(crv_test::run_until([&] { return ffi().lanPeersModel().event() == ui::UpdateEvent::load; }));
  crv_test::drain_events(20ms);
  EXPECT_EQ(ids_of(loader.peers()), kept);
  EXPECT_EQ(refreshes, before) << "no refresh after clearing";
  // Even after the pause of the query has run out, a cleared loader must not take up the peers
  // given to it.
  loader.queryOnlines(peers_with_ids({"5"}));
  clock_->advance(1s);
  EXPECT_TRUE(loader.shownPeers().empty());
}

TEST_F(Autocomplete, QueriesTheFirstTwentyShownIdsAfterAPauseAndNotAgainWithinFiveSeconds) {
  std::vector<QStringList> asked;
  // Stands in for the core's query and finishes at once, so the sent batches can be counted on the
  // clock alone.
  ui::AllPeersLoader loader(ctx(), [&](QStringList ids) -> QCoro::Task<std::expected<void, QString>> {
    asked.push_back(ids);
    co_return std::expected<void, QString>{};
  });
  std::vector<Peer> shown;
  // The IDs run from 10 to 30, which makes 30 the one beyond the limit of twenty.
  for (int i = 0; i < 21; ++i) shown.push_back(peer(std::to_string(10 + i).c_str()));
  loader.queryOnlines(shown);
  // One millisecond short of the pause of 300 ms, so the next step shows the exact moment of
  // sending.
  clock_->advance(299ms);
  EXPECT_TRUE(asked.empty());
  clock_->advance(1ms);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].size(), 20) << "the 21st ID is left out";
  EXPECT_FALSE(asked[0].contains("30"));
  loader.queryOnlines(shown);
  clock_->advance(4999ms);
  // The first batch went out at 300 ms and this request comes at 5299 ms. Its pause ends at 5599
  // ms, when the five seconds are over, yet nothing is sent: the limit is judged when the request
  // is made, not when its pause ends. The next request, at 5599 ms, passes.
  loader.queryOnlines(shown);
  clock_->advance(300ms);
  EXPECT_EQ(asked.size(), 1u) << "asked 4999 ms after the last query";
  loader.queryOnlines(shown);
  clock_->advance(300ms);
  EXPECT_EQ(asked.size(), 2u) << "asked more than 5 s after it";
}

TEST_F(Autocomplete, TheIdFieldOffersTheKnownPeersTheTypedTextFinds) {
  ui::ConnectionPage page(ctx());
  page.resize(700, 600);
  page.show();
  QFocusEvent focus(QEvent::FocusIn);
  // The field's focus event is what starts the loading of the peers; sending it directly does not
  // depend on the window getting real focus.
  QCoreApplication::sendEvent(&page.idField(), &focus);
  ASSERT_TRUE(crv_test::run_until([&] { return page.peersLoader().isPeersLoaded(); }));
  // The core's own lists come in before the one below is put in.
  crv_test::drain_events(100ms);
  ffi().recentPeersModel().onLoad(json(
      {{"peers", json::array({{{"id", "424242424"}, {"alias", "kiosk"}}, {{"id", "111222333"}, {"hostname", "Lab-42"}},
                              {{"id", "999888777"}}})
                     .dump()}}));
  // 424242424 matches by ID and 111222333 by its host Lab-42, while 999888777 has 42 in no field
  // and is left out.
  QTest::keyClicks(&page.idField(), QStringLiteral("42"));
  ASSERT_NE(page.suggestions(), nullptr);
  std::vector<std::string> offered;
  for (auto* tile : page.suggestionTiles()) offered.push_back(tile->peer().id.toStdString());
  EXPECT_EQ(offered, (std::vector<std::string>{"424242424", "111222333"})) << "by ID or host, in any case";
  // The pause after typing runs on the fake clock, but the query then goes to the real core, so
  // its record is waited for.
  clock_->advance(300ms);
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_query_onlines").empty(); }));
  // The query holds the IDs in sorted order, not in the order in which they are offered.
  EXPECT_EQ(calls_of("wire_query_onlines").back().args[0], json({"111222333", "424242424"}));

  // Picking a tile writes the ID in its grouped form into the field and closes the list, without
  // the new text opening it again.
  QTest::mouseClick(page.suggestionTiles().front(), Qt::LeftButton);
  EXPECT_EQ(page.idController().text(), "424 242 424");
  EXPECT_EQ(page.suggestions(), nullptr);
}

TEST_F(Autocomplete, ATileShowsAliasWithIdOrTheFormattedIdAndItsTags) {
  Peer named = peer("123456789", "desk", "host", "ann");
  named.tags = json{"work", "home"};
  bool picked = false;
  ui::AutocompletePeerTile tile(ctx(), named, [&] { picked = true; });
  EXPECT_EQ(tile.title(), "desk");
  EXPECT_EQ(tile.subtitle(), "ann@host");
  EXPECT_EQ(tile.toolTip(), "Tags: work, home");
  // Without an alias the ID takes the title, in groups of three; without user and host the second
  // line stays empty.
  ui::AutocompletePeerTile bare(ctx(), peer("123456789"), [] {});
  EXPECT_EQ(bare.title(), "123 456 789");
  EXPECT_TRUE(bare.subtitle().isEmpty());
  EXPECT_TRUE(bare.toolTip().isEmpty());
  // A tile that is not shown has no layout yet, so it gets a size that holds the release point
  // (200, 20).
  tile.resize(320, 47);
  // Only a release is sent, with no press before it, so the pick has to hang on the release alone.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(200, 20), QPointF(200, 20), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(&tile, &release);
  EXPECT_TRUE(picked);
}

}  // namespace
