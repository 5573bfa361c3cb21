// The session toolbar: its flags, the automatic collapse, where it docks and
// how a drag moves it, and the display selector, against the core library.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

#include "app_shell.h"
#include "desktop/session/toolbar/toolbar_glyphs.h"
#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "log_capture.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/shortcut_model.h"
#include "toolbar_support.h"
#include "widgets/popup_menu.h"

namespace {

using toolbar_test::answered;
using toolbar_test::calls_of;
using toolbar_test::run_task;
using toolbar_test::sid;
using toolbar_test::ToolbarFixture;
using ui::ToolbarEdge;

// ---- geometry rules -------------------------------------------------------------------------------

TEST(ToolbarGeometry, EdgeWordsOtherThanTheThreeLowerCaseOnesDockAtTheTop) {
  // The match is exact in case: "Left" is no more a known word than "middle" or the empty text, so
  // it docks at the top without any error.
  const struct {
    const char* text;
    ToolbarEdge edge;
  } rows[] = {{"right", ToolbarEdge::right}, {"bottom", ToolbarEdge::bottom}, {"left", ToolbarEdge::left},
              {"top", ToolbarEdge::top},     {"Top", ToolbarEdge::top},       {"Left", ToolbarEdge::top},
              {"", ToolbarEdge::top},        {"middle", ToolbarEdge::top}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ui::parseToolbarEdge(QString::fromLatin1(row.text)), row.edge);
  }
  for (ToolbarEdge e : {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left}) {
    EXPECT_EQ(ui::parseToolbarEdge(ui::toolbarEdgeWord(e)), e) << "each word reads back";
  }
}

TEST(ToolbarGeometry, FractionsAreWrittenAsTheShortestTextThatReadsBack) {
  // 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits, while 0.8125 is exact
  // and stays short. Whole numbers keep their ".0". The read-back is compared with EXPECT_EQ and
  // not with a tolerance: a place that is stored and read again must not drift.
  const struct {
    double value;
    const char* text;
  } rows[] = {{0.5, "0.5"}, {1.0, "1.0"}, {0.0, "0.0"}, {0.1 + 0.2, "0.30000000000000004"}, {0.8125, "0.8125"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ui::fractionText(row.value), QString::fromLatin1(row.text));
    EXPECT_EQ(ui::parseDecimal(ui::fractionText(row.value)), row.value);
  }
}

// Each bound that parses and lies in 0..1 is kept, whatever the other is; one that does not
// is its end of the edge (0 or 1). Reversed bounds: 0 and 1, never a clamp whose low end lies
// above its high end.
TEST(ToolbarGeometry, DragBoundsKeepEachBoundInRangeAndFallBackToTheWholeEdgeWhenReversed) {
  // Range is judged bound by bound before the order is. For "1.5" and "0.2" the left bound is out
  // of range and becomes 0, and 0..0.2 is then in order, so 0.2 survives. "0.8" and "0.2" are both
  // in range but reversed, so both are dropped for 0..1. Equal bounds count as in order and hold
  // the toolbar to one place.
  const struct {
    const char* left;
    const char* right;
    double low, high;
  } rows[] = {{"", "", 0, 1},          {"0.2", "0.8", 0.2, 0.8},       {"0.8", "0.2", 0, 1},
              {"nan", "nan", 0, 1},    {"nan", "0.7", 0, 0.7},         {"0.3", "inf", 0.3, 1},
              {"0", "1", 0, 1},        {"-0.0001", "0.5", 0, 0.5},     {"0.5", "1.0001", 0.5, 1},
              {"0.5", "0.5", 0.5, 0.5}, {"0.5001", "0.5", 0, 1},       {"abc", "0.6", 0, 0.6},
              {"0.2", "1.5", 0.2, 1},  {"1.5", "0.2", 0, 0.2},         {"1", "1", 1, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.left) + " / " + row.right);
    const auto [low, high] = ui::toolbarDragBounds(QString::fromLatin1(row.left), QString::fromLatin1(row.right));
    EXPECT_EQ(low, row.low);
    EXPECT_EQ(high, row.high);
    EXPECT_LE(low, high);
  }
}

