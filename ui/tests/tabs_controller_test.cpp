// The tab controller's selection rules and the tabbed frame drawn over it,
// in a window without a core.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>

#include <memory>
#include <string>
#include <vector>

#include "desktop/session/connection_tab_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "engine/engine.h"
#include "ground/window_context.h"
#include "models/state_model.h"
#include "mouse_support.h"
#include "qt_test_support.h"

namespace {

using mouse_test::click;

// Gives each test its own engine and window context, a controller over that context, and a log of
// the callbacks the controller makes.
class TabsFixture : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = std::make_unique<engine::Engine>(1, 1, engine::Engine::Entry{}); }
  // The controller was built over the engine's context, so it is released first. The short drain
  // then runs work still queued on the event loop, so that it does not spill into the next test.
  void TearDown() override {
    controller_.reset();
    engine_.reset();
    crv_test::drain_events(std::chrono::milliseconds(10));
  }
  ui::WindowContext& ctx() { return ui::window_context(*engine_); }

  // Tabs with the given keys, the one at `selected` selected, and a record
  // of the callbacks in the order they ran.
  ui::DesktopTabController& make(const std::vector<QString>& keys, int selected) {
    controller_ = std::make_shared<ui::DesktopTabController>(ctx(), ui::DesktopTabType::remoteScreen);
    for (const auto& key : keys) controller_->add(ui::TabInfo{.key = key, .label = key, .page = new QLabel(key)});
    // The callbacks are hooked up only after the adds and this first jump, so events_ starts empty
    // and holds only what the test itself causes.
    controller_->jumpTo(selected, false);
    controller_->onSelected = [this](const QString& key) { events_.push_back("selected " + key.toStdString()); };
    controller_->onRemoved = [this](int index, const QString& key) {
      events_.push_back("removed " + std::to_string(index) + " " + key.toStdString());
    };
    return *controller_;
  }

  std::unique_ptr<engine::Engine> engine_;
  std::shared_ptr<ui::DesktopTabController> controller_;
  // Entries read "selected KEY" or "removed INDEX KEY", where the index is the place the tab had
  // before it went.
  std::vector<std::string> events_;
};

struct RemoveCase {
  const char* label;
  std::vector<QString> tabs;
  int selected;
  // An index into tabs. It may lie outside the list, in which case nothing is removed and no
  // callback runs.
  int removed;
  int selectedAfter;
  std::vector<std::string> events;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.label; }


class RemoveSelection : public TabsFixture, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveSelection, MovesTheSelectionAndTellsSelectionBeforeRemoval) {
  const auto& c = GetParam();
  auto& controller = make(c.tabs, c.selected);
  controller.remove(c.removed);
  EXPECT_EQ(controller.state().selected, c.selectedAfter);
  EXPECT_EQ(events_, c.events);
  // The bracketed range check counts as 1 or 0: removing index 2 of three tabs leaves 3 - 1 = 2,
  // while index 2 of two tabs leaves 2 - 0 = 2.
  EXPECT_EQ(controller.length(), static_cast<int>(c.tabs.size()) - (c.removed >= 0 && c.removed < int(c.tabs.size())));
}

