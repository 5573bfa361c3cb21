// The file list view and the pane head offscreen, over a pane whose listing
// the test sets: key and mouse selection, type-to-search on the window's
// driven clock, the filter, the columns and the head's controls.

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "app_test_support.h"
#include "base/theme.h"
#include "desktop/files/file_manager_view.h"
#include "file_jobs_support.h"
#include "models/ffi_model.h"
#include "models/file_controller.h"
#include "models/peer_info.h"

namespace {

using app_test::calls_of;
using file_jobs_test::FileJobsFixture;
using namespace std::chrono_literals;

// Type 4 is a file here, 1 a folder and 3 a drive. The paths lie under "/d", the folder
// `setListing` uses by default, so a row's path fits the pane's.
ui::EntryList makeEntries(const QStringList& names, int type = 4) {
  ui::EntryList out;
  for (const auto& n : names) {
    out.push_back(std::make_shared<ui::Entry>(ui::Entry{.entryType = type, .name = n, .path = "/d/" + n, .size = 2048}));
  }
  return out;
}

// A null entry gets a visible name, so a failed comparison prints it instead of crashing.
QStringList names(const ui::EntryList& list) {
  QStringList out;
  for (const auto& e : list) out << (e ? e->name : QStringLiteral("<null>"));
  return out;
}

// ---- navigateSelection -------------------------------------------------------------------------

TEST(NavigateSelection, MovesAndExtendsFromTheFirstSelectedEntry) {
  const auto entries = makeEntries({"a", "b", "c", "d", "e"});
  // Hands out the very pointers held in `entries`, as a real selection would, not equal copies.
  auto pick = [&](std::initializer_list<int> idx) {
    ui::EntryList out;
    for (int i : idx) out.push_back(entries[static_cast<size_t>(i)]);
    return out;
  };
  struct Case {
    const char* what;
    ui::EntryList selected;
    int delta;
    bool extend;
    QStringList expected;
  };
  // The first selected entry is the anchor, the last the moving end. With b,c selected, extending
  // up moves the end from c back to b and leaves only b; from b alone it goes on to a, and the
  // result lists b first. Deltas of 5, the length of the list, serve as Home and End: from c at
  // index 2, 2 - 5 is clamped to 0. With nothing selected, or an entry not in the list, Down
  // starts at the top.
  const Case cases[] = {
      {"down from nothing", {}, 1, false, {"a"}},
      {"up from nothing", {}, -1, false, {"e"}},
      {"extend from nothing", {}, 1, true, {"a"}},
      {"extend down from b,c", pick({1, 2}), 1, true, {"b", "c", "d"}},
      {"extend up from b,c", pick({1, 2}), -1, true, {"b"}},
      {"extend up from b", pick({1}), -1, true, {"b", "a"}},
      {"home", pick({2}), -5, false, {"a"}},
      {"end", pick({2}), 5, false, {"e"}},
      {"shift home from c", pick({2}), -5, true, {"c", "b", "a"}},
      {"past the end clamps", pick({4}), 1, false, {"e"}},
      {"selection not listed", makeEntries({"zz"}), 1, false, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names(ui::navigateSelection(entries, c.selected, c.delta, c.extend)), c.expected);
  }
  // An empty list has no row to clamp to, so the result is empty as well.
  EXPECT_TRUE(ui::navigateSelection({}, {}, 1, false).empty());
}

// ---- the pane ----------------------------------------------------------------------------------

class FileViewTest : public FileJobsFixture {
 protected:
  void SetUp() override {
    FileJobsFixture::SetUp();
    ffi_ = &idle();
    // The lowest version for which renaming is offered; the rename test goes below it.
    ffi_->ffiModel().peerInfo().version = "1.3.0";
  }
  void TearDown() override {
    // The view was built on references to the pane and the session, so it goes before the base
    // class takes those down.
    view_.reset();
    FileJobsFixture::TearDown();
  }
  // The remote side, so opening a folder shows up as a recorded `wire_session_read_remote_dir`
  // call that tests can count.
  ui::FileController& pane() { return ffi_->fileModel().remoteController(); }
  // The listing is set before the view is built. The list is fixed at 300 px, ten rows of 30,
  // which the paging and scrolling numbers below rely on. The scroll range is updated last, once
  // the layout has settled at that height.
  ui::FileManagerView& show(const QStringList& entryNames, int windowWidth = 1000) {
    setListing(makeEntries(entryNames));
    view_ = std::make_unique<ui::FileManagerView>(ctx(), pane(), *ffi_);
    view_->list()->setFixedHeight(300);
    view_->resize(windowWidth, 700);
    view_->show();
    crv_test::drain_events(std::chrono::milliseconds(20));
    view_->list()->updateRange();
    return *view_;
  }
  // The signal comes last, so listeners find path and entries both new. The selection is left
  // alone, and tests that need it empty clear it themselves.
  void setListing(ui::EntryList entries, const QString& path = "/d") {
    pane().directory.path = path;
    pane().directory.entries = std::move(entries);
    emit pane().directoryChanged();
  }
  ui::EntryPtr at(int i) { return pane().directory.entries[static_cast<size_t>(i)]; }
  QStringList selection() { return names(pane().selectedItems().items.value()); }
  // Calls the handler directly, so no focus is needed, and drops its answer on whether the key was
  // consumed.
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent e(QEvent::KeyPress, k, mods, text);
    view_->onFileListKey(&e);
  }