// The fraction is the pointer less the grab offset, divided by the room left beside the toolbar,
// then clamped: (350 - 50) / (1000 - 400) = 0.5. The low bound comes before the view length and
// the high bound after it, so the arguments are easily swapped.
TEST(ToolbarGeometry, AlignedDragFollowsThePointerWithinTheBounds) {
  // View 1000 wide, toolbar 400: room 600; grabbed 50 from its start.
  EXPECT_DOUBLE_EQ(ui::fractionForAlignedDrag(350, 50, 0, 1000, 1, 400), 0.5);
  EXPECT_DOUBLE_EQ(ui::fractionForAlignedDrag(350, 50, 0.6, 1000, 0.9, 400), 0.6);
  EXPECT_DOUBLE_EQ(ui::fractionForAlignedDrag(990, 50, 0, 1000, 0.9, 400), 0.9);
  // A view narrower than (or as wide as) the toolbar: the middle, clamped.
  EXPECT_DOUBLE_EQ(ui::fractionForAlignedDrag(10, 0, 0, 300, 1, 360), 0.5);
  // Here the room is exactly 0, which cannot be divided by, so the pointer plays no part.
  EXPECT_DOUBLE_EQ(ui::fractionForAlignedDrag(10, 0, 0, 360, 1, 360), 0.5);
  EXPECT_DOUBLE_EQ(ui::fractionForAlignedDrag(10, 0, 0.7, 300, 1, 360), 0.7);
}

TEST(ToolbarGeometry, PlacementAndSizePerEdge) {
  // The fraction is applied to the free length along the edge: (1000 - 400) * 0.25 = 150 at the
  // top, (600 - 400) * 0.5 = 100 at the right. Across it the box lies flush, at 600 - 60 = 540 for
  // the bottom and 1000 - 60 = 940 for the right.
  const QSizeF view(1000, 600);
  const QSizeF bar(400, 60);
  EXPECT_EQ(ui::toolbarOffsetForEdge(ToolbarEdge::top, view, bar, 0.25), QPointF(150, 0));
  EXPECT_EQ(ui::toolbarOffsetForEdge(ToolbarEdge::bottom, view, bar, 1), QPointF(600, 540));
  const QSizeF side = ui::toolbarSizeForEdge(ToolbarEdge::left, bar);
  EXPECT_EQ(side, QSizeF(60, 400));
  // The offset takes the box as it will be drawn, so a side edge must be given the turned 60 by
  // 400 size; with the flat one x would be 1000 - 400 = 600.
  EXPECT_EQ(ui::toolbarOffsetForEdge(ToolbarEdge::right, view, side, 0.5), QPointF(940, 100));
  EXPECT_EQ(ui::toolbarSizeForEdge(ToolbarEdge::right, std::nullopt), QSizeF(40, 360));
  // Alignment runs from -1 to 1 where the fraction runs from 0 to 1, so 0.75 becomes 2 * 0.75 - 1
  // = 0.5.
  EXPECT_EQ(ui::alignmentForEdge(ToolbarEdge::left, 0.75), QPointF(-1, 0.5));
}

TEST(ToolbarGeometry, TheEdgeBeingPreviewedKeepsWinningByFiftyPixels) {
  const QSizeF view(800, 600);
  // The previewed edge has 50 taken off its distance, so a pointer near a corner does not make the
  // preview flicker between two edges. At (49, 100) with the top previewed, the left is 49 away
  // and the top counts as 100 - 50 = 50, so the left wins. On a tie the top goes before the left,
  // whichever of them is previewed: that decides both (50, 100) and (100, 50).
  const struct {
    const char* name;
    QPointF p;
    std::optional<ToolbarEdge> preview;
    ToolbarEdge expected;
  } rows[] = {
      {"nearest without a preview", {40, 100}, std::nullopt, ToolbarEdge::left},
      {"top keeps a tie after its 50", {50, 100}, ToolbarEdge::top, ToolbarEdge::top},
      {"left one pixel more than 50 closer", {49, 100}, ToolbarEdge::top, ToolbarEdge::left},
      {"an earlier edge wins at exactly 50", {100, 50}, ToolbarEdge::left, ToolbarEdge::top},
      {"but not at 49", {100, 51}, ToolbarEdge::left, ToolbarEdge::left},
      {"bottom right corner", {790, 595}, ToolbarEdge::right, ToolbarEdge::right},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ui::nearestToolbarEdge(row.p, view, true, ToolbarEdge::top, row.preview), row.expected);
  }
  EXPECT_EQ(ui::nearestToolbarEdge({5, 300}, view, false, ToolbarEdge::top, ToolbarEdge::top), ToolbarEdge::top)
      << "without multi-edge docking the committed edge stays";
}

TEST(ToolbarGeometry, RawFractionChoosesBetweenTheStoredTexts) {
  // The flag puts the drag-x text first. When that is empty, the stored fraction counts only if it
  // belongs to the top edge: 0.7 down the left edge is no place along the top, so the result is
  // the middle. Without the flag the left edge ignores drag-x even when its own fraction is empty.
  EXPECT_EQ(ui::toolbarRawFraction(ToolbarEdge::left, "0.7", false, "0.2"), "0.7");
  EXPECT_EQ(ui::toolbarRawFraction(ToolbarEdge::left, "", false, "0.2"), "0.5");
  EXPECT_EQ(ui::toolbarRawFraction(ToolbarEdge::left, "0.7", true, "0.2"), "0.2");
  EXPECT_EQ(ui::toolbarRawFraction(ToolbarEdge::top, "0.7", true, ""), "0.7");
  EXPECT_EQ(ui::toolbarRawFraction(ToolbarEdge::left, "0.7", true, ""), "0.5");
}