// The selection is an index, so it must shift when an earlier tab goes: with C selected at 2,
// removing A puts C at 1. Removing the selected B at 1 selects its left neighbour A at 0. The
// selected key is told even when it did not change, but not when the last remaining tab goes.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoveSelection,
    ::testing::Values(
        RemoveCase{"last_and_selected", {"A", "B", "C"}, 2, 2, 1, {"selected B", "removed 2 C"}},
        RemoveCase{"before_the_selected", {"A", "B", "C", "D"}, 2, 0, 1, {"selected C", "removed 0 A"}},
        RemoveCase{"the_selected_not_last", {"A", "B", "C", "D"}, 1, 1, 0, {"selected A", "removed 1 B"}},
        // A tab after the selected one leaves the selection where it was.
        RemoveCase{"after_the_selected_and_last", {"A", "B", "C"}, 1, 2, 1, {"selected B", "removed 2 C"}},
        RemoveCase{"after_the_selected_not_last", {"A", "B", "C", "D"}, 1, 2, 1, {"selected B", "removed 2 C"}},
        RemoveCase{"the_only_tab", {"A"}, 0, 0, 0, {"removed 0 A"}},
        RemoveCase{"out_of_range", {"A", "B"}, 0, 2, 0, {}},
        RemoveCase{"negative", {"A", "B"}, 1, -1, 1, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TabsFixture, AddSelectsWithoutTellingAndKeepsKeysUnique) {
  auto& controller = make({"A", "B", "C"}, 0);
  // A key already in the list adds nothing; the selection moves to the tab that has it, here from
  // 0 to 1.
  controller.add(ui::TabInfo{.key = "B", .label = "other", .page = new QLabel});
  EXPECT_EQ(controller.length(), 3);
  EXPECT_EQ(controller.state().selected, 1);
  EXPECT_EQ(controller.state().tabs[1].label, "B") << "the list is unchanged";
  controller.add(ui::TabInfo{.key = "D", .label = "D"});
  EXPECT_EQ(controller.state().selected, 3);
  EXPECT_TRUE(events_.empty()) << "add never tells the selection in an ordinary build";

  EXPECT_FALSE(controller.jumpTo(-1));
  // Only a negative index is refused. One past the end is stored as it is, so the selection can
  // point at no tab: 7 with four tabs.
  EXPECT_TRUE(controller.jumpTo(7));
  EXPECT_EQ(controller.state().selected, 7);
  EXPECT_TRUE(events_.empty()) << "past the end nothing is selected to tell";
  controller.closeBy();
  EXPECT_EQ(controller.length(), 4) << "no selected tab to close";

  controller.clear();
  EXPECT_EQ(controller.length(), 0);
  // Clearing empties the list but leaves the stale index; the next add sets it to the new tab's
  // place, 0.
  EXPECT_EQ(controller.state().selected, 7);
  EXPECT_TRUE(events_.empty());
  controller.add(ui::TabInfo{.key = "E", .label = "E"});
  EXPECT_EQ(controller.state().selected, 0);
}

TEST_F(TabsFixture, JumpsByKeyAndRemovedPagesGo) {
  auto& controller = make({"A", "B", "C"}, 0);
  // A QPointer turns null when its widget is destroyed, so the test can watch for the page's
  // deletion without holding a dangling pointer.
  QPointer<QWidget> pageB = controller.widget("B");
  EXPECT_TRUE(controller.jumpToByKey("C"));
  EXPECT_FALSE(controller.jumpToByKey("Z"));
  controller.closeBy(QString("B"));
  // The first entry comes from the jump to C; the failed jump to Z adds none. Closing B moves C
  // from 2 to 1, which tells C again before the removal.
  EXPECT_EQ(events_, (std::vector<std::string>{"selected C", "selected C", "removed 1 B"}));
  EXPECT_TRUE(crv_test::run_until([&] { return pageB.isNull(); }));
  controller.closeBy(QString("Z"));
  EXPECT_EQ(controller.length(), 2);
}

TEST_F(TabsFixture, TheFrameFollowsTheSelectionAndTheWindowState) {
  auto& controller = make({"A", "B", "C"}, 1);
  ui::DesktopTab frame(ctx(), controller_, {});
  frame.resize(800, 300);
  frame.show();
  // The page area follows each jump a little later, the last jump winning.
  controller.jumpTo(0);
  controller.jumpTo(2);
  EXPECT_TRUE(crv_test::run_until([&] { return frame.pageArea()->currentWidget() == controller.widget("C"); }));
  // Waits out any follow-up of the earlier jump to A, which would otherwise bring the wrong page
  // back after the check above had passed.
  crv_test::drain_events(std::chrono::milliseconds(150));
  EXPECT_EQ(frame.pageArea()->currentWidget(), controller.widget("C"));

  controller.jumpTo(1, false);
  crv_test::drain_events(std::chrono::milliseconds(10));
  auto views = frame.tabViews();
  ASSERT_EQ(views.size(), 3u);
  // The divider after the selected tab and the one before it are hidden.
  EXPECT_FALSE(views[0]->dividerShown());
  EXPECT_FALSE(views[1]->dividerShown());
  EXPECT_TRUE(views[2]->dividerShown());

  // Hovering shows the close button; clicking it without onClose removes the tab.
  EXPECT_FALSE(views[2]->closeButtonShown());
  // No real pointer moves in the test, so the hover is sent as an event.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(views[2], &enter);
  EXPECT_TRUE(views[2]->closeButtonShown());
  auto* close = views[2]->findChild<ui::ActionIcon*>("tabClose");
  ASSERT_NE(close, nullptr);
  click(close);
  EXPECT_EQ(controller.length(), 2);
  // Only the last entry is checked, because the selection is told before the removal.
  EXPECT_EQ(events_.back(), "removed 2 C");

  // Full screen takes the title bar away, leaving it brings it back.
  EXPECT_TRUE(frame.titleBar()->isVisible());
  ui::stateGlobal(ctx()).setFullscreen(true, false);
  EXPECT_FALSE(frame.titleBar()->isVisible());
  ui::stateGlobal(ctx()).setFullscreen(false, false);
  EXPECT_TRUE(frame.titleBar()->isVisible());
}

TEST_F(TabsFixture, TheMainWindowHidesItsLoneTab) {
  controller_ = std::make_shared<ui::DesktopTabController>(ctx(), ui::DesktopTabType::main);
  // The frame is built before any tab exists, so it has to pick up both adds as they happen.
  ui::DesktopTab frame(ctx(), controller_, {});
  controller_->add(ui::TabInfo{.key = "Home", .label = "Home", .closable = false});
  EXPECT_TRUE(frame.tabViews().empty());
  controller_->add(ui::TabInfo{.key = "Settings", .label = "Settings"});
  // The second tab brings the first one into the strip too.
  EXPECT_EQ(frame.tabViews().size(), 2u);
  // A tab that cannot close never shows a close button.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(frame.tabViews()[0], &enter);
  EXPECT_FALSE(frame.tabViews()[0]->closeButtonShown());
}

TEST(FingerprintTooltip, KeepsEveryCharacter) {
  const QString forty(40, QLatin1Char('a'));
  EXPECT_EQ(ui::fingerprintTooltipText(forty), forty);
  // The line breaks after the 40th character: 42 characters give a line of 40 and a line of 2,
  // while exactly 40 get no trailing break.
  EXPECT_EQ(ui::fingerprintTooltipText(forty + "bc"), forty + "\nbc");
  EXPECT_EQ(ui::fingerprintTooltipText(""), "");
}

}  // namespace
