// The peer tab page with its tabs, the address book, the device groups, the
// selection bar and the tag chips, light and dark, for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>

#include "app_shell.h"
#include "app_test_support.h"
#include "base/theme.h"
#include "desktop/widgets/desktop_tab.h"
#include "peer_pages_support.h"

namespace {

using ab_dialogs_test::book_peer;
using ab_dialogs_test::shared_book;
using namespace std::chrono_literals;

APP_TEST_TEMP_HOME();

// The bool parameter picks the theme, true for dark and false for light, so each test body runs
// once per theme. save() adds the theme to the file name, which keeps the two runs from
// overwriting each other's pictures.
class PeerPagesScreens : public peer_pages_test::PeerPagesFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // The base SetUp has to come first, since the lines after it use engine_. The shell is told the
  // mode only if the window has one, while the theme is applied to the window either way. The
  // fixed size gives both themes pictures of the same dimensions.
  void SetUp() override {
    PeerPagesFixture::SetUp();
    const auto mode = GetParam() ? ui::ThemeMode::dark : ui::ThemeMode::light;
    if (auto* shell = engine_->window()->findChild<ui::AppShell*>()) shell->setThemeMode(mode);
    ui::MyTheme::apply(*engine_->window(), mode);
    engine_->window()->resize(900, 560);
  }
  // Fills the shared account state; the tests call it before sign_in(), so the data is there when
  // the signed-in pages load. Two users share the display name "Robert" and differ only in name,
  // and the one device belongs to "bob", the user SignedIn later selects.
  void fill_account() {
    with_state([](auto& s) {
      account_test::Book personal;
      personal.guid = "personal-alice";
      personal.name = "My address book";
      personal.personal = true;
      personal.tags = {"work", "home", "servers", "a-very-long-tag-name-that-does-not-fit"};
      personal.tagColors = {{"work", 0xFF2196F3}, {"home", 0xFF4CAF50}, {"servers", 0xFFFF9800},
                            {"a-very-long-tag-name-that-does-not-fit", 0xFF9C27B0}};
      auto tagged = book_peer("123456789", "Front desk");
      tagged["tags"] = {"work"};
      personal.peers = {tagged, book_peer("987654321"), book_peer("555000111", "Printer")};
      s.books.push_back(personal);
      auto team = shared_book("g-team", "Support team", 1);
      team.tags = {"ops"};
      s.books.push_back(team);
      s.books.push_back(shared_book("g-lab", "Lab machines", 3));
      s.groups = {{{"name", "Office"}}, {{"name", "Lab"}}};
      s.users.push_back({.name = "bob", .password = "", .displayName = "Robert", .email = "", .status = 1,
                         .isAdmin = false, .emailCode = ""});
      s.users.push_back({.name = "rob", .password = "", .displayName = "Robert", .email = "", .status = 1,
                         .isAdmin = false, .emailCode = ""});
      s.devices = {{{"id", "400500600"}, {"info", {{"device_name", "lab-pc"}, {"username", "bob"}, {"os", "Linux"}}},
                    {"user", "bob"}, {"device_group_name", "Lab"}, {"status", 1}}};
    });
  }
  // Waits for pending events, then grabs the window and writes it as a PNG. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void save(const char* name) {
    crv_test::drain_events(300ms);
    ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
    QPixmap picture = engine_->window()->grab();
    QPainter painter(&picture);
    // Popups are top-level windows of their own, so grabbing the main window misses them. Each
    // visible one is painted in at its place: with the window's origin at global (100, 100), a
    // popup at (150, 140) is drawn at (50, 40). Parts beyond the window's edges are cut off.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || top->windowType() != Qt::Popup) continue;
      painter.drawPixmap(engine_->window()->mapFromGlobal(top->mapToGlobal(QPoint())), top->grab());
    }
    // The painter must let go of the pixmap before it is saved.
    painter.end();
    // For example, "peer_pages_recent" in the dark run becomes peer_pages_recent_dark.png.
    const QString file = QStringLiteral(SCREENS_DIR "/%1_%2.png").arg(QLatin1String(name),
                                                                       GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
  }
  void tab(int index) {
    await(page().handleTabSelection(index));
    ASSERT_TRUE(settled());
    crv_test::drain_events(50ms);
  }
};

TEST_P(PeerPagesScreens, SignedOut) {
  tab(0);
  save("peer_pages_recent");
  tab(3);
  save("peer_pages_ab_signed_out");
  tab(4);
  save("peer_pages_group_signed_out");
}