// ---- toolbar flags --------------------------------------------------------------------------------

TEST_F(ToolbarFixture, PinStartsFromTheStoredMenubarState) {
  // Absent and false are both quiet; a value of the wrong type and text that is not JSON each log
  // a line and still give a working, unpinned state.
  const struct {
    const char* stored;
    bool pin;
    bool complains;
  } rows[] = {{"", false, false},
              {"{}", false, false},
              {R"({"pin":false})", false, false},
              {R"({"pin":true})", true, false},
              {R"({"pin":"yes"})", false, true},
              {"{pin:", false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    ASSERT_TRUE(answered(bridge().setLocalUiOption(QStringLiteral("remoteMenubarState"), row.stored)));
    ui_test::LogCapture log;
    ui::ToolbarState state(ctx());
    EXPECT_EQ(state.pin(), row.pin);
    EXPECT_EQ(log.has_line_starting("Failed to decode toolbar state "), row.complains);
  }
  // Flipping writes the object back, without spaces, for every later toolbar.
  ui::ToolbarState state(ctx());
  // The last row left broken text in the store, so this state starts unpinned and the flip gives
  // true, replacing that text with a whole object.
  ASSERT_TRUE(run_task(state.switchPin()));
  EXPECT_EQ(bridge().getLocalUiOption(QStringLiteral("remoteMenubarState")).value_or(QString()), R"({"pin":true})");
  EXPECT_TRUE(ui::ToolbarState(ctx()).pin());
}

// The toolbar's time passes through advance(), so the limits are exact: nothing at 4999 ms,
// collapsed at 5000. The countdown starts when the pointer enters the image, and leaving the image
// cancels it.
TEST_F(ToolbarFixture, CollapsesFiveSecondsAfterThePointerReturnsToTheImageOnly) {
  auto* page = open(QStringLiteral("scripted-toolbar-collapse"));
  auto& state = *page->toolbarState();
  ASSERT_FALSE(state.collapse.value());
  // The pointer never on the image: the toolbar stays however long.
  advance(30000);
  EXPECT_FALSE(state.collapse.value());

  page->enterView({100, 100});
  advance(4999);
  EXPECT_FALSE(state.collapse.value());
  advance(1);
  EXPECT_TRUE(state.collapse.value());
  EXPECT_EQ(page->toolbar()->panel(), nullptr) << "only the handle is left";
  EXPECT_FALSE(bridge().sessionGetToggleOptionSync(page->sessionId(), "collapse_toolbar").value_or(true))
      << "the automatic collapse leaves the session toggle as it was";

  // "Show Toolbar" flips the toggle from its old value and expands.
  QWidget* show = page->toolbar()->handle()->collapseButton();
  EXPECT_EQ(show->toolTip(), "Show Toolbar");
  click(show);
  ASSERT_TRUE(crv_test::run_until([&] { return !state.collapse.value(); }));
  // The automatic collapse left the toggle at false, so flipping it gives true although the
  // toolbar is now expanded. The toggle and the collapse flag are thus not mirrors of each other.
  // The write goes through the bridge, hence the wait.
  EXPECT_TRUE(crv_test::run_until(
      [&] { return bridge().sessionGetToggleOptionSync(page->sessionId(), "collapse_toolbar").value_or(false); }));
  crv_test::drain_events(std::chrono::milliseconds(5));
  ASSERT_NE(page->toolbar()->panel(), nullptr);

  // Leaving the image before the end of the countdown keeps it expanded.
  page->enterView({100, 100});
  advance(2000);
  page->leaveView({100, 100});
  advance(10000);
  EXPECT_FALSE(state.collapse.value());
}

TEST_F(ToolbarFixture, APinnedToolbarNeverCollapsesByItself) {
  auto* page = open(QStringLiteral("scripted-toolbar-pinned"));
  auto& state = *page->toolbarState();
  QWidget* pin = page->toolbar()->panel()->findChild<QWidget*>("PinMenu");
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->toolTip(), "Pin Toolbar");
  click(pin);
  ASSERT_TRUE(crv_test::run_until([&] { return state.pin(); }));
  crv_test::drain_events(std::chrono::milliseconds(5));
  EXPECT_EQ(page->toolbar()->panel()->findChild<QWidget*>("PinMenu")->toolTip(), "Unpin Toolbar");
  page->enterView({100, 100});
  advance(60000);
  EXPECT_FALSE(state.collapse.value());
}