  // Not owned: it belongs to the base fixture.
  ui::FFI* ffi_ = nullptr;
  std::unique_ptr<ui::FileManagerView> view_;
};

TEST_F(FileViewTest, PageDownGoesToTheLastWholeRowThenAPageOn) {
  QStringList many;
  // Padded to two digits, f00 to f39, so that a name gives its row index.
  for (int i = 0; i < 40; ++i) many << QString("f%1").arg(i, 2, 10, QChar('0'));
  auto& v = show(many);
  // A page is the distance from the first to the last wholly visible row. At offset 15 the view
  // covers pixels 15 to 315: row 0 is cut at the top and row 10 at the bottom, which leaves rows 1
  // to 9 and a page of 8. A selection short of the edge row goes to that edge first, so from row 3
  // it is 9 - 3 = 6; only from the edge itself does it move a whole page. Up with nothing selected
  // gives minus the row count.
  struct Case {
    int scroll;
    std::optional<int> selected;
    bool forward;
    int delta;
  };
  // 300 px: rows 0..9 wholly in view at offset 0; at offset 15 rows 1..9.
  const Case cases[] = {
      {0, std::nullopt, true, 10},  // to row 9 from "before the first"
      {0, 3, true, 6},              // to the last whole row
      {0, 9, true, 9},              // a page of 9
      {15, 9, true, 8},             // first whole row 1: a page of 8
      {0, std::nullopt, false, -40},
      {0, 5, false, -5},
      {0, 0, false, -9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scroll << " " << c.selected.value_or(-1) << " " << c.forward);
    v.list()->verticalScrollBar()->setValue(c.scroll);
    // Each case starts from its own selection, not the one before.
    pane().selectedItems().clear();
    if (c.selected) pane().selectedItems().add(at(*c.selected));
    EXPECT_EQ(v.pageDelta(c.forward), c.delta);
  }
  // Page Down then scrolls the new row into view.
  v.list()->verticalScrollBar()->setValue(0);
  pane().selectedItems().clear();
  pane().selectedItems().add(at(9));
  key(Qt::Key_PageDown);
  EXPECT_EQ(selection(), QStringList{"f18"});
  // From row 9 a page of 9 leads to row 18, whose lower edge is at 19 * 30 = 570. The list scrolls
  // just far enough for that edge to meet the bottom: 570 - 300 = 270.
  EXPECT_EQ(v.list()->verticalScrollBar()->value(), 19 * 30 - 300);
}

