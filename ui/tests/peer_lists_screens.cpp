// The peer lists rendered offscreen: a favourites list as grid, tiles and rows, and a column of
// ID suggestions.
#include <QDir>
#include <QVBoxLayout>

#include "base/theme.h"
#include "models/model.h"
#include "models_test_support.h"
#include "widgets/autocomplete.h"
#include "widgets/peers_view.h"

using models_test::ModelsFixture;
using nlohmann::json;

namespace {

// Builds an offscreen page from a fixed set of peer records, lets the event loop settle and grabs
// the page into a PNG under SCREENS_DIR. No pixels are compared, so a layout change shows only in
// the pictures. The list test feeds the records through the favourites model and waits for the
// core's online answer, while the suggestion test turns each record into a tile directly and sets
// the online flag by hand.
void save(QWidget& widget, const char* name) {
  ASSERT_TRUE(QDir().mkpath(SCREENS_DIR));
  const QString path = QStringLiteral(SCREENS_DIR "/%1.png").arg(QLatin1String(name));
  EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// The records differ in what they lack: no alias, an overlong alias, an empty username, and a last
// one with only an ID and a platform.
json sample_peers() {
  return json::array({{{"id", "123456789"}, {"alias", "Office desk"}, {"username", "ann"}, {"hostname", "office-pc"}, {"platform", "Windows"}},
                      {{"id", "987654321"}, {"username", "bo"}, {"hostname", "studio-mac"}, {"platform", "Mac OS"}},
                      {{"id", "555000111"}, {"alias", "Lab server with a rather long name"}, {"username", "root"}, {"hostname", "lab-01"}, {"platform", "Linux"}},
                      {{"id", "424242424"}, {"username", ""}, {"hostname", "kiosk"}, {"platform", "Linux"}},
                      {{"id", "31337"}, {"platform", "Android"}}});
}

class PeerListsScreens : public ModelsFixture {};

TEST_F(PeerListsScreens, Layouts) {
  // Set before the list is loaded, since the load leads to the online query. The other three IDs
  // then come back online.
  corvalis_core::test::account_access_settings().offline_peers = {"987654321", "31337"};
  auto& model = ffi().favoritePeersModel();
  // The model takes the list as JSON text inside the JSON event, hence the dump.
  model.onLoad(json{{"peers", sample_peers().dump()}});
  QWidget page;
  ui::MyTheme::apply(page, ui::ThemeMode::light);
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(12, 12, 0, 12);
  auto* view = new ui::PeersView(ctx(), model, ui::PeerTabIndex::fav);
  column->addWidget(view);
  page.resize(720, 360);
  page.show();
  // The core's online answer has come once any card shows online.
  ASSERT_TRUE(crv_test::run_until([&] {
    const auto& shown = view->shownPeers();
    return std::any_of(shown.begin(), shown.end(), [](const ui::Peer& p) { return p.online; });
  }));
  const std::pair<ui::PeerUiType, const char*> layouts[] = {{ui::PeerUiType::grid, "peer_lists_grid"},
                                                            {ui::PeerUiType::tile, "peer_lists_tile"},
                                                            {ui::PeerUiType::list, "peer_lists_list"}};
  for (const auto& [type, name] : layouts) {
    // The layout is a global value that the one view follows, so the same page is grabbed three
    // times.
    ui::peerViewGlobals(ctx()).peerCardUiType.set(type);
    crv_test::drain_events(std::chrono::milliseconds(20));
    save(page, name);
  }
  ui::peerViewGlobals(ctx()).peerCardUiType.set(ui::PeerUiType::grid);
  corvalis_core::test::reset_account_access();
}

TEST_F(PeerListsScreens, Suggestions) {
  QWidget page;
  ui::MyTheme::apply(page, ui::ThemeMode::light);
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(0);
  for (const auto& record : sample_peers()) {
    auto peer = ui::Peer::fromJson(record);
    ASSERT_TRUE(peer);
    // One tile with a status and tags beside four without shows both forms in one picture.
    if (peer->id == "123456789") {
      peer->online = true;
      peer->tags = json{"work", "printers", "night"};
    }
    column->addWidget(new ui::AutocompletePeerTile(ctx(), *peer, [] {}));
  }
  // The stretch takes the spare height, so the tiles stay packed at the top.
  column->addStretch(1);
  page.resize(380, 300);
  page.show();
  crv_test::drain_events(std::chrono::milliseconds(20));
  save(page, "peer_lists_suggestions");
}

}  // namespace