TEST_F(ToolbarFixture, HiddenAndCollapsedComeFromTheSessionTogglesAndTheShortcutsFlipThem) {
  // The toggles are the peer's: another session of it stores one first.
  const QString peer = QStringLiteral("scripted-toolbar-flags");
  // The toggle is stored through this session before open() builds the toolbar, because the
  // toolbar takes its starting flags from it.
  auto& earlier = started(peer);
  ASSERT_TRUE(answered(bridge().sessionToggleOption(earlier.sessionId(), "collapse_toolbar")));
  auto* page = open(peer);
  auto state = page->toolbarState();
  EXPECT_TRUE(state->collapse.value()) << "the stored toggle collapses the new toolbar";
  EXPECT_FALSE(state->hide.value());

  // The shortcuts are bound with the first image.
  ui::ShortcutModel& shortcuts = page->ffi().shortcutModel();
  ASSERT_TRUE(crv_test::run_until([&] { return shortcuts.hasHandler(QStringLiteral("toggle_toolbar")); }));
  shortcuts.onTriggered(QStringLiteral("toggle_toolbar"));
  ASSERT_TRUE(crv_test::run_until([&] { return state->hide.value(); }));
  EXPECT_FALSE(page->toolbar()->drawn());
  EXPECT_FALSE(page->toolbar()->isVisible()) << "a hidden toolbar takes no pointer input";
  EXPECT_TRUE(crv_test::run_until(
      [&] { return bridge().sessionGetToggleOptionSync(page->sessionId(), "hide-toolbar").value_or(false); }));
  shortcuts.onTriggered(QStringLiteral("pin_toolbar"));
  EXPECT_TRUE(crv_test::run_until([&] { return state->pin(); }));
  shortcuts.onTriggered(QStringLiteral("toggle_toolbar"));
  EXPECT_TRUE(crv_test::run_until([&] { return page->toolbar()->drawn(); }));
}

// ---- docking --------------------------------------------------------------------------------------

struct DockingRow {
  const char* name;
  bool multiEdge;
  const char* edge;
  const char* frac;
  // A place along the top edge. It is used ahead of frac when multiEdge is off, and when multiEdge
  // is on it serves the top edge if frac is empty.
  const char* dragX;
  const char* left;
  const char* right;
  ToolbarEdge expectEdge;
  double expectFraction;
  // True where opening the page replaces the stored edge and fraction with the ones in use: "left"
  // and "0.3" become "top" and "0.8". False where they stay as stored even if they could not be
  // used, so "half" is still "half" while the toolbar sits at 0.5.
  bool writesBack;
};