TEST_F(FileViewTest, KeysMoveTheSelectionSkipDrivesAndEnterOpensOnlyOneFolder) {
  auto& v = show({"a", "b", "c"});
  key(Qt::Key_Down);
  EXPECT_EQ(selection(), QStringList{"a"});
  key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(selection(), (QStringList{"a", "b"}));
  key(Qt::Key_End);
  EXPECT_EQ(selection(), QStringList{"c"});
  EXPECT_TRUE([&] {
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    return v.onFileListKey(&left);
  }()) << "Left is consumed";
  // Enter on a file, or with two selected, does nothing.
  key(Qt::Key_Return);
  // From c, Shift+Home selects all three rows, so the Return after it meets several entries, while
  // the one before it met a single file.
  key(Qt::Key_Home, Qt::ShiftModifier);
  key(Qt::Key_Return);
  EXPECT_TRUE(calls_of("wire_session_read_remote_dir").empty());
  // A drive row is never selected by keys; the next Down starts from the top.
  auto drive = std::make_shared<ui::Entry>(ui::Entry{.entryType = 3, .name = "C:", .path = "C:"});
  auto dir = std::make_shared<ui::Entry>(ui::Entry{.entryType = 1, .name = "dir", .path = "/d/dir"});
  // With the drive last, Up from an empty selection lands on it, and the selection stays empty.
  // Down then starts at the top, as it does with nothing selected.
  setListing({dir, drive});
  pane().selectedItems().clear();
  key(Qt::Key_Up);
  EXPECT_TRUE(selection().isEmpty());
  key(Qt::Key_Down);
  EXPECT_EQ(selection(), QStringList{"dir"});
  key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(selection().isEmpty()) << "opening clears the selection";
  EXPECT_EQ(calls_of("wire_session_read_remote_dir").size(), 1u);
}

TEST_F(FileViewTest, ClicksWithControlAndShiftAndTheDoubleClickInterval) {
  auto& v = show({"a", "b", "c", "d", "e"});
  // Counts the reads since the test began, so the numbers expected below go up by one with each
  // folder or drive opened.
  auto reads = [] { return calls_of("wire_session_read_remote_dir").size(); };
  v.onRowTap(at(0), Qt::NoModifier);
  v.onRowTap(at(3), Qt::ControlModifier);
  EXPECT_EQ(selection(), (QStringList{"a", "d"}));
  // With a and d selected, Shift on c keeps d and fills the whole run from a to d; it does not
  // stop at c.
  v.onRowTap(at(2), Qt::ShiftModifier);
  EXPECT_EQ(selection(), (QStringList{"a", "b", "c", "d"}));
  v.onRowTap(at(1), Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(selection(), (QStringList{"a", "c", "d"})) << "Control wins over Shift";
  EXPECT_EQ(reads(), 0u);
  // Two quick taps on one row open it; a third quick one counts again.
  v.onRowTap(at(4), Qt::NoModifier);
  // Same entry object, no modifier and no time passed on the driven clock: the pair counts as a
  // double click and opens the row.
  v.onRowTap(at(4), Qt::NoModifier);
  EXPECT_EQ(reads(), 1u);
  EXPECT_TRUE(selection().isEmpty());
  // The simulated peer has no "/d/e": the read ends at its time limit, and a
  // second read of the path is sent rather than joined to the first.
  ASSERT_TRUE(ffi_->fileModel().fileFetcher().hasPendingRemoteRead("/d/e"));
  clock_->advance(ui::FileFetcher::kRemoteReadTimeout);
  ASSERT_FALSE(ffi_->fileModel().fileFetcher().hasPendingRemoteRead("/d/e"));
  v.onRowTap(at(4), Qt::NoModifier);
  EXPECT_EQ(reads(), 2u);
  // A tap on another row between two taps breaks the pair.
  v.onRowTap(at(1), Qt::NoModifier);
  v.onRowTap(at(4), Qt::NoModifier);
  EXPECT_EQ(selection(), QStringList{"e"});
  EXPECT_EQ(reads(), 2u);
  // After a refresh the old objects no longer pair with the new ones.
  setListing(makeEntries({"a", "b", "c", "d", "e"}));
  // Same name and path as the row tapped before, but a new object. Taps pair by object, so this
  // one only selects.
  v.onRowTap(at(4), Qt::NoModifier);
  EXPECT_EQ(reads(), 2u);
  // A click on a drive leaves the selection empty; a double click opens it.
  auto drive = std::make_shared<ui::Entry>(ui::Entry{.entryType = 3, .name = "D:", .path = "D:"});
  setListing({drive});
  // The same pointer is in the listing and in both taps, so the second one pairs with this.
  // Opening goes by the tapped row and needs no selection, which a drive never gets here.
  v.onRowTap(drive, Qt::NoModifier);
  EXPECT_TRUE(selection().isEmpty());
  v.onRowTap(drive, Qt::NoModifier);
  EXPECT_EQ(reads(), 3u);
}

// Clicks as the window system delivers them: the second press of a quick pair comes as a
// double-click event, which a scroll area drops unless the list takes it as a press.
TEST_F(FileViewTest, AQuickDoubleClickOnAFolderOpensIt) {
  auto& v = show({"a", "b", "c"});
  auto reads = [] { return calls_of("wire_session_read_remote_dir").size(); };
  // The native window exists only once the view has been shown. The events go through it, so Qt
  // delivers them as it would real ones.
  QWindow* window = v.window()->windowHandle();
  ASSERT_NE(window, nullptr);
  auto* viewport = v.list()->viewport();
  // The list's own coordinates, turned into the window's, since the click is sent to the window.
  // One row height down plus 12 px lies inside the second row, b.
  const QPoint onB = viewport->mapTo(v.window(), QPoint(40, ui::FileListArea::kRowHeight * 1 + 12));
  QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, onB);
  ASSERT_EQ(reads(), 1u) << "the double click opens b";
  EXPECT_TRUE(calls_of("wire_session_read_remote_dir").back().args.dump().contains("/d/b"));
}

