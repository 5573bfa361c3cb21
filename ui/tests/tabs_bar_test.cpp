// The tab bar's own behaviour, in a window without a core: the drop-down of
// tabs scrolled out of sight, the wheel, the window's events and the popup
// that tab menus use.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidgetAction>

#include <memory>
#include <vector>

#include "base/theme.h"
#include "desktop/widgets/desktop_tab.h"
#include "desktop/widgets/tabbar_widget.h"
#include "engine/engine.h"
#include "ground/window_context.h"
#include "models/state_model.h"
#include "mouse_support.h"
#include "qt_test_support.h"
#include "widgets/unread_badge.h"

namespace {

using mouse_test::click;
using mouse_test::click_at;

class TabBar : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = std::make_unique<engine::Engine>(1, 1, engine::Engine::Entry{}); }
  void TearDown() override {
    if (engine_) engine_->window()->set_content(nullptr);
    controller_.reset();
    engine_.reset();
    crv_test::drain_events(std::chrono::milliseconds(10));
  }
  ui::WindowContext& ctx() { return ui::window_context(*engine_); }

  // A shown window whose frame holds `count` tabs "peer<i>", each with a
  // close callback that records its key; the first one selected.
  ui::DesktopTab& frame(ui::DesktopTabType type, int count, int width, ui::DesktopTab::Params params = {}) {
    controller_ = std::make_shared<ui::DesktopTabController>(ctx(), type);
    for (int i = 0; i < count; ++i) {
      const QString key = QStringLiteral("peer%1").arg(i);
      controller_->add(ui::TabInfo{.key = key,
                                   .label = key,
                                   .onClose = [this, key] { closed_ << key; },
                                   .page = new QLabel(key)});
    }
    controller_->jumpTo(0, false);
    auto* f = new ui::DesktopTab(ctx(), controller_, std::move(params));
    engine_->window()->set_content(f);
    engine_->window()->resize(width, 300);
    engine_->window()->show();
    // The selection's follow-up has placed the strip.
    crv_test::drain_events(std::chrono::milliseconds(150));
    return *f;
  }

  std::unique_ptr<engine::Engine> engine_;
  std::shared_ptr<ui::DesktopTabController> controller_;
  QStringList closed_;
};

struct DropDownCase {
  const char* label;
  ui::DesktopTabType type;
  int tabs;
  int width;
  bool shown;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const DropDownCase& c, std::ostream* os) { *os << c.label; }


class HiddenTabsDropDown : public TabBar, public ::testing::WithParamInterface<DropDownCase> {};