TEST_F(ToolbarFixture, DockingOptionsAreReadNormalisedAndWrittenBack) {
  const DockingRow rows[] = {
      {"multi-edge off: the top, drag-x clamped", false, "left", "0.3", "0.9", "0.2", "0.8", ToolbarEdge::top, 0.8,
       true},
      {"multi-edge off without drag-x: the middle", false, "bottom", "0.1", "", "", "", ToolbarEdge::top, 0.5, true},
      {"a capital letter docks at the top", true, "Left", "0.25", "", "", "", ToolbarEdge::top, 0.25, false},
      {"an empty edge docks at the top with drag-x", true, "", "", "0.7", "", "", ToolbarEdge::top, 0.7, false},
      {"the left edge ignores the drag bounds", true, "left", "0.95", "", "0.2", "0.8", ToolbarEdge::left, 0.95,
       false},
      {"reversed bounds: the whole edge", false, "", "", "0.9", "0.8", "0.2", ToolbarEdge::top, 0.9, true},
      {"bounds that are not numbers: the whole edge", false, "", "", "0.95", "nan", "nan", ToolbarEdge::top, 0.95,
       true},
      {"a fraction that does not parse: the middle", true, "bottom", "half", "", "", "", ToolbarEdge::bottom, 0.5,
       false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // These options outlive a page, so each row sets all three, and does so before open() because
    // the toolbar reads them as it starts. The counter gives each row its own peer, so that peer
    // options do not carry over either.
    local_bool("allow-multi-edge-toolbar-dock", row.multiEdge);
    local("remote-menubar-drag-left", row.left);
    local("remote-menubar-drag-right", row.right);
    auto* page = open(QStringLiteral("scripted-dock-%1").arg(++n), [&](ui::RemotePage& p) {
      peer_option(p.ffi(), "remote-menubar-edge", row.edge);
      peer_option(p.ffi(), "remote-menubar-frac", row.frac);
      peer_option(p.ffi(), "remote-menubar-drag-x", row.dragX);
    });
    ui::RemoteToolbar& toolbar = *page->toolbar();
    EXPECT_EQ(toolbar.edge(), row.expectEdge);
    EXPECT_DOUBLE_EQ(toolbar.fraction(), row.expectFraction);
    const QString expectedFrac = row.writesBack ? ui::fractionText(row.expectFraction) : QString::fromLatin1(row.frac);
    const QString expectedEdge = row.writesBack ? QStringLiteral("top") : QString::fromLatin1(row.edge);
    EXPECT_EQ(peer_option_text(page->ffi(), "remote-menubar-frac"), expectedFrac);
    EXPECT_EQ(peer_option_text(page->ffi(), "remote-menubar-edge"), expectedEdge);
    // The docked box sits where the edge and fraction say.
    const QSizeF box(toolbar.dockedBox()->size());
    const QPointF offset = ui::toolbarOffsetForEdge(toolbar.edge(), QSizeF(toolbar.size()), box, toolbar.fraction());
    EXPECT_EQ(toolbar.dockedBox()->pos(), offset.toPoint());
    close_page(page);
  }
  // Bounds that did not parse were written back as their defaults.
  EXPECT_EQ(local_text("remote-menubar-drag-left"), "0.0");
  EXPECT_EQ(local_text("remote-menubar-drag-right"), "1.0");
}

TEST_F(ToolbarFixture, SwitchingMultiEdgeDockingOverCachedEntries) {
  // Written while off: turning it on keeps the cached top-edge place and stores it.
  local_bool("allow-multi-edge-toolbar-dock", false);
  auto* page = open(QStringLiteral("scripted-switch-on"), [&](ui::RemotePage& p) {
    peer_option(p.ffi(), "remote-menubar-drag-x", "0.3");
    peer_option(p.ffi(), "remote-menubar-edge", "left");
    peer_option(p.ffi(), "remote-menubar-frac", "0.9");
  });
  // Docking at other edges is off, so the stored left edge gave way to the top, and drag-x gave
  // 0.3. This pair is what the cache now holds.
  ASSERT_EQ(page->toolbar()->edge(), ToolbarEdge::top);
  // Another window stores a place of its own meanwhile.
  peer_option(page->ffi(), "remote-menubar-edge", "left");
  peer_option(page->ffi(), "remote-menubar-frac", "0.9");
  local_bool("allow-multi-edge-toolbar-dock", true);
  // The new option value is taken up by a rebuild. The cached top and 0.3 then win over the left
  // and 0.9 just stored, and overwrite them.
  page->rebuild();
  ASSERT_TRUE(crv_test::run_until([&] { return page->toolbar()->multiEdgeDock(); }));
  EXPECT_EQ(page->toolbar()->edge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(page->toolbar()->fraction(), 0.3);
  EXPECT_EQ(peer_option_text(page->ffi(), "remote-menubar-frac"), "0.3");
  EXPECT_EQ(peer_option_text(page->ffi(), "remote-menubar-edge"), "top");

  // Written while on at the left: a toolbar made after turning it off waits
  // for its forced sync, which moves it to the top.
  ui::cacheToolbarDockingOptions(ctx(), ToolbarEdge::left, true, page->sessionId(), 0.4);
  local_bool("allow-multi-edge-toolbar-dock", false);
  auto state = std::make_shared<ui::ToolbarState>(ctx());
  // This flag is set so that it is the missing docking place, and not the flag, that keeps the
  // toolbar from being drawn.
  state->show.set(true);
  ui::RemoteToolbar second(page->id(), page->ffi(), state, {}, {}, page->bodyView());
  // The cached entry was made with multi-edge docking on and no longer fits the option, so there
  // is no place to draw at yet; showing the left edge first would make the toolbar jump.
  EXPECT_FALSE(second.dockingReady());
  EXPECT_FALSE(second.drawn());
  ASSERT_TRUE(crv_test::run_until([&] { return second.dockingReady(); }));
  EXPECT_EQ(second.edge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(second.fraction(), 0.3);

  // A usable entry places a new toolbar in its first frame.
  ui::RemoteToolbar third(page->id(), page->ffi(), state, {}, {}, page->bodyView());
  EXPECT_TRUE(third.dockingReady());
  EXPECT_EQ(third.edge(), ToolbarEdge::top);
}

TEST_F(ToolbarFixture, AReleaseWithoutMovesCommitsTheStartPlace) {
  local_bool("allow-multi-edge-toolbar-dock", false);
  auto* page = open(QStringLiteral("scripted-drag-still"), [&](ui::RemotePage& p) {
    peer_option(p.ffi(), "remote-menubar-drag-x", "0.25");
  });
  ui::RemoteToolbar& toolbar = *page->toolbar();
  // Opening the page wrote docking options too; they are cleared so that the calls read below come
  // from the drag alone.
  corvalis_core::test::clear_recorded_calls();
  toolbar.dragStart(QPointF(toolbar.handle()->grip()->mapTo(&toolbar, QPoint(5, 5))));
  EXPECT_TRUE(toolbar.dragging());
  toolbar.dragEnd();
  EXPECT_FALSE(toolbar.dragging());
  EXPECT_DOUBLE_EQ(toolbar.fraction(), 0.25);
  corvalis_core::test::wait_for_replies();
  std::map<std::string, std::string> written;
  // Argument 1 is the option's name and 2 its value. A later write of a name replaces an earlier
  // one, and a name that was not written reads as empty text and fails the comparison.
  for (const auto& call : calls_of("wire_session_peer_option")) written[call.args[1].get<std::string>()] = call.args[2].get<std::string>();
  EXPECT_EQ(written["remote-menubar-edge"], "top");
  EXPECT_EQ(written["remote-menubar-frac"], "0.25");
  EXPECT_EQ(written["remote-menubar-drag-x"], "0.25");
}

// Dragged with the pointer to the left edge, the toolbar docks there, and a
// new session of the peer opens it there again.
TEST_F(ToolbarFixture, DraggedToAnEdgeItReopensThere) {
  local_bool("allow-multi-edge-toolbar-dock", true);
  const QString peer = QStringLiteral("scripted-drag-left");
  auto* page = open(peer);
  ui::RemoteToolbar& toolbar = *page->toolbar();
  ASSERT_EQ(toolbar.edge(), ToolbarEdge::top);
  QWidget* grip = toolbar.handle()->grip();
  const QPoint start = at(grip);
  QTest::mousePress(handle(), Qt::LeftButton, {}, start);
  QTest::mouseMove(handle(), start + QPoint(20, 20));
  ASSERT_TRUE(toolbar.dragging());
  // The pointer is 8 from the left against 300 - 50 = 250 for the previewed top, so the left wins
  // by far.
  QTest::mouseMove(handle(), at(page->toolbar(), QPoint(8, 300)));
  EXPECT_EQ(toolbar.previewEdge(), ToolbarEdge::left);
  ASSERT_TRUE(toolbar.dragPreview()->outline());
  EXPECT_EQ(toolbar.dragPreview()->outline()->left(), 0);
  QTest::mouseRelease(handle(), Qt::LeftButton, {}, at(page->toolbar(), QPoint(8, 300)));
  EXPECT_FALSE(toolbar.dragging());
  EXPECT_EQ(toolbar.edge(), ToolbarEdge::left);
  crv_test::drain_events(std::chrono::milliseconds(5));
  EXPECT_EQ(toolbar.dockedBox()->x(), 0);
  EXPECT_GT(toolbar.dockedBox()->height(), toolbar.dockedBox()->width()) << "the panel runs down the edge";
  EXPECT_EQ(peer_option_text(page->ffi(), "remote-menubar-edge"), "left");

  const double fraction = toolbar.fraction();
  close_page(page);
  auto* again = open(peer);
  EXPECT_EQ(again->toolbar()->edge(), ToolbarEdge::left);
  EXPECT_DOUBLE_EQ(again->toolbar()->fraction(), fraction);
}

// ---- displays -------------------------------------------------------------------------------------

TEST_F(ToolbarFixture, DisplayItemsNeedTwoDisplaysAndAPrivacyModeThatAllowsSwitching) {
  auto* one = open(QStringLiteral("scripted-displays-one"));
  // Both items are in the panel even when they do not apply; what changes is their visibility.
  // isVisibleTo() asks about the item within the panel, whatever the state of the windows above.
  EXPECT_FALSE(one->toolbar()->panel()->findChild<ui::MonitorMenu*>()->isVisibleTo(one->toolbar()->panel()));
  EXPECT_FALSE(
      one->toolbar()->panel()->findChild<ui::MainMonitorSwitchButton*>()->isVisibleTo(one->toolbar()->panel()));
  close_page(one);

  auto* two = open(QStringLiteral("scripted-displays-two"), {}, {{1280, 720}, {1920, 1080}});
  QWidget* panel = two->toolbar()->panel();
  EXPECT_TRUE(panel->findChild<ui::MonitorMenu*>()->isVisibleTo(panel))
      << "the selector shows even with the main-toolbar switch off";
  EXPECT_FALSE(panel->findChild<ui::MainMonitorSwitchButton*>()->isVisibleTo(panel));

  local_bool("allow-monitor-switch-main-toolbar", true);
  // Writing a local option does not by itself refresh the button, so the test rebuilds it. The
  // privacy mode below needs no such call: both items follow it.
  two->toolbar()->panel()->findChild<ui::MainMonitorSwitchButton*>()->rebuild();
  EXPECT_TRUE(panel->findChild<ui::MainMonitorSwitchButton*>()->isVisibleTo(panel));

  // A Linux peer's privacy mode does not survive a switch: both go.
  ui::PrivacyModeState::find(ctx(), two->id())->set(QStringLiteral("privacy_mode_impl_mag"));
  EXPECT_FALSE(panel->findChild<ui::MonitorMenu*>()->isVisibleTo(panel));
  EXPECT_FALSE(panel->findChild<ui::MainMonitorSwitchButton*>()->isVisibleTo(panel));
  ui::PrivacyModeState::find(ctx(), two->id())->set(QString());
  EXPECT_TRUE(panel->findChild<ui::MonitorMenu*>()->isVisibleTo(panel));
}

TEST(DisplaySwitchRule, PrivacyModesThatSurviveASwitch) {
  ui::PeerInfo pi;
  // On Windows both the version and the mode count: the mag mode is refused at 1.4.7 and allowed
  // at 1.4.8, a two-part "1.5" is accepted, and the virtual display mode is refused even at 2.0.0.
  // The Mac OS row passes with an old version and an unknown mode, while the Linux row fails with
  // a high version and a mode that Windows allows.
  const struct {
    const char* platform;
    const char* version;
    const char* impl;
    bool allowed;
  } rows[] = {{"Mac OS", "1.0.0", "anything", true},
              {"Windows", "1.4.8", "privacy_mode_impl_mag", true},
              {"Windows", "1.4.7", "privacy_mode_impl_mag", false},
              {"Windows", "1.5", "privacy_mode_impl_exclude_from_capture", true},
              {"Windows", "2.0.0", "privacy_mode_impl_virtual_display", false},
              {"Linux", "9.9.9", "privacy_mode_impl_mag", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.platform) + " " + row.version + " " + row.impl);
    pi.platform = row.platform;
    pi.version = row.version;
    EXPECT_EQ(ui::allowDisplaySwitchInPrivacyMode(pi, row.impl), row.allowed);
  }
}

TEST_F(ToolbarFixture, TheCycleLabelsAndWrapsTheDisplays) {
  auto* page = open(QStringLiteral("scripted-cycle"), {}, {{1280, 720}, {1280, 720}, {1280, 720}});
  ui::FFI& ffi = page->ffi();
  auto current = ui::CurrentDisplayState::find(ctx(), page->id());
  ui::MonitorCycle cycle(ffi);
  EXPECT_EQ(cycle.total(), 3);

  current->set(-1);
  EXPECT_EQ(cycle.label(), "*");
  cycle.next();
  ASSERT_TRUE(crv_test::run_until([&] { return current->value() == 0; })) << "from all displays to the first";

  // The state counts from 0 and the label from 1, so index 2 reads as 3. Setting it away from 0
  // also makes the wait below prove the wrap.
  current->set(2);
  EXPECT_EQ(cycle.label(), "3");
  EXPECT_EQ(cycle.tooltip(), "Switch display (3/3)");
  cycle.next();
  ASSERT_TRUE(crv_test::run_until([&] { return current->value() == 0; })) << "3 of 3 wraps to 1";
}

TEST(MonitorMap, AScaledDisplayIsDrawnAtItsShownSize) {
  ui::Display a;
  a.x = 0;
  a.width = 1920;
  a.height = 1080;
  ui::Display b;
  b.x = 1920;
  b.width = 2880;
  b.height = 1800;
  b.scale = 1.5;
  // The second display is 2880 / 1.5 = 1920 wide and 1800 / 1.5 = 1200 high as shown, so the
  // bounds are 3840 by 1200.
  const QRectF bounds(0, 0, 1920 + 1920, 1200);
  const auto layout = ui::monitorMapLayout({a, b}, bounds);
  ASSERT_EQ(layout.boxes.size(), 2u);
  // 32 / 1200 * 0.75 = 0.02, so the second box is 38.4 by 24 in a map 32 high; dividing by the
  // same factor gives back the shown size.
  EXPECT_DOUBLE_EQ(layout.k, 32.0 / 1200 * 0.75);
  EXPECT_DOUBLE_EQ(layout.boxes[1].width() / layout.k, 1920);
  EXPECT_DOUBLE_EQ(layout.boxes[1].height() / layout.k, 1200);
  EXPECT_DOUBLE_EQ(layout.boxes[0].x(), layout.m);
  EXPECT_DOUBLE_EQ(layout.size.height(), 32);
  EXPECT_TRUE(ui::monitorMapLayout({}, std::nullopt).boxes.empty());
}

// The simulated peer with two displays: the second is reached through the
// selector's sub-menu, in the same tab.
TEST_F(ToolbarFixture, TheSecondDisplayOfASimulatedPeerIsReachable) {
  // Set before the page exists, as the peer reports these displays when the session starts.
  // SetUp() kept the old settings and TearDown() puts them back, so other tests do not see this.
  corvalis_core::test::simulated_peer_settings().displays = {{1600, 900, 1.0}, {2880, 1800, 1.5}};
  // In the window's shell, which holds the popup menus.
  events().setLifecycleState(ui::AppLifecycleState::resumed);
  ui::RemotePage* page = nullptr;
  ui::_runApp(ctx(), QStringLiteral("Toolbar"), [&] {
    ui::SessionPageArgs args;
    args.id = QStringLiteral("toolbar-sim-two");
    page = new ui::RemotePage(ctx(), std::move(args));
    return page;
  }, ui::ThemeMode::light);
  engine_->window()->resize(900, 600);
  engine_->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(engine_->window()));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(crv_test::run_until([&] { return page->toolbar()->drawn(); }, std::chrono::seconds(20)));
  // Until the peer's first image the page's waiting layer lies over the toolbar and takes its clicks.
  ASSERT_TRUE(crv_test::run_until(
      [&] {
        return !page->ffi().ffiModel().sessionState().awaitingFirstImage().value() &&
               page->waitingOverlay() == nullptr;
      },
      std::chrono::seconds(20)));
  crv_test::drain_events(std::chrono::milliseconds(5));
  const auto& displays = page->ffi().ffiModel().peerInfo().displays.value();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_DOUBLE_EQ(displays[1].scale, 1.5);

  auto* menu = page->toolbar()->panel()->findChild<ui::MonitorMenu*>();
  ASSERT_TRUE(menu && menu->isVisibleTo(page->toolbar()->panel()));
  ASSERT_NE(menu->submenuButton(), nullptr);
  click(menu->submenuButton());
  ASSERT_TRUE(crv_test::run_until([&] { return ui::currentPopupMenu(ctx()) != nullptr; }));
  QWidget* second = nullptr;
  for (auto* button : ui::currentPopupMenu(ctx())->findChildren<ui::IconMenuButton*>()) {
    if (button->property("display").toInt() == 1) second = button;
  }
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->toolTip(), "#{2} monitor");
  // Each display button shows a white screen with its number over it, in the button's own
  // colour: around the number's middle lie both the white of the screen and the number's
  // pixels, the current display's and another's.
  for (auto* button : ui::currentPopupMenu(ctx())->findChildren<ui::IconMenuButton*>()) {
    const int display = button->property("display").toInt();
    if (display < 0) continue;
    SCOPED_TRACE(display);
    auto* glyph = button->findChild<ui::ToolbarGlyph*>();
    ASSERT_NE(glyph, nullptr);
    // The grab is in device pixels and the widget positions are not, so each coordinate is
    // multiplied by the ratio before it is looked up.
    const QImage image = button->grab().toImage();
    const QPoint middle = glyph->mapTo(button, glyph->rect().center());
    const QColor number(display == 0 ? ui::ToolbarTheme::accentColor : ui::ToolbarTheme::inactiveColor);
    int white = 0, inked = 0;
    const qreal dpr = image.devicePixelRatio();
    // The patch is 7 by 9 around the middle, since the exact middle may fall on either the number
    // or the screen.
    for (int y = middle.y() - 4; y <= middle.y() + 4; ++y) {
      for (int x = middle.x() - 3; x <= middle.x() + 3; ++x) {
        const QColor c = image.pixelColor(qRound(x * dpr), qRound(y * dpr));
        if (c.red() > 235 && c.green() > 235 && c.blue() > 235) ++white;
        // A sum below 60 leaves room for smoothed text, whose pixels seldom have the pure colour.
        if (std::abs(c.red() - number.red()) + std::abs(c.green() - number.green()) + std::abs(c.blue() - number.blue()) < 60)
          ++inked;
      }
    }
    EXPECT_GT(white, 0) << "the screen behind the number is white";
    EXPECT_GT(inked, 0) << "the number is drawn";
  }
  click(second);
  auto current = ui::CurrentDisplayState::find(ctx(), page->id());
  ASSERT_TRUE(crv_test::run_until([&] { return current->value() == 1; }));
  bool shown = false;
  // The changed state alone would not show that the request went out. The arguments are searched
  // as text for a list holding just 1, so a request for [0,1] would not count.
  for (const auto& call : calls_of("wire_session_switch_display")) {
    if (call.args.dump().find("[1]") != std::string::npos) shown = true;
  }
  EXPECT_TRUE(shown) << "the core was asked for the second display";
}

}  // namespace
