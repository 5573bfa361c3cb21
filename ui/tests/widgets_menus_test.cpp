// The popup menu's placement and closing, the sub-menus' timing, the menu
// entries and the toolbar's menu rows, driven by the pointer and the
// keyboard on a clock the test moves.
#include "widgets_menus_support.h"

#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "desktop/session/toolbar/toolbar_menu_items.h"
#include "models/input_model.h"

namespace {

using app_test::calls_of;
using menus_test::MenusFixture;

// A row of fixed size, so a menu's size is known.
class FixedRow : public ui::PopupMenuItem {
 public:
  // The zero margins replace the 16 pixels a plain item puts at each side, so the fixed size below
  // is all that a row adds to the menu.
  FixedRow(QString text, std::function<void()> onTap = {})
      : ui::PopupMenuItem(new QLabel(std::move(text)), std::move(onTap), QMargins(0, 0, 0, 0)) {
    // Three such rows take 60 pixels and fit the 600-pixel window; sixty take 1200 and cannot. The
    // literals 122 and 78 in the placement cases are tied to this size: three rows plus 2 pixels
    // of card in width and 18 in height.
    setFixedSize(120, 20);
  }
};

// The rows are numbered from 0 and made without a parent. A row belongs to one menu, so call this
// again for another one.
std::vector<ui::PopupMenuEntry*> fixed_rows(int n) {
  std::vector<ui::PopupMenuEntry*> rows;
  for (int i = 0; i < n; ++i) rows.push_back(new FixedRow(QStringLiteral("row %1").arg(i)));
  return rows;
}

// ---- placement ------------------------------------------------------------------------------------

struct PlacementCase {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* label;
  QRectF position;  // a point when empty
  // Handed on as the menu's anchor option. A case that leaves it empty tests pushing the card back
  // inside the window; one that sets it tests flipping to the anchor's other side.
  std::optional<QRectF> anchor;
  Qt::LayoutDirection direction;
  // 3 gives a card that fits the window, 60 one that has to be cut to it.
  int rows;
  // The card's top-left corner, from its size.
  std::function<QPoint(QSize)> expected;
};

// Joins the menus' window and context with the table of cases, so each case gets a window of its
// own fixture.
class Placement : public MenusFixture, public ::testing::WithParamInterface<PlacementCase> {};

// The window's padding: left 5, top 7, right 11, bottom 13; the window is 800 × 600.
TEST_P(Placement, PutsTheCardWhereThePartsSay) {
  const auto& c = GetParam();
  // The four sides differ on purpose: a placement that used the wrong side would miss the expected
  // corner. It is set before the menu is pushed, so the first layout already sees it.
  ctx().state<ui::PopupMenuSettings>().windowPadding = QMargins(5, 7, 11, 13);
  window()->setLayoutDirection(c.direction);
  ui::ShowMenuOptions options;
  options.anchorRect = c.anchor;
  // The position is turned into distances from the window's edges, so it has to be built with the
  // size the window has now.
  auto* route = ui::pushPopupMenu(ctx(), fixed_rows(c.rows),
                                  ui::RelativeRect::fromRect(c.position, QSizeF(window()->size())), options);
  ASSERT_TRUE(route);
  // Lets the pending layout and move events run; the geometry read next is the settled one.
  crv_test::drain_events(std::chrono::milliseconds(2));
  const QRect card = route->body()->geometry();
  // The expected corner is computed from the card's real size, so a change in the card's border
  // mostly leaves the cases valid.
  EXPECT_EQ(card.topLeft(), c.expected(card.size())) << card.width() << "x" << card.height();
  // QRect::bottom() is top + height - 1, hence the + 1: the card may end at 587 and no lower. This
  // holds for all cases, whichever corner they expect.
  EXPECT_LE(card.bottom() + 1, 600 - 13);
  EXPECT_GE(card.top(), 7);
  // Puts back the direction that the right-to-left case changed.
  window()->setLayoutDirection(Qt::LeftToRight);
}

// With a card of 122 × 78, the right limit is 800 - 11 = 789 and the lower one 600 - 13 = 587. A
// card asked for at x = 790 is pushed to 789 - 122 = 667. With the anchor, 780 + 122 also passes
// 789, but the card goes to 700 - 122 = 578. Asked for at y = 560 it would end at 638, so it moves
// up to 587 - 78 = 509. The two "exactly" cases sit on the limit, where an off-by-one comparison
// would show.
INSTANTIATE_TEST_SUITE_P(
    Menus, Placement,
    ::testing::Values(
        PlacementCase{"where_asked", QRectF(100, 50, 0, 0), {}, Qt::LeftToRight, 3,
                      [](QSize) { return QPoint(100, 50); }},
        // Its right edge exactly at the window's right less the padding: it stays.
        PlacementCase{"right_edge_exactly", QRectF(800 - 11 - 122, 50, 0, 0), {}, Qt::LeftToRight, 3,
                      [](QSize s) { return QPoint(800 - 11 - s.width(), 50); }},
        PlacementCase{"past_the_right_edge", QRectF(790, 50, 0, 0), {}, Qt::LeftToRight, 3,
                      [](QSize s) { return QPoint(800 - 11 - s.width(), 50); }},
        // Beside an anchor it goes to the anchor's left rather than being pushed.
        PlacementCase{"flips_beside_the_anchor", QRectF(780, 60, 80, 20), QRectF(700, 60, 80, 20), Qt::LeftToRight, 3,
                      [](QSize s) { return QPoint(700 - s.width(), 60); }},
        PlacementCase{"near_the_bottom", QRectF(100, 560, 0, 0), {}, Qt::LeftToRight, 3,
                      [](QSize s) { return QPoint(100, 600 - 13 - s.height()); }},
        PlacementCase{"bottom_edge_exactly", QRectF(100, 600 - 13 - 78, 0, 0), {}, Qt::LeftToRight, 3,
                      [](QSize s) { return QPoint(100, 600 - 13 - s.height()); }},
        PlacementCase{"above_the_top", QRectF(100, -30, 0, 0), {}, Qt::LeftToRight, 3,
                      [](QSize) { return QPoint(100, 7); }},
        PlacementCase{"taller_than_the_window", QRectF(100, 50, 0, 0), {}, Qt::LeftToRight, 60,
                      [](QSize) { return QPoint(100, 7); }},
        // Right to left, its right edge sits at the point.
        PlacementCase{"right_to_left", QRectF(400, 50, 0, 0), {}, Qt::RightToLeft, 3,
                      [](QSize s) { return QPoint(400 - s.width(), 50); }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MenusFixture, AMenuTallerThanTheWindowIsCutToItAndScrolls) {
  ctx().state<ui::PopupMenuSettings>().windowPadding = QMargins(5, 7, 11, 13);
  // Asked for at y = 50, yet the card needs the whole height between the paddings, so the request
  // cannot be honoured.
  auto* route = ui::pushPopupMenu(ctx(), fixed_rows(60), ui::RelativeRect::fromPoint({100, 50}, QSizeF(800, 600)));
  ASSERT_TRUE(route);
  crv_test::drain_events(std::chrono::milliseconds(2));
  // 580 pixels are left, less than half of the 1200 that the rows need.
  EXPECT_EQ(route->body()->height(), 600 - 7 - 13);
  // Every row reported its laid-out size.
  ASSERT_EQ(route->body()->itemSizes().size(), 60u);
  // First and last are checked because a row scrolled out of view must still report its full size,
  // not one cut to the visible part.
  EXPECT_EQ(route->body()->itemSizes().front(), QSize(120, 20));
  EXPECT_EQ(route->body()->itemSizes().back(), QSize(120, 20));
  // A maximum above zero means the content is taller than the view, so there is something to
  // scroll.
  auto* bar = route->body()->scrollArea()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  // The last row is reached by scrolling.
  bar->setValue(bar->maximum());
  auto* last = route->body()->items().back();
  // Mapped through the scrolled content, so the result follows the scroll bar. Unscrolled, the
  // last row would start near 59 × 20 = 1180, far below the card's 580.
  const QPoint lastAt = last->mapTo(route->body(), QPoint(0, 0));
  EXPECT_LT(lastAt.y(), route->body()->height());
}

// ---- showing and closing --------------------------------------------------------------------------

TEST_F(MenusFixture, AChoiceOrAClickOutsideOrEscapeEndsShowMenuWithoutAValue) {
  // Counts activations through the whole test. It is not reset between the steps, so the later
  // checks expect 2 after the second choice and still 2 after the click outside.
  int chosen = 0;
  // A choice: the row's action, then the menu goes.
  bool done = false;
  show_at({button("First", [&] { ++chosen; })}, {100, 100}, done);
  ASSERT_TRUE(route());
  auto* first = row(route()->body(), "First");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->height(), 20);
  // A plain row without padding gets 16 at each side.
  auto* plain = new ui::PopupMenuItem(new QLabel("Plain"));
  // The item is made without a margins argument, which is what brings in the default; FixedRow
  // passes zeros.
  EXPECT_EQ(plain->layout()->contentsMargins(), QMargins(16, 0, 16, 0));
  // This item never entered a menu, so nothing else deletes it.
  delete plain;
  click(first);
  EXPECT_EQ(chosen, 1);
  EXPECT_FALSE(done) << "a button without dismissOnClicked leaves the menu open";
  auto* tap = new FixedRow("Tap", [&] { ++chosen; });
  // Closes the menu without a choice. The awaiting showMenu still has to finish, which is what
  // turns `done` true.
  route()->pop();
  EXPECT_TRUE(done);

  // A plain item closes the route once its callback ran.
  done = false;
  auto items = std::vector<ui::PopupMenuEntry*>{tap};
  // The coroutine outlives this statement, while the closure object does not. Anything captured
  // would dangle after the first suspension, so the context, the rows and the flag come in as
  // parameters, which are kept in the coroutine's frame.
  [[maybe_unused]] auto running = [](ui::WindowContext& c, std::vector<ui::PopupMenuEntry*> items,
                                     bool* done) -> QCoro::Task<void> {
    // Suspends until the menu is closed; the line after it is therefore the signal that showMenu
    // ended.
    co_await ui::showMenu(c, std::move(items), ui::RelativeRect::fromPoint({50, 50}, QSizeF(800, 600)));
    *done = true;
  }(ctx(), items, &done);
  ASSERT_TRUE(route());
  click(tap);
  EXPECT_EQ(chosen, 2);
  EXPECT_TRUE(done);
  EXPECT_FALSE(route());

  // A click outside: the menu goes and the click is used up.
  done = false;
  show_at({button("Second", [&] { ++chosen; })}, {100, 100}, done);
  // Far from the small menu at (100, 100). The unchanged count below shows that the closing click
  // did not reach the row.
  click_at({600, 500});
  EXPECT_TRUE(done);
  EXPECT_EQ(chosen, 2);

  // Escape; the keyboard goes back to where it was.
  auto* field = new QLineEdit(ui::appShell(ctx())->page());
  field->show();
  field->setFocus();
  // The field must really hold the focus before the menu opens; otherwise the checks that it loses
  // the focus and gets it back would prove nothing.
  ASSERT_TRUE(crv_test::run_until([&] { return field->hasFocus(); }));
  done = false;
  show_at({button("Third", [&] { ++chosen; })}, {100, 100}, done);
  // The open menu takes the keyboard, which is also how Escape reaches it.
  EXPECT_FALSE(field->hasFocus());
  press_key(Qt::Key_Escape);
  EXPECT_TRUE(done);
  EXPECT_FALSE(route());
  EXPECT_TRUE(field->hasFocus());
}

// ---- sub-menus ------------------------------------------------------------------------------------

class SubMenus : public MenusFixture {
 protected:
  // Alpha, More > (Inner, Second), Omega; `done` turns true once the menu closed.
  void open(QPointF point = {100, 100}) {
    // The callbacks log whether the menu was still there when they ran. The text and order of the
    // log entries thus give the order of closing, dismissing and acting.
    auto inner = button("Inner", [this] { log.push_back(route() ? "activate(open)" : "activate(closed)"); }, true);
    inner->dismissCallback = [this] { log.push_back(route() ? "dismiss(open)" : "dismiss(closed)"); };
    ui::MenuEntries sub{inner, button("Second", [] {})};
    more = std::make_shared<ui::MenuEntrySubMenu>(QStringLiteral("More"), sub, QMargins(8, 0, 5, 0));
    // The sub-menu stands between two plain rows, so tests can leave it for a neighbour on either
    // side while staying in the parent's list.
    show_at({button("Alpha", [this] { log.push_back("alpha"); }), more, button("Omega", [] {})}, point, done);
    ASSERT_TRUE(route());
  }
  // Looks the row up on every call, so it stays right after a menu is closed and opened again. It
  // needs an open menu: route() is dereferenced without a check.
  ui::PopupSubMenuItem* item() { return qobject_cast<ui::PopupSubMenuItem*>(row(route()->body(), "More")); }
  // The order of the terms matters: item() may be called only once route() is known to be there. A
  // closed parent menu therefore counts as a closed sub-menu.
  bool is_open() { return route() && item() && item()->submenuOpen(); }
  // Hovers the sub-menu's row long enough to open it.
  void hover_open() {
    move_onto(item());
    // Exactly the hover delay; one millisecond less would leave the panel closed.
    advance(200);
    // A failed ASSERT returns from this helper only, so the calling test goes on after it.
    ASSERT_TRUE(is_open());
  }

  // open() itself does not reset it. The tests that open two menus in a row do not read it.
  bool done = false;
  // Filled by the entries' callbacks in the order they run.
  std::vector<std::string> log;
  std::shared_ptr<ui::MenuEntrySubMenu> more;
};

TEST_F(SubMenus, OpenAfter200MsOfHoverOrAtOnceOnAClick) {
  open();
  move_onto(item());
  // 150 of the 200 ms: the opening is pending, which is the state the move to another row has to
  // cancel.
  advance(150);
  EXPECT_FALSE(is_open());
  // Leaving before the time is up cancels the opening.
  move_onto(row(route()->body(), "Alpha"));
  // 250 ms have now passed since the first hover, so an opening that had not been cancelled would
  // show here.
  advance(100);
  EXPECT_FALSE(is_open());
  move_onto(item());
  // The second hover counts from zero. If the earlier 150 ms were still counted, the panel would
  // be open well before 199.
  advance(199);
  EXPECT_FALSE(is_open());
  advance(1);
  EXPECT_TRUE(is_open());
  EXPECT_TRUE(row(item()->panel()->body(), "Inner"));

  // A click opens at once.
  route()->pop();
  open();
  // The clock is not moved between the click and the check, so the hover delay cannot be what
  // opens the panel.
  click(item());
  EXPECT_TRUE(is_open());
}

TEST_F(SubMenus, Close400MsAfterThePointerMovedToAnotherRowUnlessItCameBack) {
  open();
  hover_open();
  auto* omega = row(route()->body(), "Omega");
  move_onto(omega);
  // 399 and then 1 pin the delay to exactly 400 ms.
  advance(399);
  EXPECT_TRUE(is_open());
  advance(1);
  EXPECT_FALSE(is_open());

  // Back on the sub-menu's row in time: it stays.
  hover_open();
  move_onto(omega);
  // Half of the delay, so the closing is pending when the pointer returns.
  advance(200);
  move_onto(item());
  // 600 ms after leaving the row: a closing that was only postponed from the first move would have
  // happened by now.
  advance(400);
  EXPECT_TRUE(is_open());

  // On the panel in time: it stays.
  move_onto(omega);
  advance(200);
  // The same timing as before, but ending on the panel. Without this rule a user who crosses a
  // neighbouring row on the way to the panel would lose it.
  move_onto(row(item()->panel()->body(), "Second"));
  advance(400);
  EXPECT_TRUE(is_open());

  // Outside the parent menu's list: it stays.
  move_to({700, 550});
  // Leaving the list altogether starts no closing, so even 1000 ms, more than twice the delay,
  // changes nothing.
  advance(1000);
  EXPECT_TRUE(is_open());
}

TEST_F(SubMenus, PressingAnotherRowClosesAtOnceAndStillActivatesIt) {
  open();
  hover_open();
  // One click does both: it closes the panel without waiting 400 ms and runs the row's action, so
  // it is not used up as a click outside would be.
  click(row(route()->body(), "Alpha"));
  EXPECT_FALSE(is_open());
  EXPECT_EQ(log, std::vector<std::string>{"alpha"});
  EXPECT_FALSE(done) << "the button does not dismiss the menu";
}

TEST_F(SubMenus, AChosenEntryClosesBothThenDismissesThenActs) {
  open();
  hover_open();
  click(row(item()->panel()->body(), "Inner"));
  EXPECT_TRUE(done);
  EXPECT_FALSE(route());
  // Both entries say "closed": the menu and its panel were gone before either callback ran, and
  // the dismiss callback came first.
  EXPECT_EQ(log, (std::vector<std::string>{"dismiss(closed)", "activate(closed)"}));
}

TEST_F(SubMenus, EscapeClosesTheSubMenuAndItsMenu) {
  open();
  hover_open();
  // Escape goes to the focused widget. This makes sure the key is pressed inside the panel, so
  // that one press has to close both levels.
  ASSERT_TRUE(item()->panel()->hasFocus() || item()->panel()->isAncestorOf(QApplication::focusWidget()));
  press_key(Qt::Key_Escape);
  EXPECT_TRUE(done);
  EXPECT_FALSE(route());
}

TEST_F(SubMenus, AnEmptyOrDisabledSubMenuNeverOpens) {
  struct Case {
    const char* label;
    ui::MenuEntries sub;
    bool enabled;
  };
  // Each case has a single reason to stay closed: the empty one is enabled, and the disabled one
  // has an entry to show.
  const Case cases[] = {{"empty", {}, true}, {"disabled", {button("Inner", [] {})}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto entry = std::make_shared<ui::MenuEntrySubMenu>(QStringLiteral("More"), c.sub);
    entry->enabled = std::make_shared<ui::Observable<bool>>(c.enabled);
    bool closed = false;
    show_at({button("Alpha", [] {}), entry}, {100, 100}, closed);
    auto* sub = qobject_cast<ui::PopupSubMenuItem*>(row(route()->body(), "More"));
    ASSERT_TRUE(sub);
    move_onto(sub);
    // More than twice the hover delay, so a late opening would be seen too. The click that follows
    // tries the other way in.
    advance(500);
    EXPECT_FALSE(sub->submenuOpen());
    click(sub);
    EXPECT_FALSE(sub->submenuOpen());
    // The empty case is left out because its flag is true, and greying goes with the flag.
    if (!c.enabled) {
      auto* label = sub->findChild<QLabel*>("menuEntryLabel");
      EXPECT_EQ(label->property("textColour").value<QColor>(), ui::MenuEntryBase::disabledStyle().color);
    }
    route()->pop();
    EXPECT_TRUE(closed);
  }
}

TEST_F(SubMenus, NearTheRightEdgeThePanelOpensOnTheLeft) {
  // The window is 800 wide, so a row starting at 700 leaves no room for a panel at its right.
  open({700, 100});
  hover_open();
  const QRect itemRect(at(item(), QPoint(0, 0)), item()->size());
  const QRect panel(item()->panel()->mapTo(window(), QPoint(0, 0)), item()->panel()->size());
  // QRect::right() is left + width - 1, so the + 1 gives the edge itself: the panel touches the
  // row with neither gap nor overlap.
  EXPECT_EQ(panel.right() + 1, itemRect.left());
  EXPECT_EQ(panel.top(), itemRect.top());
  route()->pop();
  // With room, on the right.
  open({100, 100});
  hover_open();
  EXPECT_EQ(item()->panel()->mapTo(window(), QPoint(0, 0)).x(), at(item(), QPoint(0, 0)).x() + item()->width());
}

// ---- entries --------------------------------------------------------------------------------------

TEST_F(MenusFixture, ASwitchShowsWhatTheStoreHoldsAfterAClick) {
  struct Case {
    const char* label;
    bool stores;
    bool shownAfter;
  };
  for (const Case& c : {Case{"stores", true, true}, Case{"refuses", false, false}}) {
    SCOPED_TRACE(c.label);
    auto stored = std::make_shared<bool>(false);
    // Counts the getter's runs: 1 after making the entry, 2 after the click.
    int reads = 0;
    auto entry = ui::MenuEntrySwitch::create(
        ui::SwitchType::scheckbox, QStringLiteral("Show cursor"),
        [stored, &reads]() -> QCoro::Task<bool> {
          ++reads;
          co_return *stored;
        },
        [stored, c](bool v) -> QCoro::Task<void> {
          // In the "refuses" case the new value is dropped. The switch must then show the old one
          // again, which works only if it reads the store after setting it.
          if (c.stores) *stored = v;
          co_return;
        });
    EXPECT_EQ(reads, 1) << "read once when made";
    bool closed = false;
    show_at({entry}, {100, 100}, closed);
    auto* r = row(route()->body(), "Show cursor");
    ASSERT_TRUE(r);
    click(r);
    // The setter and the second read are coroutines, so their results are awaited by running the
    // event loop.
    crv_test::drain_events(std::chrono::milliseconds(2));
    EXPECT_EQ(reads, 2) << "read again after the change";
    EXPECT_EQ(entry->currentValue()->value(), c.shownAfter);
    EXPECT_EQ(r->findChild<QWidget*>("menuCheckbox")->accessibleDescription(),
              c.shownAfter ? QStringLiteral("checked") : QStringLiteral("unchecked"));
    EXPECT_FALSE(closed) << "without dismissOnClicked the menu stays";
    route()->pop();
  }
}

TEST_F(MenusFixture, ASyncSwitchStoresThroughItsSetterAndDismissesWhenAsked) {
  auto value = std::make_shared<ui::Observable<bool>>(true);
  std::vector<bool> set;
  auto entry = std::make_shared<ui::MenuEntrySwitchSync>(ui::SwitchType::scheckbox, QStringLiteral("Lock after"),
                                                         value, [&set](bool v) -> QCoro::Task<void> {
                                                           // The setter only records and leaves `value` alone,
                                                           // so the change of the observable checked at the end
                                                           // is the entry's own doing.
                                                           set.push_back(v);
                                                           co_return;
                                                         });
  entry->dismissOnClicked = true;
  int dismissed = 0;
  entry->dismissCallback = [&] { ++dismissed; };
  bool closed = false;
  show_at({entry}, {100, 100}, closed);
  // Clicks the box itself, not the row around it. A single `false` in the list shows that the
  // click was not handled twice.
  click(row(route()->body(), "Lock after")->findChild<QWidget*>("menuCheckbox"));
  EXPECT_TRUE(closed);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(set, std::vector<bool>{false});
  EXPECT_FALSE(value->value());
}

TEST_F(MenusFixture, AnEntryWhoseFlagTurnsFalseGreysAndStopsAtOnce) {
  auto enabled = std::make_shared<ui::Observable<bool>>(true);
  int activated = 0;
  auto entry = button("Restart", [&] { ++activated; });
  entry->enabled = enabled;
  bool closed = false;
  show_at({entry, button("Other", [] {})}, {100, 100}, closed);
  auto* r = row(route()->body(), "Restart");
  click(r);
  EXPECT_EQ(activated, 1);
  // Changed while the menu is open, so the row has to follow the flag by itself.
  enabled->set(false);
  crv_test::drain_events(std::chrono::milliseconds(2));
  r = row(route()->body(), "Restart");
  ASSERT_TRUE(r) << "the same menu, not rebuilt";
  EXPECT_EQ(r->findChild<QLabel*>("menuEntryLabel")->property("textColour").value<QColor>(),
            ui::MenuEntryBase::disabledStyle().color);
  // The same click that raised the count to 1 before; it must leave both the count and the menu as
  // they were.
  click(r);
  EXPECT_EQ(activated, 1);
  EXPECT_FALSE(closed);
  // Without a flag an entry is enabled.
  EXPECT_EQ(row(route()->body(), "Other")->findChild<QLabel*>("menuEntryLabel")->property("textColour").value<QColor>(),
            ui::MenuEntryBase::enabledStyle(ctx()).color);
}

// ---- toolbar rows ---------------------------------------------------------------------------------

class ToolbarRows : public MenusFixture {
 protected:
  void SetUp() override {
    MenusFixture::SetUp();
    ffi_ = &started(QStringLiteral("scripted-menus"));
    // Gives the session one display of 1920 × 1080; the tests start only after this has been taken
    // in.
    inject(*ffi_, session_test::peer_info_event(
                      R"([{"x":0,"y":0,"width":1920,"height":1080,"cursor_embedded":0}])"));
    ASSERT_TRUE(info_received(*ffi_));
    // A known position away from the menu at (100, 100), so the tracking test cannot pass on the
    // starting value.
    ffi_->inputModel().lastPointerPos = QPointF(300, 200);
  }
  // Counts since the last clearing of the recorded calls, so clear them just before the step to be
  // measured.
  std::size_t mouse_sends() { return calls_of("wire_session_send_mouse").size(); }
  // Shows `rows` as a menu; `closed` turns true once it closed.
  void show_rows(std::vector<ui::PopupMenuEntry*> rows) {
    // Captures nothing for the same reason as above: the coroutine is still suspended when this
    // closure is gone.
    [[maybe_unused]] auto running = [](ui::WindowContext& c, std::vector<ui::PopupMenuEntry*> rows,
                                       bool* closed) -> QCoro::Task<void> {
      co_await ui::showMenu(c, std::move(rows), ui::RelativeRect::fromPoint({100, 100}, QSizeF(800, 600)));
      *closed = true;
    }(ctx(), std::move(rows), &closed);
    crv_test::drain_events(std::chrono::milliseconds(2));
  }
  ui::FFI* ffi_ = nullptr;
  bool closed = false;
};

TEST_F(ToolbarRows, CheckAndRadioRowsCloseDismissAndActAsTheySay) {
  std::vector<std::string> log;
  // Neither a value nor a callback: such a row is disabled.
  auto* ckbOff = new ui::CkbMenuButton(*ffi_, std::nullopt, {}, new QLabel("No action"));
  auto* ckb = new ui::CkbMenuButton(*ffi_, false, [&](bool v) { log.push_back(v ? "ckb true" : "ckb false"); },
                                    new QLabel("Show cursor"));
  // The row's value is 2 and the group's is 1, so it is not the selected one. The final `false`
  // keeps the menu open after a choice.
  auto* keep = new ui::RdoMenuButton<int>(*ffi_, 2, 1, [&](int v) { log.push_back("kept " + std::to_string(v)); },
                                          new QLabel("Keep open"), false);
  show_rows({ckbOff, ckb, keep});
  EXPECT_FALSE(ckbOff->isEnabled());
  // Cleared after the menu is up, so that the counts below come from the clicks alone.
  corvalis_core::test::clear_recorded_calls();
  click(ckbOff);
  click(keep);
  EXPECT_FALSE(closed);
  EXPECT_EQ(log, std::vector<std::string>{"kept 2"});
  // The dismiss callback would have moved the peer's pointer; a choice that
  // does send comes next, so its absence before is real.
  click(ckb);
  EXPECT_TRUE(closed);
  EXPECT_EQ(log, (std::vector<std::string>{"kept 2", "ckb true"}));
  // Waits for the first send, then the exact count rules out a second one from the row that stays
  // open.
  ASSERT_TRUE(crv_test::run_until([&] { return mouse_sends() > 0; }));
  EXPECT_EQ(mouse_sends(), 1u) << "only the check row dismissed";
}

TEST_F(ToolbarRows, RadioRowsThatCloseDismissFirstAndReportTheirValue) {
  std::vector<QString> chosen;
  // Selected because its own value equals the group's; the row below compares "legacy" with "map"
  // and is not.
  auto* on = new ui::RdoMenuButton<QString>(*ffi_, "map", "map", [&](QString v) { chosen.push_back(v); },
                                            new QLabel("Map"), true);
  auto* off = new ui::RdoMenuButton<QString>(*ffi_, "legacy", "map", [&](QString v) { chosen.push_back(v); },
                                             new QLabel("Legacy"), true);
  EXPECT_TRUE(on->selected());
  EXPECT_FALSE(off->selected());
  show_rows({on, off});
  corvalis_core::test::clear_recorded_calls();
  click(off);
  EXPECT_TRUE(closed);
  // The callback gets the clicked row's value, not the group's current one.
  EXPECT_EQ(chosen, std::vector<QString>{"legacy"});
  EXPECT_TRUE(crv_test::run_until([&] { return mouse_sends() == 1; }));
}

TEST_F(ToolbarRows, ThePointerOverARowIsTheSessionsLastPosition) {
  auto* r = new ui::CkbMenuButton(*ffi_, true, [](bool) {}, new QLabel("Tracked"));
  ui::buildPointerTrackWidget(r, *ffi_);
  show_rows({r});
  move_to(at(r, QPoint(10, 5)));
  EXPECT_EQ(ffi_->inputModel().lastPointerPos, QPointF(at(r, QPoint(10, 5))));
}

TEST_F(ToolbarRows, ASubmenuButtonBuildsItsRowsAfreshOnEachSetState) {
  int builds = 0;
  ui::IconSubmenuButton::Params params;
  params.tooltip = QStringLiteral("Display");
  // Runs once per build and puts the build's number in the label, so the rows on screen tell which
  // run made them.
  params.menuChildrenGetter = [&](ui::IconSubmenuButton& state) {
    ++builds;
    std::vector<ui::PopupMenuEntry*> rows;
    auto* again = new ui::PopupMenuItem(new QLabel(QStringLiteral("Build %1").arg(builds)), [&state] { state.setState(); });
    rows.push_back(again);
    return rows;
  };
  auto* button = new ui::IconSubmenuButton(ctx(), *ffi_, params, ui::appShell(ctx())->page());
  button->move(40, 10);
  button->show();
  click(button);
  ASSERT_TRUE(button->menu());
  EXPECT_EQ(builds, 1);
  // Below the button, with the toolbar's menu style.
  EXPECT_EQ(button->menu()->body()->mapTo(window(), QPoint(0, 0)), at(button, QPoint(0, button->height())));
  ASSERT_TRUE(row(button->menu()->body(), "Build 1"));
  // The row's setState gives fresh rows (and then the menu goes as any row's does).
  button->setState();
  EXPECT_EQ(builds, 2);
  EXPECT_TRUE(row(button->menu()->body(), "Build 2"));
  EXPECT_FALSE(row(button->menu()->body(), "Build 1"));
  // Deleted here because its getter holds a reference to the local `builds`; left to its parent,
  // the button would outlive that.
  delete button;
}

TEST_F(ToolbarRows, CtrlAltDelReachesThePeerOfItsSessionAndDismisses) {
  int dismissed = 0;
  auto entry = ui::RemoteMenuEntry::insertCtrlAltDel(ctx(), ffi_->sessionId(), [&] { ++dismissed; });
  EXPECT_TRUE(entry->dismissOnClicked);
  EXPECT_EQ(entry->padding, QMargins(8, 0, 5, 0));
  bool done = false;
  show_at({entry}, {100, 100}, done);
  click(row(route()->body(), "Insert Ctrl + Alt + Del"));
  EXPECT_TRUE(done);
  EXPECT_EQ(dismissed, 1);
  // Asked by session id, and the list must hold this one key and nothing else.
  EXPECT_TRUE(crv_test::run_until(
      [&] { return corvalis_core::test::session_system_keys(session_test::sid(*ffi_)) == std::vector<std::string>{"ctrl_alt_del"}; }));
}

TEST_F(MenusFixture, AnIconButtonTintsWhileHoveredAndRunsItsAction) {
  int pressed = 0;
  ui::IconMenuButton::Params params;
  params.assetName = QStringLiteral("assets/chat.svg");
  params.tooltip = QStringLiteral("Chat");
  params.color = QColor(ui::ToolbarTheme::inactiveColor);
  params.hoverColor = QColor(ui::ToolbarTheme::hoverInactiveColor);
  params.onPressed = [&] { ++pressed; };
  params.hMargin = 3;
  auto* button = new ui::IconMenuButton(ctx(), params, ui::appShell(ctx())->page());
  button->move(200, 200);
  button->show();
  // 38 × 44: the horizontal margin comes from the parameters, the vertical 6 is the button's own
  // default.
  EXPECT_EQ(button->size(), QSize(32 + 2 * 3, 32 + 2 * 6));
  EXPECT_EQ(button->box(), QRect(3, 6, 32, 32));
  EXPECT_EQ(button->toolTip(), "Chat");
  EXPECT_EQ(button->boxColor(), QColor(0xFF424242));
  move_onto(button);
  EXPECT_TRUE(button->hovered());
  EXPECT_EQ(button->boxColor(), QColor(0xFF303030));
  click(button);
  EXPECT_EQ(pressed, 1);
  // Off the button, which has to drop the tint's hover state.
  move_to({700, 500});
  EXPECT_FALSE(button->hovered());
  delete button;
}

// ---- edge thickness -------------------------------------------------------------------------------

TEST(EdgeThickness, ShowsAndAnnouncesTheValueAtItsLimitsAndBetween) {
  struct Case {
    double value;
    int announced;
    const char* text;
  };
  // The number announced is cut off and the text is rounded: 87.6 gives 87 but "88px", while 75.4
  // gives 75 in both. 20 and 150 are the ends of the range.
  for (const Case& c : {Case{20, 20, "20px"}, Case{150, 150, "150px"}, Case{87.6, 87, "88px"}, Case{75.4, 75, "75px"}}) {
    SCOPED_TRACE(c.value);
    ui::EdgeThicknessControl slider(c.value, [](double) {});
    EXPECT_EQ(slider.announcedValue(), c.announced);
    EXPECT_EQ(slider.semanticValueText(), QString::fromLatin1(c.text));
    EXPECT_EQ(slider.thumbText(), QString::fromLatin1(c.text));
    // The thumb keeps its size whatever the length of the text in it.
    EXPECT_EQ(slider.thumbRect().size(), QSize(52, 24));
  }
}

TEST(EdgeThickness, KeysAndThePointerMoveItInWholePixelsWithinItsRange) {
  std::vector<double> changes;
  ui::EdgeThicknessControl slider(87.6, [&](double v) { changes.push_back(v); });
  // The thumb is 52 wide and the range has 130 steps, so each pixel of thickness gets 2 pixels of
  // travel, starting at x = 26, half a thumb in.
  slider.resize(52 + 130 * 2, 32);
  slider.show();
  QTest::keyClick(&slider, Qt::Key_Right);
  QTest::keyClick(&slider, Qt::Key_End);
  // Already at 150, so this key reports nothing: five inputs give four changes.
  QTest::keyClick(&slider, Qt::Key_Right);
  // 20 pixels past the start at 2 per step is 10 steps, so 20 + 10 = 30.
  QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(26 + 2 * 10, 16));
  // Left of the start of the travel; the value is held at 20 instead of going below.
  QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(0, 16));
  EXPECT_EQ(changes, (std::vector<double>{89, 150, 30, 20}));
  // Without a receiver it takes nothing.
  ui::EdgeThicknessControl fixed(40);
  EXPECT_FALSE(fixed.isEnabled());
}

}  // namespace
