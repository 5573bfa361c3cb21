// The connection card of a connection-manager tab: its buttons by state and approve mode, the
// permission tiles, the header's lines and count, and Close on an ended connection.
#include <QLabel>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "cm_test_support.h"
#include "models/model.h"
#include "png_support.h"
#include "widgets/fit_label.h"
#include "widgets/small_widgets.h"

using app_test::calls_of;
using cm_test::client_record;
using cm_test::CmPageFixture;
using cm_test::run_task;
using nlohmann::json;

namespace {

using Card = CmPageFixture;

// One pending connection and the buttons expected on its card, in the order shown. The changes are
// laid over the record that client_record makes, so an empty object means a plain remote desktop
// request.
struct PendingRow {
  const char* name;
  const char* approveMode;
  bool canElevate;
  bool hideElevate;
  json changes;
  QStringList buttons;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const PendingRow& r, std::ostream* os) { *os << r.name; }

// Password-only approval leaves just Cancel, even where elevation is possible. "Accept and
// Elevate" needs approval by click, a core that can elevate, a build that does not hide the
// button, and a connection that is no file transfer; each of the later rows takes one of these
// away or grants them all.
TEST_F(Card, APendingCardOffersWhatTheApproveModeAndElevationAllow) {
  const PendingRow rows[] = {
      {"password only: nothing to accept by click", "password", true, false, json::object(), {"Cancel"}},
      {"click, no elevation", "click", false, false, json::object(), {"Accept", "Cancel"}},
      {"click, elevation offered", "click", true, false, json::object(), {"Accept and Elevate", "Accept", "Cancel"}},
      {"both ways, elevation offered", "", true, false, json::object(), {"Accept and Elevate", "Accept", "Cancel"}},
      {"the build hides elevation", "click", true, true, json::object(), {"Accept", "Cancel"}},
      {"a file transfer is not elevated", "click", true, false, {{"is_file_transfer", true}}, {"Accept", "Cancel"}},
  };
  open_page();
  // Held on for all rows, so that a missing elevation button is due to the row's own fields.
  server().setShowElevation(true);
  int32_t id = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_option("approve-mode", row.approveMode);
    // The model must take over the new approve mode before the client connects; otherwise the card
    // could be checked against the mode of the row before.
    ASSERT_TRUE(run_task(server().updatePasswordModel()));
    corvalis_core::test::set_incoming_can_elevate(row.canElevate);
    // Set in each row, not only where it is "Y", since the option outlives the row that set it.
    corvalis_core::test::set_buildin_option("hide-elevate-button-in-accept-window", row.hideElevate ? "Y" : "");
    // Cards of earlier rows stay on the page, so each row needs an id of its own: id 1 goes with
    // peer "100000001", id 2 with "100000002".
    connect_client(client_record(id, "10000000" + std::to_string(id), false, row.changes));
    EXPECT_EQ(buttons(id), row.buttons);
    ++id;
  }
}

TEST_F(Card, TheBuildOptionHidesOnlyThePendingElevationAndAnAuthorisedCardShowsItsRows) {
  corvalis_core::test::set_incoming_can_elevate(true);
  corvalis_core::test::set_buildin_option("hide-elevate-button-in-accept-window", "Y");
  open_page();
  server().setShowElevation(true);
  // The same option that removes "Accept and Elevate" from a pending card leaves "Elevate" on this
  // one, because the client is already authorised.
  connect_client(client_record(1, "111", true));
  EXPECT_EQ(buttons(1), (QStringList{"Elevate", "Disconnect"}));

  // Three flags at once put five buttons before the Elevate and Disconnect that the plain
  // authorised card has. The comparison is of whole lists, so the order counts too.
  connect_client(client_record(2, "222", true,
                               {{"from_switch", true}, {"in_voice_call", true}, {"incoming_voice_call", true}}));
  EXPECT_EQ(buttons(2), (QStringList{"Audio input", "Stop voice call", "Accept", "Dismiss", "Switch Sides", "Elevate",
                                     "Disconnect"}));
  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(2, false));
  // The end reaches the card through the event loop, so the buttons are polled. The card itself
  // stays until its Close is pressed.
  ASSERT_TRUE(crv_test::run_until([&] { return buttons(2) == QStringList{"Close"}; })) << buttons(2).join(",").toStdString();
  EXPECT_FALSE(board(2)) << "an ended connection has no board";
}

