// The window-global aggregate and the models its start-up calls, against the
// core library in this process.
#include <QJsonObject>

#include "models/ab_model.h"
#include "models/ffi_model.h"
#include "models/global_ffi.h"
#include "models/group_model.h"
#include "models/peer_tab_model.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "corvalis_core/test_interface.h"
#include "models_test_support.h"

using app_test::calls_of;
using app_test::position_of;
using models_test::ModelsFixture;
using models_test::Notices;
using models_test::run_task;
using nlohmann::json;

namespace {

// Checks start-up state and model behaviour in one process, with most tests driving the real core
// and a few needing only plain objects. The fixture opens a window, clears the account data left
// in the shared HOME, builds the window's aggregate and then empties the core's call record, so
// the calls seen belong to the test body. Server tests start the service through the model and
// follow recorded calls and injected events back into it. The record and tab tests need no
// fixture: they feed JSON or setter calls straight to the object.
APP_TEST_TEMP_HOME();

using GlobalFfi = ModelsFixture;

TEST_F(GlobalFfi, CreatedOnceWithAFreshSessionAndKept) {
  // The fixture's set-up has already run initGlobalFFI, so this fetches an existing aggregate, and
  // the second initialisation further down must leave this very pointer in place.
  auto first = ui::globalFFI(ctx());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->sessionId().isNull());
  EXPECT_TRUE(first->id().isEmpty());
  EXPECT_EQ(first->ffiModel().sessionId(), first->sessionId());
  ASSERT_TRUE(run_task(ui::initGlobalFFI(ctx())));
  EXPECT_EQ(ui::globalFFI(ctx()), first) << "the window's aggregate is never replaced";

  // A second engine in the same process has a window context of its own, so its aggregate must
  // share neither the session ID nor the user model with the first.
  engine::Engine other(1, 0, engine::Engine::Entry{});
  auto& other_ctx = ui::window_context(other);
  ASSERT_TRUE(run_task(ui::initGlobalFFI(other_ctx)));
  ASSERT_TRUE(ui::globalFFI(other_ctx));
  EXPECT_NE(ui::globalFFI(other_ctx)->sessionId(), first->sessionId());
  EXPECT_NE(&ui::globalFFI(other_ctx)->userModel(), &first->userModel());
}

using ServerModelTest = ModelsFixture;

TEST_F(ServerModelTest, StartServiceMarksTheModelStartsTheCoreServiceAndReloadsClients) {
  auto& server = ffi().serverModel();
  Notices notices(server);
  EXPECT_FALSE(server.serviceStarted());
  ASSERT_TRUE(run_task(server.startService()));
  EXPECT_TRUE(server.serviceStarted());
  EXPECT_GE(notices.count, 1);
  // The client list is requested some time after startService completes, so the test pumps events
  // until the call is recorded; position_of is negative until then.
  ASSERT_TRUE(crv_test::run_until([] { return position_of("wire_cm_get_clients_state") >= 0; }));
  EXPECT_EQ(calls_of("wire_main_start_service").size(), 1u);
  EXPECT_LT(position_of("wire_main_start_service"), position_of("wire_cm_get_clients_state"));
  // The core lists nobody: the list stays empty.
  crv_test::drain_events();
  // Checked after draining, since a reply that filled the list would arrive through the event
  // loop.
  EXPECT_TRUE(server.clients().empty());
}

TEST_F(ServerModelTest, StartServiceRoutesUnclaimedGlobalEventsToTheGlobalSession) {
  auto& server = ffi().serverModel();
  ASSERT_TRUE(run_task(server.startService()));
  // The unknown event goes first on purpose: if it stopped the routing, the show_elevation event
  // behind it would not reach the model.
  ASSERT_TRUE(corvalis_core::test::inject_global_event("main", R"({"name": "some_unknown_event"})"));
  ASSERT_TRUE(corvalis_core::test::inject_global_event("main", R"({"name": "show_elevation", "show": "true"})"));
  EXPECT_TRUE(crv_test::run_until([&] { return server.showElevation(); }))
      << "an event after an unhandled one still arrives";
  // The flag travels as text and "yes" does not count as "true", so this event switches it back
  // off.
  ASSERT_TRUE(corvalis_core::test::inject_global_event("main", R"({"name": "show_elevation", "show": "yes"})"));
  EXPECT_TRUE(crv_test::run_until([&] { return !server.showElevation(); }));
}

TEST(HideCm, IsAFlagOfTheServerModel) {
  engine::Engine e(0, 0, engine::Engine::Entry{});
  ui::FFI aggregate(ui::window_context(e));
  EXPECT_FALSE(aggregate.serverModel().hideCm());
  aggregate.serverModel().setHideCm(true);
  EXPECT_TRUE(aggregate.serverModel().hideCm());
}