TEST_F(FileViewTest, TypeAheadFindsPrefixesStepsThroughAndWrapsWithinOneAndAHalfSeconds) {
  auto& v = show({"apple", "Banana", "berry", "bread", "cherry"});
  // Key code 0 with a text: the search goes by the text typed, not by the key.
  auto type = [&](const char* c) { key(0, Qt::NoModifier, QString::fromLatin1(c)); };
  // A lower-case b finds "Banana", so unlike the filter this search ignores case.
  type("b");
  EXPECT_EQ(selection(), QStringList{"Banana"});
  // Still within 1.5 s of the last key. The same letter again does not look for "bb" but steps on
  // to the next entry with b.
  clock_->advance(1400ms);
  type("b");
  EXPECT_EQ(selection(), QStringList{"berry"});
  type("b");
  type("b");
  EXPECT_EQ(selection(), QStringList{"Banana"}) << "wraps after the last";
  // Long enough to forget the earlier letters, so b and r now form the prefix "br", which only
  // "bread" has.
  clock_->advance(2000ms);
  type("b");
  type("r");
  EXPECT_EQ(selection(), QStringList{"bread"});
  // Just past the limit. Otherwise the c would be added to "br" and find nothing.
  clock_->advance(1501ms);
  type("c");
  EXPECT_EQ(selection(), QStringList{"cherry"});
  // The filter hides entries case-sensitively; type-to-search still looks at them all.
  v.onSearchText("an");
  EXPECT_EQ(names(v.filteredEntries()), QStringList{"Banana"});
  v.onSearchText("Be");
  EXPECT_TRUE(v.filteredEntries().empty());
  clock_->advance(2000ms);
  // The filter "Be" still hides every row here, yet "apple" is found.
  type("a");
  EXPECT_EQ(selection(), QStringList{"apple"});
}