TEST_P(HiddenTabsDropDown, ShowsOnlyInSessionAndConnectionManagerStripsWithHiddenTabs) {
  const auto& c = GetParam();
  auto& f = frame(c.type, c.tabs, c.width);
  auto* panel = f.actionPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->dropDown() != nullptr, c.shown);
  if (c.shown) EXPECT_TRUE(panel->dropDown()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Strips, HiddenTabsDropDown,
    ::testing::Values(DropDownCase{"remote_many_narrow", ui::DesktopTabType::remoteScreen, 12, 500, true},
                      DropDownCase{"remote_few_wide", ui::DesktopTabType::remoteScreen, 3, 1400, false},
                      DropDownCase{"camera_many_narrow", ui::DesktopTabType::viewCamera, 12, 500, true},
                      DropDownCase{"cm_many_narrow", ui::DesktopTabType::cm, 12, 500, true},
                      DropDownCase{"terminal_many_narrow", ui::DesktopTabType::terminal, 12, 500, false},
                      DropDownCase{"main_many_narrow", ui::DesktopTabType::main, 12, 500, false},
                      DropDownCase{"install_many_narrow", ui::DesktopTabType::install, 12, 500, false},
                      // One tab wider than the strip is hidden, yet offers no list.
                      DropDownCase{"remote_one_tab", ui::DesktopTabType::remoteScreen, 1, 90, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Each tab takes its colours from the theme when it is built: a window whose theme changed kept
// the old theme's text, dark on the dark strip.
TEST_F(TabBar, AChangeOfThemeGivesTheTabsTheNewThemesTextColours) {
  auto& f = frame(ui::DesktopTabType::remoteScreen, 2, 800);
  // The shown one: the strip's old tabs go later, hidden.
  auto text_of = [&f](const char* tab) {
    for (auto* view : f.findChildren<QWidget*>(QString::fromLatin1(tab))) {
      if (!view->isVisible()) continue;
      if (auto* label = view->findChild<QLabel*>(QStringLiteral("tabLabel")))
        return label->palette().color(QPalette::WindowText);
    }
    return QColor();
  };
  for (const auto mode : {ui::ThemeMode::dark, ui::ThemeMode::light}) {
    const auto& theme = ui::MyTheme::theme(mode == ui::ThemeMode::dark).tabbar;
    ASSERT_TRUE(crv_test::await_task([](ui::WindowContext& ctx, ui::ThemeMode m) -> QCoro::Task<bool> {
      co_await ui::MyTheme::changeDarkMode(ctx, m);
      co_return true;
    }(ctx(), mode)));
    // The new tabs show on a later turn of the event loop.
    ASSERT_TRUE(crv_test::run_until([&] { return text_of("tab_peer1").isValid(); }, std::chrono::seconds(5)));
    EXPECT_EQ(text_of("tab_peer0"), theme.selectedTextColor) << ui::MyTheme::modeName(mode).toStdString();
    EXPECT_EQ(text_of("tab_peer1"), theme.unSelectedTextColor) << ui::MyTheme::modeName(mode).toStdString();
  }
}

TEST_F(TabBar, TheDropDownListsHiddenTabsInStripOrderAndSelectsOrClosesThem) {
  ui::DesktopTab::Params params;
  params.labelGetter = [](const QString& label) { return QStringLiteral("Alias of ") + label; };
  auto& f = frame(ui::DesktopTabType::remoteScreen, 12, 500, params);
  auto* drop = f.actionPanel()->dropDown();
  ASSERT_NE(drop, nullptr);
  const QStringList offered = drop->offeredKeys();
  ASSERT_FALSE(offered.isEmpty());
  // Hidden tabs are those less than three quarters in view: the right end.
  EXPECT_FALSE(offered.contains("peer0"));
  EXPECT_TRUE(offered.contains("peer11"));
  for (int i = 1; i < offered.size(); ++i) {
    EXPECT_LT(offered[i - 1].mid(4).toInt(), offered[i].mid(4).toInt()) << "strip order";
  }
  EXPECT_EQ(drop->itemText("peer11"), "12. Alias of peer11");
  EXPECT_EQ(drop->itemText("gone"), "0. Alias of gone");

  // A tap opens the menu; tapping an entry selects its tab.
  click(drop);
  ASSERT_TRUE(crv_test::run_until([&] { return drop->openMenu() && drop->openMenu()->isVisible(); }));
  QPointer<QMenu> menu = drop->openMenu();
  ASSERT_EQ(menu->actions().size(), offered.size());
  auto* item = static_cast<QWidgetAction*>(menu->actions().back())->defaultWidget();
  EXPECT_EQ(item->height(), 32);
  click_at(item, QPointF(20, 16));
  EXPECT_EQ(controller_->selectedKey(), QString("peer11"));
  EXPECT_TRUE(crv_test::run_until([&] { return !menu || !menu->isVisible(); }));
  EXPECT_TRUE(closed_.isEmpty());

  // Once the selected tab scrolled into view, another tap offers a close icon
  // at the end of each hovered entry; it runs the tab's close callback.
  ASSERT_TRUE(crv_test::run_until([&] { return f.actionPanel()->dropDown() != nullptr; }));
  crv_test::drain_events(std::chrono::milliseconds(150));
  drop = f.actionPanel()->dropDown();
  ASSERT_NE(drop, nullptr);
  click(drop);
  ASSERT_TRUE(crv_test::run_until([&] { return drop->openMenu() && drop->openMenu()->isVisible(); }));
  menu = drop->openMenu();
  auto* first = static_cast<QWidgetAction*>(menu->actions().front())->defaultWidget();
  const QString firstKey = menu->actions().front()->data().toString();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(first, &enter);
  click_at(first, QPointF(first->width() - 8 - 9, 16));
  EXPECT_EQ(closed_, QStringList{firstKey});
  EXPECT_EQ(controller_->selectedKey(), QString("peer11")) << "closing is not selecting";
}

TEST_F(TabBar, AClosedHiddenTabIsNotOfferedAndItsKeyGoesAtTheNextHiddenReport) {
  auto& f = frame(ui::DesktopTabType::remoteScreen, 12, 500);
  ASSERT_TRUE(f.invisibleTabKeys().contains("peer11"));
  controller_->closeBy(QString("peer11"));
  crv_test::drain_events(std::chrono::milliseconds(20));
  EXPECT_FALSE(f.actionPanel()->existingInvisibleTab().contains("peer11"));
  ASSERT_NE(f.actionPanel()->dropDown(), nullptr);
  EXPECT_FALSE(f.actionPanel()->dropDown()->offeredKeys().contains("peer11"));
  // Scrolling to the end makes the first tabs report a hidden share: the
  // closed tab's key goes with that report.
  f.stripScrollBar()->setValue(f.stripScrollBar()->maximum());
  EXPECT_TRUE(f.invisibleTabKeys().contains("peer0"));
  EXPECT_FALSE(f.invisibleTabKeys().contains("peer11"));
  EXPECT_FALSE(f.invisibleTabKeys().contains("peer10")) << "in view now";
}

TEST_F(TabBar, TheWheelScrollsTheStripOnceItRestsByTheLastDelta) {
  auto& f = frame(ui::DesktopTabType::remoteScreen, 12, 500);
  auto* bar = f.stripScrollBar();
  ASSERT_GT(bar->maximum(), 200);
  auto* area = f.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  QWidget* viewport = area->viewport();
  auto wheel = [&](int angle) {
    QWheelEvent event(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
  };
  // Two notches down in quick succession: only the last one counts, 2.5
  // times its 20 pixels.
  wheel(-120);
  wheel(-120);
  EXPECT_EQ(bar->value(), 0) << "the strip waits for the wheel to rest";
  ASSERT_TRUE(crv_test::run_until([&] { return bar->value() == 50; }));
  crv_test::drain_events(std::chrono::milliseconds(300));
  EXPECT_EQ(bar->value(), 50);
  // Up again, and never past the start.
  wheel(240);
  ASSERT_TRUE(crv_test::run_until([&] { return bar->value() == 0; }));
}

struct WindowStateCase {
  const char* label;
  Qt::WindowStates from;
  Qt::WindowStates to;
  bool maximized;
  bool minimized;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const WindowStateCase& c, std::ostream* os) { *os << c.label; }


class WindowStates : public TabBar, public ::testing::WithParamInterface<WindowStateCase> {};

TEST_P(WindowStates, FollowTheWindowIntoTheWindowState) {
  const auto& c = GetParam();
  frame(ui::DesktopTabType::remoteScreen, 2, 600);
  auto* window = engine_->window();
  auto& state = ui::stateGlobal(ctx());
  window->setWindowState(c.from);
  crv_test::drain_events(std::chrono::milliseconds(10));
  state.isMinimized = !c.minimized;
  window->setWindowState(c.to);
  crv_test::drain_events(std::chrono::milliseconds(10));
  EXPECT_EQ(state.isMaximized(), c.maximized);
  EXPECT_EQ(state.isMinimized, c.minimized);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WindowStates,
    ::testing::Values(WindowStateCase{"maximise", Qt::WindowNoState, Qt::WindowMaximized, true, false},
                      WindowStateCase{"unmaximise", Qt::WindowMaximized, Qt::WindowNoState, false, false},
                      WindowStateCase{"minimise_maximised", Qt::WindowMaximized, Qt::WindowMinimized, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TabBar, FocusAndBlurOfTheWindowAreTheWindowStatesFocus) {
  frame(ui::DesktopTabType::viewCamera, 1, 600);
  auto& state = ui::stateGlobal(ctx());
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(engine_->window(), &activate);
  EXPECT_TRUE(state.isFocused());
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(engine_->window(), &deactivate);
  EXPECT_FALSE(state.isFocused());
}

TEST_F(TabBar, TheRightMenuIsOneAtATimeAndAClickElsewhereClosesIt) {
  auto& f = frame(ui::DesktopTabType::remoteScreen, 2, 600);
  int built = 0;
  std::function<void()> closeGiven;
  auto builder = [&](std::function<void()> close) -> QWidget* {
    ++built;
    closeGiven = close;
    return new QLabel("menu");
  };
  auto close1 = ui::showRightMenu(ctx(), builder, f.mapToGlobal(QPoint(100, 10)));
  QPointer<QWidget> first = ui::currentRightMenu(ctx());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->pos(), f.mapToGlobal(QPoint(100, 10)));
  // A second one takes the first one's place.
  ui::showRightMenu(ctx(), builder, f.mapToGlobal(QPoint(120, 10)));
  EXPECT_TRUE(crv_test::run_until([&] { return !first; }));
  QPointer<QWidget> second = ui::currentRightMenu(ctx());
  ASSERT_TRUE(second);
  EXPECT_EQ(built, 2);
  // A click on the window closes it, and still reaches the window.
  auto* tab = f.tabViews()[1];
  click(tab);
  EXPECT_EQ(controller_->selectedKey(), QString("peer1"));
  EXPECT_TRUE(crv_test::run_until([&] { return !second; }));
  // The closer handed to the builder is the one returned.
  auto close3 = ui::showRightMenu(ctx(), builder, f.mapToGlobal(QPoint(100, 10)));
  QPointer<QWidget> third = ui::currentRightMenu(ctx());
  closeGiven();
  EXPECT_TRUE(crv_test::run_until([&] { return !third; }));
  close3();
}

TEST_F(TabBar, TheRightMenuClosesByItselfAfterItsTime) {
  auto& f = frame(ui::DesktopTabType::remoteScreen, 1, 600);
  ctx().state<ui::RightMenuSettings>().autoCloseMs = 40;
  ui::showRightMenu(ctx(), [](std::function<void()>) { return new QLabel("menu"); }, f.mapToGlobal(QPoint(10, 10)));
  QPointer<QWidget> popup = ui::currentRightMenu(ctx());
  ASSERT_TRUE(popup);
  EXPECT_TRUE(crv_test::run_until([&] { return !popup; }));
}

TEST(UnreadBadge, FollowsTheCountAndHidesBelowOne) {
  QWidget parent;
  auto count = std::make_shared<ui::Observable<int>>(0);
  auto* badge = new ui::UnreadMessageCountBadge(count);
  auto* layout = new QHBoxLayout(&parent);
  layout->addWidget(badge);
  parent.show();
  EXPECT_FALSE(badge->isVisible());
  count->set(3);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->size(), QSize(16, 16));
  count->set(0);
  EXPECT_FALSE(badge->isVisible());
  // The badge may go before the count.
  delete badge;
  count->set(5);
}


TEST(TabbarThemeLerp, BlendsEachColourAndKeepsItselfForAnotherKind) {
  const auto& light = ui::TabbarTheme::light;
  const auto& dark = ui::TabbarTheme::dark;
  EXPECT_EQ(light.lerp(nullptr, 0.5), light);
  EXPECT_EQ(light.lerp(&dark, 0.0), light);
  EXPECT_EQ(light.lerp(&dark, 1.0), dark);
  // Unselected text: 0x70 in light, 0xC0 in dark; halfway is 0x98.
  EXPECT_EQ(light.lerp(&dark, 0.5).unSelectedTextColor.red(), 0x98);
}

}  // namespace