struct ClientCase {
  const char* label;
  json changes;  // merged into a complete record; null values remove the key
  bool ok;
  // Compared only in rows that parse; rows with ok false carry a filler, as the test returns
  // before reading it.
  ui::ClientType type;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.label; }


class ClientRecord : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientRecord, ReadsTheCoresRecord) {
  json record = {{"id", 7},           {"authorized", true},    {"is_file_transfer", false}, {"is_view_camera", false},
                 {"is_terminal", false}, {"port_forward", ""}, {"name", "Ann"},             {"avatar", ""},
                 {"peer_id", "123"},   {"keyboard", true},      {"clipboard", true},         {"audio", true},
                 {"file", true},       {"restart", true},       {"recording", true},         {"block_input", false},
                 {"privacy_mode", false}, {"disconnected", false}, {"from_switch", false},   {"in_voice_call", false},
                 {"incoming_voice_call", false}};
  // A merge patch replaces the keys it names and drops those set to null: {"id", "7"} turns the
  // number 7 into text, {"recording", nullptr} removes that key, and the rest stays complete.
  record.merge_patch(GetParam().changes);
  auto client = ui::Client::fromJson(record);
  ASSERT_EQ(client.has_value(), GetParam().ok) << (client ? "" : client.error().toStdString());
  if (!client) return;
  EXPECT_EQ(client->type(), GetParam().type);
  EXPECT_EQ(client->id, 7);
  EXPECT_EQ(client->peerId, "123");
}

// The rows with two kinds set fix the precedence: file, camera, terminal, port forward, and remote
// when none applies. They also separate keys that may be absent, such as avatar, from required
// ones such as recording.
INSTANTIATE_TEST_SUITE_P(
    Records, ClientRecord,
    ::testing::Values(
        ClientCase{"complete", json::object(), true, ui::ClientType::remote},
        ClientCase{"optional keys absent", {{"is_terminal", nullptr}, {"avatar", nullptr}, {"privacy_mode", nullptr}},
                   true, ui::ClientType::remote},
        ClientCase{"no recording", {{"recording", nullptr}}, false, ui::ClientType::remote},
        ClientCase{"id as text", {{"id", "7"}}, false, ui::ClientType::remote},
        ClientCase{"name as number", {{"name", 5}}, false, ui::ClientType::remote},
        ClientCase{"file transfer wins", {{"is_file_transfer", true}, {"is_terminal", true}}, true,
                   ui::ClientType::file},
        ClientCase{"camera before terminal", {{"is_view_camera", true}, {"is_terminal", true}}, true,
                   ui::ClientType::camera},
        ClientCase{"terminal before port forward", {{"is_terminal", true}, {"port_forward", "22"}}, true,
                   ui::ClientType::terminal},
        ClientCase{"port forward", {{"port_forward", "3389"}}, true, ui::ClientType::portForward}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a test name, so "id as text"
      // becomes "id_as_text". Labels must still differ after this replacement.
      std::string name = info.param.label;
      for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ClientRecordForm, WritesTheKeysInTheirOrder) {
  ui::Client client;
  client.id = 3;
  auto written = client.toJson();
  std::vector<std::string> keys;
  // Walks the keys in the order the written object holds them, which is what the checks on the
  // first and last key rely on.
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys.size(), 21u);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys.back(), "incoming_voice_call");
  // Goes through text into a plain json object, which sorts its keys, so reading back cannot
  // depend on the written order.
  auto back = ui::Client::fromJson(json::parse(written.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 3);
}

TEST(PeerTabModelTest, ShiftStateIsKeptAndAnnouncedOnlyInMultiSelectionMode) {
  ui::PeerTabModel model;
  Notices notices(model);
  model.setShiftDown(true);
  EXPECT_TRUE(model.isShiftDown());
  EXPECT_EQ(notices.count, 0) << "outside multi-selection mode nobody hears of it";

  model.setMultiSelectionMode(true);
  // The baseline is taken after entering the mode, because that switch may send notices of its
  // own. Shift is already down from the silent call above, so setting it again changes nothing.
  const int before = notices.count;
  model.setShiftDown(true);
  EXPECT_EQ(notices.count, before) << "no change, no notice";
  model.setShiftDown(false);
  EXPECT_FALSE(model.isShiftDown());
  EXPECT_EQ(notices.count, before + 1);
  model.setShiftDown(true);
  EXPECT_EQ(notices.count, before + 2);

  model.setMultiSelectionMode(false);
  EXPECT_TRUE(model.isShiftDown()) << "leaving the mode keeps the key state";
  EXPECT_TRUE(model.selectedPeers().empty());
  EXPECT_TRUE(model.lastId().isEmpty());
}

}  // namespace