TEST_F(FileViewTest, DividersKeepTheMinimumAndColumnsFollowTheWindowWidth) {
  auto& v = show({"a"});
  // Fixes the base width at 1000, whatever the real window has. Each column is then 115 wide and
  // the minimum is a third of that, about 38.33.
  v.handleColumnProportions(1000);
  const double start = v.nameWidth();
  EXPECT_DOUBLE_EQ(start, 115);
  EXPECT_DOUBLE_EQ(v.minColumnWidth(), 115.0 / 3);
  // A divider moves width from one column to its neighbour: 30 more for the name, 30 less for the
  // modified column, and the sum stays 230.
  v.onDrag(0, 30);
  EXPECT_DOUBLE_EQ(v.nameWidth(), 145);
  EXPECT_DOUBLE_EQ(v.modifiedWidth(), 85);
  // A move that would leave the modified column at the minimum or below is dropped whole.
  v.onDrag(0, v.modifiedWidth() - v.minColumnWidth() + 1e-9);
  EXPECT_DOUBLE_EQ(v.nameWidth(), 145);
  EXPECT_DOUBLE_EQ(v.modifiedWidth(), 85);
  // Takes about 46.17 from the 85, which leaves the modified column half a pixel above the
  // minimum, so the move is accepted.
  v.onDrag(0, 85 - 115.0 / 3 - 0.5);
  EXPECT_NEAR(v.modifiedWidth(), 115.0 / 3 + 0.5, 1e-9);
  // All widths grow by 1500 / 1000 = 1.5 and keep what was dragged: the modified column goes from
  // about 38.83 to 58.25. The minimum grows too, to 57.5, so the column stays above it.
  v.handleColumnProportions(1500);
  EXPECT_NEAR(v.minColumnWidth(), 1.5 * 115.0 / 3, 1e-9);
  EXPECT_NEAR(v.sizeWidth(), 1.5 * 115, 1e-9);
  EXPECT_NEAR(v.modifiedWidth(), 1.5 * (115.0 / 3 + 0.5), 1e-9);
}

TEST_F(FileViewTest, HeaderArrowsFollowTheSortAndASecondTapFlipsIt) {
  auto& v = show({"small", "big"});
  // `makeEntries` gives all entries the same size, so a sort by size needs them set apart first.
  for (auto& e : pane().directory.entries) e->size = e->name == "small" ? 1 : 4096;
  // 1 marks the sorted column in its first direction, -1 the reversed one and 0 a column not
  // sorted by. For sizes the first direction already runs from large to small.
  EXPECT_EQ(v.sortArrow(ui::SortBy::name), 1);
  EXPECT_EQ(v.sortArrow(ui::SortBy::size), 0);
  v.onHeaderTap(ui::SortBy::size);
  EXPECT_EQ(v.sortArrow(ui::SortBy::size), 1);
  EXPECT_EQ(v.sortArrow(ui::SortBy::name), 0);
  EXPECT_EQ(names(pane().directory.entries), (QStringList{"big", "small"})) << "sizes go largest first";
  v.onHeaderTap(ui::SortBy::size);
  EXPECT_EQ(v.sortArrow(ui::SortBy::size), -1);
  EXPECT_EQ(names(pane().directory.entries), (QStringList{"small", "big"}));
  EXPECT_FALSE(pane().sortAscending);
}

TEST_F(FileViewTest, RenameIsOfferedForEntriesOfPeersFromOneThreeZero) {
  auto& v = show({"a"});
  auto drive = std::make_shared<ui::Entry>(ui::Entry{.entryType = 3, .name = "C:", .path = "C:"});
  EXPECT_EQ(v.rowMenuItems(at(0)), QStringList{"Rename"});
  EXPECT_TRUE(v.rowMenuItems(drive).isEmpty());
  // Takes effect at once, as the version is read whenever the menu is built.
  ffi_->ffiModel().peerInfo().version = "1.2.9";
  EXPECT_TRUE(v.rowMenuItems(at(0)).isEmpty());
}