TEST_F(Card, AcceptLetsThePendingClientInAfterTheClickGuard) {
  open_page();
  connect_client(client_record(4, "444", false));
  press(4, "Accept");
  // The click passes a guard before it reaches the core, so the call is awaited and not expected
  // right after the press.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_cm_login_res").empty(); }));
  EXPECT_EQ(calls_of("wire_cm_login_res")[0].args, json::array({4, true}));
  // The call alone does not change the card; its buttons follow once the core reports the client
  // as authorised.
  ASSERT_TRUE(crv_test::run_until([&] { return buttons(4) == QStringList{"Disconnect"}; }));
  EXPECT_TRUE(server().clients()[0].authorized);
}

// A request cancelled on its card is refused for good: the card offers only Close, and an
// Accept that reaches the core afterwards (a late click, another window) lets nobody in.
TEST_F(Card, ACancelledRequestOffersOnlyCloseAndAnAcceptAfterwardsLetsNobodyIn) {
  open_page();
  connect_client(client_record(5, "555", false));
  press(5, "Cancel");
  ASSERT_TRUE(crv_test::run_until([&] { return buttons(5) == QStringList{"Close"}; })) << buttons(5).join(",").toStdString();
  // The core and the id are parameters and not captures: a coroutine keeps copies of its
  // parameters in its frame, while captures stay in the lambda object and are gone if that dies
  // first.
  auto accept = [](ui::CorvalisImpl* core, int32_t id) -> QCoro::Task<void> { co_await core->cmLoginRes(id, true); };
  ASSERT_TRUE(run_task(accept(*ui::bind(ctx()), 5)));
  // Waits for exactly one login reply, the late one made just above, so the checks below look at
  // the state after the core has received it.
  ASSERT_TRUE(crv_test::run_until([&] { return calls_of("wire_cm_login_res").size() == 1; }));
  // The core's own list is read, not the model's, so a client let in without the window noticing
  // would still fail the test. A record without an id reads as -1 and never matches 5.
  const auto listed = corvalis_core::test::incoming_connections();
  const auto cancelled = std::find_if(listed.begin(), listed.end(), [](const json& c) { return c.value("id", -1) == 5; });
  ASSERT_NE(cancelled, listed.end());
  EXPECT_FALSE(cancelled->value("authorized", false));
  EXPECT_EQ(buttons(5), QStringList{"Close"});
}

// Only the desktop and camera rows have a board. A desktop shows seven tiles, or six when no
// privacy-mode implementation exists; a camera shows two. File transfer, port forward and terminal
// connections show none.
TEST_F(Card, TheBoardShowsTheTilesOfTheConnectionsKind) {
  struct Row {
    const char* name;
    json changes;
    std::optional<std::string> privacyImpls;
    std::optional<QStringList> tiles;  // none: no board
  };
  const Row rows[] = {
      {"remote desktop", json::object(), std::nullopt,
       QStringList{"keyboard", "clipboard", "audio", "file", "restart", "recording", "privacy_mode"}},
      {"no privacy-mode implementation", json::object(), "[]",
       QStringList{"keyboard", "clipboard", "audio", "file", "restart", "recording"}},
      {"camera", {{"is_view_camera", true}}, std::nullopt, QStringList{"audio", "recording"}},
      {"file transfer", {{"is_file_transfer", true}}, std::nullopt, std::nullopt},
      {"port forward", {{"port_forward", "3389"}}, std::nullopt, std::nullopt},
      {"terminal", {{"is_terminal", true}}, std::nullopt, std::nullopt},
  };
  open_page();
  int32_t id = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A row without a list of its own gets one with a single implementation. Setting it in each
    // row keeps the "[]" of the second row from reaching the third.
    corvalis_core::test::set_privacy_mode_impls(
        row.privacyImpls.value_or(R"([["privacy_mode_impl_mag_tip","privacy_mode_impl_mag_tip"]])"));
    connect_client(client_record(id, "20000000" + std::to_string(id), true, row.changes));
    // Looked up without a wait: the board has to stand when connect_client returns, as the rows
    // with tiles show, so a null board in the other rows is not just an early look.
    auto* b = board(id);
    if (!row.tiles) {
      EXPECT_FALSE(b);
    } else {
      ASSERT_TRUE(b);
      QStringList names;
      for (auto* tile : b->tiles()) names << tile->name();
      EXPECT_EQ(names, *row.tiles);
    }
    ++id;
  }
}

