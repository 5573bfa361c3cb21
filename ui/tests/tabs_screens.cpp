// A remote-desktop window with three tabs, the middle one selected, in both
// themes; the first two sessions have reported their connection.
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QApplication>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include "app_shell.h"
#include "base/shared_state.h"
#include "desktop/session/connection_tab_page.h"
#include "desktop/widgets/desktop_tab.h"
#include "engine/engine.h"
#include "ground/window_context.h"
#include "mouse_support.h"
#include "qt_test_support.h"

namespace {

struct TabScreenCase {
  const char* name;
  ui::ThemeMode mode;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const TabScreenCase& c, std::ostream* os) { *os << c.name; }


class TabsScreens : public ::testing::TestWithParam<TabScreenCase> {};

TEST_P(TabsScreens, Renders) {
  {
    engine::Engine e(1, 1, engine::Engine::Entry{});
    auto& ctx = ui::window_context(e);
    ctx.currentWindowId = 1;
    ctx.currentWindowType = ui::WindowType::RemoteDesktop;
    ctx.currentDesktopType = ui::DesktopType::remote;
    auto tabs = ui::installSessionTabs(ctx, ui::WindowType::RemoteDesktop);
    for (const char* peer : {"123456789", "987654321", "555000111"}) {
      tabs->openFirstSession(nlohmann::json{{"type", 1}, {"id", peer}});
    }
    for (const char* peer : {"123456789", "987654321"}) {
      auto type = ui::ConnectionTypeState::find(ctx, QString::fromLatin1(peer));
      type->setSecure(true);
      type->setDirect(peer[0] == '1');
      type->setStreamType(QString());
    }
    ui::_runApp(ctx, QStringLiteral("Remote Desktop"), [&ctx] { return ui::makeDesktopRemoteScreen(ctx); },
                GetParam().mode);
    tabs->controller()->jumpTo(1, false);
    e.window()->resize(900, 360);
    e.window()->show();
    crv_test::drain_events(std::chrono::milliseconds(250));
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(GetParam().name));
    EXPECT_TRUE(e.window()->grab().save(path)) << path.toStdString();
    tabs->clear();
  }
  crv_test::drain_events(std::chrono::milliseconds(20));
}

INSTANTIATE_TEST_SUITE_P(Themes, TabsScreens,
                         ::testing::Values(TabScreenCase{"session_window_tabs_light", ui::ThemeMode::light},
                                           TabScreenCase{"session_window_tabs_dark", ui::ThemeMode::dark}),
                         [](const auto& info) { return std::string(info.param.name); });


// Enough tabs that the last ones are hidden, the drop-down of hidden tabs
// open over the window, and an unread chat count on one tab.
class HiddenTabsScreens : public ::testing::TestWithParam<TabScreenCase> {};

TEST_P(HiddenTabsScreens, Renders) {
  {
    engine::Engine e(1, 1, engine::Engine::Entry{});
    auto& ctx = ui::window_context(e);
    ctx.currentWindowId = 1;
    ctx.currentWindowType = ui::WindowType::RemoteDesktop;
    ctx.currentDesktopType = ui::DesktopType::remote;
    auto tabs = ui::installSessionTabs(ctx, ui::WindowType::RemoteDesktop);
    // Every add and jump scrolls the strip a moment later, in order: the
    // screen is taken once the jump back to the first tab has been followed.
    bool lastAddFollowed = false;
    bool jumpBackFollowed = false;
    QObject::connect(tabs->controller().get(), &ui::DesktopTabController::followUp, [&](int index) {
      if (index == 8) lastAddFollowed = true;
      if (index == 0 && lastAddFollowed) jumpBackFollowed = true;
    });
    QStringList peers;
    for (int i = 0; i < 9; ++i) peers << QStringLiteral("%1").arg(100200300 + i * 111111);
    for (const auto& peer : peers) tabs->openFirstSession(nlohmann::json{{"type", 1}, {"id", peer.toStdString()}});
    for (const auto& peer : peers) {
      auto type = ui::ConnectionTypeState::find(ctx, peer);
      type->setSecure(true);
      type->setDirect(true);
      type->setStreamType(QString());
    }
    ui::_runApp(ctx, QStringLiteral("Remote Desktop"), [&ctx] { return ui::makeDesktopRemoteScreen(ctx); },
                GetParam().mode);
    tabs->controller()->jumpTo(0, false);
    if (auto unread = ui::UnreadChatCountState::find(ctx, peers[1])) unread->set(3);
    e.window()->resize(900, 360);
    e.window()->show();
    ASSERT_TRUE(crv_test::run_until([&] { return jumpBackFollowed; }));
    crv_test::drain_events(std::chrono::milliseconds(50));
    // The hidden-tab list is what the strip shows: the first tab in view,
    // the last one out of it.
    const QStringList hidden = tabs->frame()->invisibleTabKeys();
    EXPECT_FALSE(hidden.contains(peers[0])) << hidden.join(",").toStdString();
    EXPECT_TRUE(hidden.contains(peers[8])) << hidden.join(",").toStdString();
    EXPECT_EQ(tabs->frame()->stripScrollBar()->value(), 0);
    // Starting pages do not take the selection's side effects from the
    // selected tab: the second tab keeps its unread count.
    auto* badge = tabs->frame()->tabViews().at(1)->findChild<QWidget*>(QStringLiteral("unreadMessageCount"));
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    auto* panel = tabs->frame()->actionPanel();
    ASSERT_NE(panel->dropDown(), nullptr);
    auto* drop = panel->dropDown();
    mouse_test::click(drop);
    crv_test::drain_events(std::chrono::milliseconds(100));
    ASSERT_TRUE(drop->openMenu());
    QMenu* menu = drop->openMenu();
    // The menu is a window of its own: drawn over the window where it opened.
    QPixmap shot = e.window()->grab();
    {
      QPainter p(&shot);
      const QPoint offset = menu->pos() - e.window()->mapToGlobal(QPoint(0, 0));
      p.drawPixmap(offset, menu->grab());
    }
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(GetParam().name));
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    menu->close();
    tabs->clear();
  }
  crv_test::drain_events(std::chrono::milliseconds(20));
}

INSTANTIATE_TEST_SUITE_P(Themes, HiddenTabsScreens,
                         ::testing::Values(TabScreenCase{"session_window_hidden_tabs_light", ui::ThemeMode::light},
                                           TabScreenCase{"session_window_hidden_tabs_dark", ui::ThemeMode::dark}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