// ---- the head ----------------------------------------------------------------------------------

TEST_F(FileViewTest, DeleteAndTransferNeedAnEntryThatIsNoDrive) {
  auto& v = show({"a"});
  auto* del = v.button("Delete");
  ASSERT_TRUE(del);
  EXPECT_FALSE(del->isEnabled());
  EXPECT_FALSE(v.transferButton()->isEnabled());
  EXPECT_TRUE(v.transferButton()->property("translucent").toBool());
  // No refresh is called: the buttons follow the selection by themselves.
  pane().selectedItems().add(at(0));
  EXPECT_TRUE(del->isEnabled());
  EXPECT_TRUE(v.transferButton()->isEnabled());
  auto drive = std::make_shared<ui::Entry>(ui::Entry{.entryType = 3, .name = "C:", .path = "C:"});
  setListing({drive});
  // Unlike the keys, selecting all takes in drives, which is how a selection of nothing but a
  // drive comes about.
  v.selectAll();
  EXPECT_EQ(selection(), QStringList{"C:"});
  EXPECT_FALSE(del->isEnabled());
  EXPECT_FALSE(v.transferButton()->isEnabled());
  // Two separate rules: the look depends only on whether anything is selected, being enabled also
  // on there being an entry that is not a drive.
  EXPECT_FALSE(v.transferButton()->property("translucent").toBool()) << "opaque with a selection";
  // Back and Parent clear the selection; Home keeps it.
  v.button("Home")->click();
  EXPECT_EQ(selection(), QStringList{"C:"});
  v.button("Parent directory")->click();
  EXPECT_TRUE(selection().isEmpty());
}

TEST_F(FileViewTest, BreadcrumbOfPosixAndWindowsPathsAndThisPc) {
  auto& v = show({"bin"});
  setListing(makeEntries({"x"}), "/usr/local/bin");
  EXPECT_EQ(v.crumbTexts(), (QStringList{"/", "usr", "local", "bin"}));
  // The crumbs count from 0 with "/" first, so 2 is "local", and it opens the path up to and
  // including itself.
  v.pressCrumb(2);
  ASSERT_FALSE(calls_of("wire_session_read_remote_dir").empty());
  EXPECT_EQ(calls_of("wire_session_read_remote_dir").back().args[1], "/usr/local");
  // The same pane now splits paths the Windows way: the drive with its backslash is one crumb, and
  // "/" stands for the list of drives.
  pane().options.isWindows = true;
  setListing(makeEntries({"x"}), "C:\\Users");
  EXPECT_EQ(v.crumbTexts(), (QStringList{"C:\\", "Users"}));
  setListing({}, "/");
  EXPECT_EQ(v.crumbTexts(), QStringList{"This PC"});
  // On a posix side the root menu holds "/" and a divider, at once.
  pane().options.isWindows = false;
  auto items = file_jobs_test::launch(v.rootMenuItems());
  // Checked without running any events, so the menu must be ready as soon as it is asked for. The
  // empty string is the divider.
  ASSERT_TRUE(items->has_value());
  EXPECT_EQ(**items, (QStringList{"/", ""}));
}