TEST_F(Card, ATileTapSwitchesThePermissionAndShowsItAtOnce) {
  open_page();
  // The clipboard is off from the start, which gives the test one tile of each state to compare
  // before the tap.
  connect_client(client_record(6, "666", true, {{"clipboard", false}}));
  auto* keyboard = board(6)->tile("keyboard");
  ASSERT_TRUE(keyboard);
  EXPECT_EQ(keyboard->toolTip(), QStringLiteral("Enable keyboard/mouse: ON"));
  EXPECT_EQ(keyboard->fill(), QColor::fromRgba(ui::kCmAccent));
  EXPECT_EQ(board(6)->tile("clipboard")->toolTip(), QStringLiteral("Enable clipboard: OFF"));
  // Colours are written as ARGB: 0xFF is full opacity and the three 0x61 make the grey of a tile
  // that is off.
  EXPECT_EQ(board(6)->tile("clipboard")->fill(), QColor::fromRgba(0xFF616161));

  keyboard->tap();
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_cm_switch_permission").empty(); }));
  // The permission was on, so the tap sends its opposite, false. The model must hold the new value
  // by the time the call is seen.
  EXPECT_EQ(calls_of("wire_cm_switch_permission")[0].args, json::array({6, "keyboard", false}));
  EXPECT_FALSE(server().clients()[0].keyboard);
  // The board and tile are looked up again on each try, because the pointer taken before the tap
  // may belong to a board that has been replaced.
  ASSERT_TRUE(crv_test::run_until([&] { return board(6)->tile("keyboard")->toolTip().endsWith(": OFF"); }));
}

TEST_F(Card, WithoutPermissionChangesTheTilesAreDimmedAndTapsDoNothing) {
  corvalis_core::test::set_buildin_option("enable-perm-change-in-accept-window", "N");
  open_page();
  connect_client(client_record(7, "777", true, {{"audio", false}}));
  auto* keyboard = board(7)->tile("keyboard");
  ASSERT_TRUE(keyboard);
  EXPECT_FALSE(keyboard->enabled());
  // An enabled permission keeps its colour at an opacity of 0.6; the tolerance takes up the
  // rounding of the stored alpha.
  EXPECT_NEAR(keyboard->fill().alphaF(), 0.6, 0.01);
  EXPECT_EQ(board(7)->tile("audio")->fill(), QColor::fromRgba(0xFF616161)) << "off stays grey";
  keyboard->tap();
  // A later guarded click that does arrive.
  press(7, "Disconnect");
  // An absent call cannot be waited for, so a later click marks the moment: once Disconnect has
  // arrived, a call from the earlier tap would be in the list too.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_cm_close_connection").empty(); }));
  EXPECT_TRUE(calls_of("wire_cm_switch_permission").empty());
  EXPECT_TRUE(server().clients()[0].keyboard);
}

