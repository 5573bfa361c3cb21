// The peer cards rendered offscreen: the five kinds in each layout, light and
// dark, and a card's open menu.
#include <QDir>
#include <QGridLayout>
#include <QVBoxLayout>

#include "base/theme.h"
#include "peer_cards_support.h"
#include "widgets/popup_menu.h"

namespace {

using ab_dialogs_test::shared_book;
using peer_cards_test::PeerCardsFixture;
using ui::PeerTabIndex;

APP_TEST_TEMP_HOME();

// ASSERT_TRUE leaves this helper and not the test that called it, so a folder that cannot be made
// fails the test but lets it run on. SCREENS_DIR has to be a string literal, as it is joined with
// the file pattern at compile time.
void save(QWidget& widget, const QString& name) {
  ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
  const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(name);
  EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Pairs one peer with each of five tabs, and the tab decides the kind of card. OpenMenu takes the
// first entry as its recent card and MultiSelectionAndHover caches the first three, so a new order
// changes those pictures too.
std::vector<std::pair<ui::Peer, PeerTabIndex>> sample() {
  auto peer = [](const char* id, const char* platform, const char* alias, const char* user,
                 const char* host) {
    ui::Peer p;
    p.id = id;
    p.platform = platform;
    p.alias = alias;
    p.username = user;
    p.hostname = host;
    return p;
  };
  ui::Peer recent = peer("123456789", "Windows", "Office desk", "ann", "office-pc");
  recent.online = true;
  ui::Peer fav = peer("987654321", "Mac OS", "", "bo", "studio-mac");
  ui::Peer lan = peer("418263950", "Linux", "", "lena", "lab-desk");
  lan.online = true;
  ui::Peer book =
      peer("555000111", "Android", "Tablet in the meeting room with a long name", "", "tab-7");
  book.password = "team-secret";
  book.note = "charging by the door";
  book.tags = nlohmann::json::array({"work", "meeting", "shared", "night"});
  book.online = true;
  ui::Peer group = peer("31337", "Windows", "", "kai", "kiosk");
  group.note = "front hall";
  return {{recent, PeerTabIndex::recent},
          {fav, PeerTabIndex::fav},
          {lan, PeerTabIndex::lan},
          {book, PeerTabIndex::ab},
          {group, PeerTabIndex::group}};
}

class PeerCardsScreens : public PeerCardsFixture {
 protected:
  // The Team book has to be in the server's state before it is picked by name. If settled() fails
  // here, GoogleTest skips the test body, so no picture is taken of a half-loaded book.
  void SetUp() override {
    PeerCardsFixture::SetUp();
    with_state([](auto& s) { s.books.push_back(shared_book("g-team", "Team", 2)); });
    sign_in();
    tabs().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
    await(ab().setCurrentName("Team"));
    ASSERT_TRUE(settled());
  }
};

TEST_F(PeerCardsScreens, KindsInEveryLayout) {
  const std::pair<ui::PeerUiType, const char*> layouts[] = {{ui::PeerUiType::grid, "grid"},
                                                            {ui::PeerUiType::tile, "tile"},
                                                            {ui::PeerUiType::list, "list"}};
  for (const auto mode : {ui::ThemeMode::light, ui::ThemeMode::dark}) {
    for (const auto& [type, name] : layouts) {
      // The type is set before the cards are built, since it picks the layout they are drawn in.
      // The page is new in each pass and takes its cards with it when the pass ends.
      ui::peerViewGlobals(ctx()).peerCardUiType.set(type);
      QWidget page;
      ui::MyTheme::apply(page, mode);
      page.setAutoFillBackground(true);
      auto* grid = new QGridLayout(&page);
      grid->setContentsMargins(12, 12, 12, 12);
      grid->setSpacing(12);
      int i = 0;
      for (const auto& [peer, tab] : sample()) {
        QWidget* card = ui::makePeerCard(peer, tab)->build(ctx());
        if (type == ui::PeerUiType::grid) {
          card->setFixedSize(220, 140);
          // Three cards to a row: the fourth, i = 3, starts row 1 at column 0 and the fifth sits
          // beside it at column 1.
          grid->addWidget(card, i / 3, i % 3);
        } else if (type == ui::PeerUiType::tile) {
          card->setFixedSize(220, 42);
          grid->addWidget(card, i / 3, i % 3);
        } else {
          card->setFixedHeight(45);
          grid->addWidget(card, i, 0);
        }
        ++i;
      }
      // Three cards of 220 with two gaps and two margins of 12 need 660 + 24 + 24 = 708, which
      // fits in 720.
      page.resize(type == ui::PeerUiType::list ? 600 : 720, page.sizeHint().height());
      page.show();
      crv_test::drain_events(std::chrono::milliseconds(20));
      save(page, QStringLiteral("peer_cards_%1_%2")
                     .arg(QLatin1String(name), mode == ui::ThemeMode::dark ? "dark" : "light"));
    }
  }
}

TEST_F(PeerCardsScreens, MultiSelectionAndHover) {
  ui::peerViewGlobals(ctx()).peerCardUiType.set(ui::PeerUiType::tile);
  QWidget page;
  ui::MyTheme::apply(page, ui::ThemeMode::light);
  page.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(12, 12, 12, 12);
  std::vector<ui::PeerCardWidget*> cards;
  for (const auto& [peer, tab] : sample()) {
    auto* card = static_cast<ui::PeerCardWidget*>(
        ui::makePeerCard(peer, PeerTabIndex::recent)->build(ctx()));
    card->setFixedSize(220, 42);
    column->addWidget(card);
    cards.push_back(card);
  }
  // The model gets the first three peers as the tab's list, in card order, so the second lies
  // between the two selected below while Shift is held.
  tabs().setCurrentTabCachedPeers(
      {cards[0]->card().peer(), cards[1]->card().peer(), cards[2]->card().peer()});
  crv_test::drain_events(std::chrono::milliseconds(5));
  tabs().setMultiSelectionMode(true);
  tabs().select(cards[0]->card().peer());
  tabs().select(cards[2]->card().peer());
  tabs().setShiftDown(true);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // The second card gets its enter event directly, so the picture does not depend on where the
  // real pointer is.
  QApplication::sendEvent(cards[1], &enter);
  page.show();
  crv_test::drain_events(std::chrono::milliseconds(20));
  save(page, QStringLiteral("peer_cards_multi_selection"));
  // Both flags live in the tab model and not in the cards, so destroying the page would not clear
  // them.
  tabs().setShiftDown(false);
  tabs().setMultiSelectionMode(false);
}

TEST_F(PeerCardsScreens, OpenMenu) {
  auto* window = engine_->window();
  window->resize(760, 560);
  auto* card = static_cast<ui::PeerCardWidget*>(
      ui::makePeerCard(sample()[0].first, PeerTabIndex::recent)->build(ctx(), window));
  card->setGeometry(20, 20, 220, 140);
  card->show();
  const QPoint at = card->actionRect().center();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(card->mapToGlobal(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(card, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(card->mapToGlobal(at)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(card, &release);
  ASSERT_TRUE(crv_test::run_until([&] { return ui::currentPopupMenu(ctx()) != nullptr; }));
  crv_test::drain_events(std::chrono::milliseconds(100));
  save(*window, QStringLiteral("peer_cards_menu"));
  // The menu is closed and its pending events are handled before the card it was opened from is
  // deleted. The card stands in the fixture's window, so no local page takes it down.
  ui::currentPopupMenu(ctx())->pop();
  crv_test::drain_events(std::chrono::milliseconds(5));
  delete card;
}

}  // namespace