TEST_P(PeerPagesScreens, SignedIn) {
  fill_account();
  sign_in();
  tab(3);
  // The filter is set straight on the model, so notifyPeers() has to follow for the view to hear
  // of it.
  ab().current().selectedTags = {QStringLiteral("work")};
  ab().notifyPeers();
  save("peer_pages_ab");
  // Both errors are planted by hand, so the banners show without a failing request.
  ab().current().pullError = QStringLiteral("Failed to pull the address book: HTTP 500, boom");
  ab().current().pushError = QStringLiteral("Failed to push: HTTP 502");
  ab().notifyPeers();
  save("peer_pages_ab_banners");
  ab().clearPullErrors();
  // Cleared before the switch below, because current() then means another book.
  ab().current().pushError.clear();
  await(ab().setCurrentName(QStringLiteral("Support team")));
  ASSERT_TRUE(settled());
  save("peer_pages_ab_read_only");
  await(ab().setCurrentName(QStringLiteral("My address book")));
  ASSERT_TRUE(settled());
  page().searchBar()->expand();
  save("peer_pages_ab_search");
  page().searchBar()->closeSearch();
  auto* book = static_cast<ui::AddressBook*>(page().view(3));
  book->showTagsMenu(book->dropdown()->mapToGlobal(QPoint(150, 40)));
  save("peer_pages_ab_tags_menu");
  // Close the menu so that it isn't painted into the next picture.
  for (auto* route : ui::openPopupMenus(ctx())) route->pop();
  book->dropdown()->openList();
  save("peer_pages_ab_dropdown");
  book->dropdown()->popup()->close();
  ui::addIdToCurrentAb(ctx());
  save("peer_pages_ab_add_id");
  dialogs().dismissAll();
  ui::abAddTag(ctx());
  save("peer_pages_ab_add_tag");
  dialogs().dismissAll();
  tab(4);
  groups().select(QStringLiteral("bob"), false);
  save("peer_pages_group");
}

TEST_P(PeerPagesScreens, Menus) {
  page();
  tab(1);
  // The cast gives null if the tool is absent or of another type, and the assert then ends the
  // test before the click.
  auto* view = qobject_cast<ui::PeerViewDropdown*>(page().tool(QStringLiteral("viewDropdown")));
  ASSERT_TRUE(view);
  QTest::mouseClick(view, Qt::LeftButton);
  save("peer_pages_view_menu");
  for (auto* route : ui::openPopupMenus(ctx())) route->pop();
  QTest::mouseClick(page().tool(QStringLiteral("sortDropdown")), Qt::LeftButton);
  save("peer_pages_sort_menu");
  for (auto* route : ui::openPopupMenus(ctx())) route->pop();
  page().visibleContextMenu(page().switchBar()->mapToGlobal(QPoint(40, 20)));
  save("peer_pages_visibility_menu");
}

TEST_P(PeerPagesScreens, MultiSelection) {
  fill_account();
  sign_in();
  tab(3);
  show_cached(ab().current().peers);
  tabs().setMultiSelectionMode(true);
  tabs().select(ab().current().peers.front());
  crv_test::drain_events(20ms);
  save("peer_pages_selection");
  // Leaving the mode before changing tabs separates the two cases: the second picture enters it
  // again with nothing selected.
  tabs().setMultiSelectionMode(false);
  tab(0);
  show_cached({peer_pages_test::peer("100200300")});
  tabs().setMultiSelectionMode(true);
  crv_test::drain_events(20ms);
  save("peer_pages_selection_none");
}

TEST_P(PeerPagesScreens, Chips) {
  fill_account();
  sign_in();
  // In the shell's page, under the overlay where the menu shows.
  auto* shell = engine_->window()->findChild<ui::AppShell*>();
  // Falls back to the window itself when there is no shell or the shell has no page.
  QWidget* host = shell && shell->page() ? shell->page() : engine_->window();
  auto* row = new QWidget(host);
  row->setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(row);
  QStringList selected{QStringLiteral("work")};
  for (const char* name : {"Untagged", "work", "home", "servers", "a-very-long-tag-name-that-does-not-fit"}) {
    // The lambda holds its own copy of the list, so every chip sees "work" as the only selected
    // tag.
    layout->addWidget(new ui::AddressBookTag(ctx(), QString::fromLatin1(name), [selected] { return selected; }, {}, true));
  }
  layout->addStretch(1);
  // No layout manages the row inside its host, so it needs an explicit geometry, here as wide as
  // the window from SetUp.
  row->setGeometry(0, 0, 900, 60);
  row->show();
  save("peer_cards_chips");
  auto* home = row->findChild<ui::AddressBookTag*>(QStringLiteral("abTag_home"));
  ASSERT_TRUE(home);
  QTest::mousePress(home, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseRelease(home, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  save("peer_cards_chips_menu");
  for (auto* route : ui::openPopupMenus(ctx())) route->pop();
  // Runs the second menu entry directly. The unchecked cast relies on that entry being a button,
  // so reordering the menu affects this line.
  static_cast<ui::MenuEntryButton*>(home->menuEntries()[1].get())->onActivate();
  save("peer_cards_chips_color");
  dialogs().dismissAll();
  delete row;
}

// The generator names the runs after the theme, as in Themes/PeerPagesScreens.Chips/dark, instead
// of by index.
INSTANTIATE_TEST_SUITE_P(Themes, PeerPagesScreens, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