TEST_F(Card, TheHeaderNamesTheKindsAndCountsOnlyWhileConnected) {
  open_page();
  // One record carries two kinds, so the header must list both and not stop at the first that
  // matches.
  connect_client(client_record(8, "888", true, {{"is_file_transfer", true}, {"port_forward", "8080"}, {"name", "Ann"}}));
  connect_client(client_record(9, "999", false));
  const QStringList texts = header(8)->texts();
  EXPECT_TRUE(texts.contains("Transfer file")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("Port Forward: 8080")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("(888)"));
  EXPECT_TRUE(texts.contains("Ann"));
  EXPECT_TRUE(header(8)->sideButton()) << "an authorised file transfer opens its log";
  EXPECT_FALSE(header(9)->sideButton()) << "a pending request has none";

  // The fixture's clock is moved by hand: 3000 ms give "00:00:03" for the accepted client without
  // real waiting, while the pending one stays at 0 seconds.
  clock_->advance(std::chrono::milliseconds(3000));
  EXPECT_TRUE(header(8)->texts().contains("Connected 00:00:03")) << header(8)->texts().join("|").toStdString();
  EXPECT_TRUE(header(9)->texts().contains("Request access to your device..."));
  EXPECT_EQ(header(9)->connectedSeconds(), 0);

  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(8, false));
  // The model must know of the end before the clock moves on. Otherwise the next 2000 ms would
  // still count as connected time and the header would read 00:00:05 instead of 00:00:03.
  ASSERT_TRUE(crv_test::run_until([&] { return server().clients()[0].disconnected; }));
  clock_->advance(std::chrono::milliseconds(2000));
  EXPECT_TRUE(header(8)->texts().contains("Disconnected 00:00:03")) << header(8)->texts().join("|").toStdString();
}

// At the window's width of 300 every line under the name is drawn whole: it shrinks to fit
// rather than lose its end ("Request access to your device..." lost its dots).
TEST_F(Card, TheHeadersLinesFitTheNarrowWindow) {
  open_page(QSize(300, 490));
  connect_client(client_record(9, "987654321", false, {{"port_forward", "192.168.100.200:65535"}}));
  ASSERT_TRUE(crv_test::run_until([&] { return header(9) != nullptr; }));
  // Gives the layout time to settle, since both the label widths and the fitted text sizes depend
  // on it.
  crv_test::drain_events(std::chrono::milliseconds(30));
  int drawn = 0;
  for (auto* label : header(9)->findChildren<QLabel*>()) {
    // The name is left out because only the lines under it must fit whole, and empty or hidden
    // labels draw nothing that could be cut.
    if (label->objectName() == QStringLiteral("cmName") || label->text().isEmpty() || !label->isVisible()) continue;
    SCOPED_TRACE(label->text().toStdString());
    QFont shown = label->font();
    // A FitLabel draws at the size it has worked out and not at that of its font, so the text is
    // measured at the fitted size.
    if (auto* fit = qobject_cast<ui::FitLabel*>(label)) shown.setPixelSize(static_cast<int>(fit->fittedPointSize()));
    EXPECT_LE(QFontMetrics(shown).horizontalAdvance(label->text()), label->contentsRect().width());
    ++drawn;
  }
  // Keeps the loop from passing because it found nothing to measure.
  EXPECT_GE(drawn, 3) << "the peer's ID, the kind and the status";
}

TEST_F(Card, CloseOnAnEndedCardClosesTheWindowOnlyWhenNoConnectionIsLeft) {
  open_page();
  connect_client(client_record(1, "111", true));
  connect_client(client_record(2, "222", true));
  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(1, false));
  ASSERT_TRUE(crv_test::run_until([&] { return buttons(1) == QStringList{"Close"}; }));
  press(1, "Close");
  ASSERT_TRUE(crv_test::run_until([&] { return client_ids() == std::vector<int64_t>{2}; }));
  EXPECT_EQ(tab_keys(), std::vector<QString>{"2"});
  // Close asks the core how many clients are left before the window's fate is settled. Checked
  // before that call, the window would be open in either case.
  ASSERT_TRUE(crv_test::run_until([&] { return !calls_of("wire_cm_get_clients_length").empty(); }));
  // The next close does end the window; this one did not.
  EXPECT_FALSE(window_closed());

  ASSERT_TRUE(corvalis_core::test::remove_incoming_connection(2, false));
  ASSERT_TRUE(crv_test::run_until([&] { return buttons(2) == QStringList{"Close"}; }));
  // Client 2 was the last one, so the same button now ends the window as well.
  press(2, "Close");
  EXPECT_TRUE(crv_test::run_until([&] { return window_closed(); }));
}