// The crumbs carry a style sheet, which takes its colours from the application rather than from
// the window's theme: in the dark theme they were drawn black on the dark path bar.
TEST_F(FileViewTest, TheBreadcrumbTakesTheThemesTextColourAndFollowsAChangeOfTheme) {
  QWidget shell;
  ui::MyTheme::apply(shell, ui::ThemeMode::dark);
  setListing(makeEntries({"x"}), "/usr/local");
  // Owned by `shell`, not by `view_`. The shell is local to the test, so the view is gone before
  // TearDown takes down the session it uses.
  auto* view = new ui::FileManagerView(ctx(), pane(), *ffi_, &shell);
  shell.resize(1000, 700);
  shell.show();
  crv_test::drain_events(std::chrono::milliseconds(20));
  // Searches for the crumb on each call, in case a change of theme has rebuilt the buttons. Style
  // sheet colours reach the palette only when a widget is polished, hence `ensurePolished`.
  // Without a matching crumb the colour is invalid and the comparison fails.
  auto crumb_colour = [view] {
    for (auto* button : view->findChildren<QPushButton*>()) {
      if (button->text() != QLatin1String("usr")) continue;
      button->ensurePolished();
      return button->palette().color(QPalette::ButtonText);
    }
    return QColor();
  };
  const auto text_of = [](bool dark) { return ui::MyTheme::theme(dark).palette().color(QPalette::ButtonText); };
  EXPECT_EQ(crumb_colour(), text_of(true));
  ui::MyTheme::apply(shell, ui::ThemeMode::light);
  EXPECT_EQ(crumb_colour(), text_of(false));
  // Back to dark once more, so a colour left over from the light theme would show.
  ui::MyTheme::apply(shell, ui::ThemeMode::dark);
  EXPECT_EQ(crumb_colour(), text_of(true));
}

TEST_F(FileViewTest, PathEditingAndSearchShareTheFieldAndTheFilterOutlivesTheBreadcrumb) {
  auto& v = show({"report", "readme", "notes"});
  v.tapPathBar();
  EXPECT_EQ(v.locationState(), ui::LocationStatus::pathLocation);
  EXPECT_EQ(v.pathField()->text(), "/d");
  // The cursor stands at the end of "/d", ready to type on.
  EXPECT_EQ(v.pathField()->cursorPosition(), 2);
  v.pathField()->setText("/elsewhere");
  emit v.pathField()->returnPressed();
  EXPECT_EQ(calls_of("wire_session_read_remote_dir").back().args[1], "/elsewhere");
  // Submitting a path leaves the field open, so this tap closes it; had it closed already, the tap
  // would open it again.
  v.tapPathBar();
  EXPECT_EQ(v.locationState(), ui::LocationStatus::bread);

  pane().selectedItems().add(at(0));
  v.button("Search")->click();
  EXPECT_EQ(v.locationState(), ui::LocationStatus::fileSearchBar);
  QTest::keyClicks(v.pathField(), "re");
  EXPECT_TRUE(selection().isEmpty()) << "typing clears the selection";
  EXPECT_EQ(names(v.filteredEntries()), (QStringList{"report", "readme"}));
  // From the search field a tap on the bar goes back to the crumbs, not on to editing the path,
  // and the filter stays in force.
  v.tapPathBar();
  EXPECT_EQ(v.locationState(), ui::LocationStatus::bread);
  EXPECT_EQ(v.filterText(), "re");
  v.button("Search")->click();
  EXPECT_EQ(v.pathField()->text(), "re");
  // With the field open the same button clears: the filter is emptied, the crumbs return and all
  // three entries are listed again.
  v.button("Search")->click();  // now "Clear"
  EXPECT_EQ(v.locationState(), ui::LocationStatus::bread);
  EXPECT_EQ(v.filteredEntries().size(), 3u);
}

TEST_F(FileViewTest, CreateFolderRefusesInvalidNamesAndIgnoresAnEmptyOne) {
  auto& v = show({"a"});
  // No value means there is no error to show. That holds for the empty name, which sends nothing,
  // as well as for a valid one, so only the recorded calls tell the two apart.
  EXPECT_FALSE(v.submitFolderName(""));
  EXPECT_EQ(v.submitFolderName("a/b"), std::optional<QString>("Invalid folder name"));
  EXPECT_TRUE(calls_of("wire_session_create_dir").empty());
  EXPECT_FALSE(v.submitFolderName("new"));
  const auto created = calls_of("wire_session_create_dir");
  ASSERT_EQ(created.size(), 1u);
  // The name is joined to the folder the pane shows, "/d".
  EXPECT_EQ(created[0].args[2], "/d/new");
  EXPECT_EQ(created[0].args[3], true) << "on the remote side";
}

}  // namespace