// A loopback server of avatar pictures that counts the requests for each.
class AvatarServer {
 public:
  AvatarServer() {
    // The name in the path is the key of the count: "/pending.png" adds one to "pending".
    server_.Get(R"(/(\w+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Requests are handled on the server's threads while the test reads the counts on its own,
        // hence the lock. It is released before the picture is made.
        std::lock_guard lock(mutex_);
        ++counts_[req.matches[1].str()];
      }
      res.set_content(ui_test::solid_png(QSize(8, 8), QColor(0xff, 0, 0)).toStdString(), "image/png");
    });
    // Binding comes before the thread starts, so the free port the system chose is known to url()
    // as soon as the constructor returns. The constructor then waits until the server runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AvatarServer() {
    // Stopping makes listen_after_bind return, which lets the join finish; a thread destroyed
    // while still joinable would end the process.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name + ".png";
  }
  int count(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A name never asked for is entered with 0 by the subscript, which is why this method is not
    // const.
    return counts_[name];
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// Compares the centre pixel of the drawn widget with the red that AvatarServer paints. A missing
// avatar gives false, so the function can be polled while the card is being rebuilt.
bool shows_red(QWidget* avatar) {
  return avatar && avatar->grab().toImage().pixelColor(avatar->width() / 2, avatar->height() / 2) ==
                       QColor(0xff, 0, 0);
}

// Nothing is fetched for a connection nobody has accepted; once accepted, its avatar is.
TEST_F(Card, APendingPeersAvatarIsFetchedOnlyOnceAccepted) {
  AvatarServer pictures;
  // This test's server is on loopback, which a peer's avatar may reach only when allowed.
  ctx().state<ui::AvatarFetch>().localAddresses = true;
  open_page();
  connect_client(client_record(4, "444", false, {{"avatar", pictures.url("pending")}}));
  ASSERT_TRUE(crv_test::run_until([&] { return header(4) != nullptr; }));
  // A later, accepted connection's avatar arrives: by then the pending one's would have too.
  connect_client(client_record(5, "555", true, {{"avatar", pictures.url("accepted")}}));
  ASSERT_TRUE(crv_test::run_until([&] { return pictures.count("accepted") == 1; }));
  EXPECT_EQ(pictures.count("pending"), 0);

  press(4, "Accept");
  ASSERT_TRUE(crv_test::run_until([&] { return buttons(4) == QStringList{"Disconnect"}; }));
  ASSERT_TRUE(crv_test::run_until([&] {
    return header(4) && shows_red(header(4)->findChild<QWidget*>(QStringLiteral("cmAvatar")));
  }));
  // Still one request after the card has changed from pending to accepted and been drawn.
  EXPECT_EQ(pictures.count("pending"), 1);
}

// By default a peer's avatar on a loopback address is not fetched, accepted or not: its initial
// stands in once the refusal came.
TEST_F(Card, APeersAvatarOnALoopbackAddressIsNeverFetched) {
  AvatarServer pictures;
  open_page();
  connect_client(client_record(6, "666", true, {{"avatar", pictures.url("local")}}));
  // Waits for the avatar's first child to become visible, which is the initial that stands in
  // after the refusal. Only then does a count of 0 mean refused and not merely not yet asked.
  ASSERT_TRUE(crv_test::run_until([&] {
    auto* avatar = header(6) ? header(6)->findChild<QWidget*>(QStringLiteral("cmAvatar")) : nullptr;
    if (!avatar) return false;
    const auto shown = avatar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return !shown.isEmpty() && shown.front()->isVisible();
  }));
  EXPECT_EQ(pictures.count("local"), 0);
}

}  // namespace
