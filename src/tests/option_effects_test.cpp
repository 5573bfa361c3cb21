// What option writes set in motion: the restart, audio and voice-call
// requests after an Options write or a configuration synchronisation, the
// proxy write, the privacy-mode switch before the store, and the cached
// option copy that follows every write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nat_settings.h"
#include "common/nat_test.h"
#include "handler_harness.h"
#include "service_test_support.h"
#include "rendezvous_mediator/restart_flags.h"
#include "server/audio_service.h"
#include "server/option_effects.h"
#include "ui_interface/ui_cached_options.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/options.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/tls/tls_choice.h"

namespace service::testing {
namespace {

namespace config = zev_common::config;
namespace data = ipc::data;
using ipc::Data;

// Tests drive the handler through a HandlerPeer and then look at what the write left behind: the
// restart count, log lines, the config store and the cached options. The counts run on within a
// test, so each test takes a reading first and compares differences.
class OptionEffectsTest : public HandlerTest {
 protected:
  // The base set-up comes first, so that the settings below are made on top of the state it
  // leaves.
  void SetUp() override {
    HandlerTest::SetUp();
    // A proxy write starts the NAT-type test and the IPv6 probe: nothing of
    // theirs goes far from here.
    common::nat_settings().ice_servers.clear();
    common::nat_settings().exchange_timeout_ms = 200;
    // The option "rendezvous-servers" counts from serial 4 on.
    auto record = config::get_config2();
    // The record is read, changed and stored whole, so its other fields keep their values.
    record.serial = 4;
    config::set_config2(record);
  }
  uint64_t restarts() { return rendezvous_mediator::MEDIATOR_RESTART_NOTIFY().count(); }
  // The stored options plus `changes`, written with an Options message.
  std::string write(HandlerPeer& peer, const std::map<std::string, std::string>& changes) {
    // The message carries the stored options as well, so that just the keys in `changes` can
    // differ from the store and a row's effects come from those alone. A key present in both takes
    // the value from `changes`.
    const auto stored = config::get_config2().options;
    ipc::TextMap options(stored.begin(), stored.end());
    for (const auto& [key, value] : changes) options[key] = value;
    return text_of(peer.ask(data::Options{options}));
  }
};

// The rows share one store and run in order, each on top of what the earlier ones wrote. The two
// "as it is" rows expect no effect because the row before them has already stored the same value;
// moved elsewhere, they would fail.
TEST_F(OptionEffectsTest, EachWatchedChangeRequestsItsEffect) {
  // Nothing in front of the stored list: no default or forced server.
  config::DEFAULT_SETTINGS().clear();
  config::PRIMARY_SERVER_OVERRIDE().set("");
  config::FALLBACK_SERVER_OVERRIDE().set("");
  config::set_option("rendezvous-servers", "a.example,b.example");
  // The row "same servers, new order" depends on this starting order: it counts as a change
  // because the list is a,b here and b,a afterwards.
  ASSERT_EQ(config::get_rendezvous_servers(), (std::vector<std::string>{"a.example", "b.example"}));
  struct Row {
    std::string name;
    std::map<std::string, std::string> changes;
    int restarts;
    int audio_restarts;
    bool tls_choices_forgotten = false;
  };
  // In the last row both stop-service and disable-udp ask for a server restart, yet one is
  // expected: requests are counted per write, not per changed key. The audio restart is counted
  // apart from it.
  const std::vector<Row> rows = {
      {"nothing watched", {{"theme", "dark"}}, 0, 0},
      {"api server only", {{"api-server", "https://api.example"}}, 1, 0},
      {"same servers, new order", {{"rendezvous-servers", "b.example,a.example"}}, 1, 0},
      {"insecure TLS fallback", {{"allow-insecure-tls-fallback", "Y"}}, 1, 0, true},
      {"insecure TLS fallback as it is", {{"allow-insecure-tls-fallback", "Y"}}, 0, 0},
      {"audio input", {{"audio-input", "Mic"}}, 0, 1},
      {"voice-call input", {{"voice-call-input", "Headset"}}, 0, 1},
      {"voice-call input as it is", {{"voice-call-input", "Headset"}}, 0, 0},
      {"several at once", {{"stop-service", "Y"}, {"disable-udp", "Y"}, {"audio-input", "Line"}}, 1, 1},
  };
  const std::string tls_host = "https://tls.example:8443/path";
  HandlerPeer peer(services_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Stored again for each row, since the row that forgets the choices would otherwise leave the
    // next one nothing to check.
    zev_common::store_tls_choice(tls_host, zev_common::TlsType::Platform, false);
    const auto restarts_before = restarts();
    const auto server_lines = log_count("server restart");
    const auto audio_lines = log_count("restart the audio service, freezing now...");
    // An empty Options is the answer to a write that succeeded. The counts below are read right
    // after it without waiting, so the effects have to be requested before the answer goes out.
    EXPECT_EQ(write(peer, row.changes), ipc::encode_data(data::Options{}));
    EXPECT_EQ(restarts() - restarts_before, static_cast<uint64_t>(row.restarts));
    EXPECT_EQ(log_count("server restart") - server_lines, static_cast<size_t>(row.restarts));
    EXPECT_EQ(log_count("restart the audio service, freezing now...") - audio_lines,
              static_cast<size_t>(row.audio_restarts));
    // What worked for a host with the old rule says nothing under the new one.
    EXPECT_EQ(zev_common::cached_tls_type(tls_host).has_value(), !row.tls_choices_forgotten);
  }
  // The last row keeps its TLS choice, so the entry for the test host is dropped here rather than
  // left for later tests.
  zev_common::reset_tls_cache();
  EXPECT_TRUE(rendezvous_mediator::MEDIATOR_RESTART_FLAGS().restart.load());
  EXPECT_TRUE(server::AUDIO_RESTART_REQUESTED().load());
  // Still the seventh row's value: the last row changed audio-input, which leaves the voice-call
  // input alone.
  EXPECT_EQ(server::get_voice_call_input(), "Headset");
  EXPECT_EQ(config::get_option("rendezvous-servers"), "b.example,a.example");
}

// The steps run in this order: the privacy-mode switch, the store, which writes one key and then
// fails, and the effects. The error text reaches the peer, and the restart still follows because
// the stored api-server did change.
TEST_F(OptionEffectsTest, FailedStoreIsAnsweredAndItsPartialEffectsStillApply) {
  std::vector<std::string> seen_privacy_keys;
  services_.neighbours.switch_privacy_mode_impl = [&](std::string key) {
    // Called before anything is stored.
    EXPECT_EQ(config::get_option("privacy-mode-impl-key"), "");
    seen_privacy_keys.push_back(key);
  };
  // Takes the place of the real store step. It writes api-server but not the privacy key, then
  // reports failure, so a restart seen below cannot depend on a successful status.
  services_.trusted_devices.options_changed =
      [](const ipc::TextMap& options) -> boost::asio::awaitable<zev_common::Status> {
    // Part of the write reached the store before it failed.
    config::set_option("api-server", options.at("api-server"));
    co_return zev_common::fail("Trusted-device grants remain out of sync");
  };
  HandlerPeer peer(services_);
  const auto before = restarts();
  EXPECT_EQ(write(peer, {{"api-server", "https://other.example"}, {"privacy-mode-impl-key", "privacy_mode_impl_virtual_display"}}),
            ipc::encode_data(data::SecurityConfigError{"Trusted-device grants remain out of sync"}));
  EXPECT_EQ(seen_privacy_keys, std::vector<std::string>{"privacy_mode_impl_virtual_display"});
  EXPECT_EQ(restarts() - before, 1u);
}

// The message is built by hand, because write() would send the stored reg_recovery along and the
// test would prove nothing. Here the peer leaves the key out, and the entry must survive all the
// same.
TEST_F(OptionEffectsTest, OptionWriteKeepsTheStoredRecoveryEntry) {
  config::set_option("reg_recovery", "Y");
  HandlerPeer peer(services_);
  EXPECT_EQ(text_of(peer.ask(data::Options{ipc::TextMap{{"theme", "light"}}})), ipc::encode_data(data::Options{}));
  EXPECT_EQ(config::get_option("reg_recovery"), "Y");
  EXPECT_EQ(config::get_option("theme"), "light");
}

TEST_F(OptionEffectsTest, CachedOptionsFollowEveryWrite) {
  EXPECT_EQ(ui_interface::ui_cached_option("api-server"), "");
  HandlerPeer peer(services_);
  EXPECT_EQ(write(peer, {{"api-server", "https://one.example"}}), ipc::encode_data(data::Options{}));
  EXPECT_EQ(ui_interface::ui_cached_option("api-server"), "https://one.example");

  // The second way to change options: a synchronisation replaces the value without an Options
  // message, and the cached copy has to follow that too.
  auto c2 = config::get_config2();
  c2.options["api-server"] = "https://two.example";
  EXPECT_EQ(text_of(peer.ask(data::SyncConfig{ipc::Boxed<ipc::SyncConfigPair>(
                ipc::SyncConfigPair{config::get_config(), c2})})),
            ipc::encode_data(data::SyncConfig{}));
  EXPECT_EQ(ui_interface::ui_cached_option_owned("api-server"), "https://two.example");

  EXPECT_EQ(ui_interface::ui_cached_option("no-such-key"), "");
}

// Unlike an option written with its old value, the same proxy sent twice requests two restarts:
// there is no comparison with what is stored.
TEST_F(OptionEffectsTest, ProxyWriteRequestsARestartEveryTime) {
  HandlerPeer peer(services_);
  const auto before = restarts();
  const data::Socks proxy{config::Socks5Server{"127.0.0.1:1080", "user", "secret"}};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(peer.send(proxy));
  // An empty Socks is a query. It follows both writes on the same connection, so its answer also
  // shows that the handler has got past them.
  EXPECT_EQ(text_of(peer.ask(data::Socks{})), ipc::encode_data(proxy));
  // Direct UDP is no longer allowed: the test runs again, and through a
  // proxy it settles on the symmetric type at once.
  EXPECT_TRUE(wait_until([] { return config::get_nat_type() == common::SYMMETRIC; }));
  EXPECT_EQ(restarts() - before, 2u);
  EXPECT_EQ(log_count("socks updated"), 2u);
  // The test thread has ended. An empty proxy address clears the setting;
  // with WebSocket forced, direct UDP stays off and no test starts again.
  EXPECT_TRUE(wait_until([] { return !common::NAT_TEST_ACTIVE().load(); }));
  config::set_option("allow-websocket", "Y");
  // The user name and password are sent along with the empty address, and the query must still
  // come back empty: they are not kept without an address.
  ASSERT_TRUE(peer.send(data::Socks{config::Socks5Server{"", "user", "secret"}}));
  EXPECT_EQ(text_of(peer.ask(data::Socks{})), ipc::encode_data(data::Socks{}));
  // The password went through in three writes, and the log must not hold it.
  EXPECT_EQ(log_text().find("secret"), std::string::npos);
}

TEST_F(OptionEffectsTest, SyncConfigStoresBothRecordsThenAppliesTheEffects) {
  std::vector<std::string> stored_ids;
  // Notes the id it is given and passes both records on to the real store, so the checks below see
  // an actual write.
  services_.trusted_devices.store_synced_config = [&](ipc::ConfigRecord c, ipc::Config2Record c2) {
    stored_ids.push_back(c.id);
    return handler::store_only::store_synced_config(std::move(c), std::move(c2));
  };
  HandlerPeer peer(services_);
  auto c = config::get_config();
  c.id = "987654321";
  auto c2 = config::get_config2();
  c2.options["disable-udp"] = "Y";
  c2.options["reg_recovery"] = "N";
  const auto before = restarts();
  EXPECT_EQ(text_of(peer.ask(data::SyncConfig{ipc::Boxed<ipc::SyncConfigPair>(ipc::SyncConfigPair{c, c2})})),
            ipc::encode_data(data::SyncConfig{}));
  EXPECT_EQ(stored_ids, std::vector<std::string>{"987654321"});
  EXPECT_EQ(config::get_id(), "987654321");
  EXPECT_EQ(config::get_option("disable-udp"), "Y");
  EXPECT_EQ(restarts() - before, 1u);

  // Now the store refuses the same two records, and its message must come back as a
  // SecurityConfigError.
  services_.trusted_devices.store_synced_config = [](ipc::ConfigRecord, ipc::Config2Record) -> zev_common::Status {
    return zev_common::fail("Invalid trusted-device grants field");
  };
  EXPECT_EQ(text_of(peer.ask(data::SyncConfig{ipc::Boxed<ipc::SyncConfigPair>(ipc::SyncConfigPair{c, c2})})),
            ipc::encode_data(data::SecurityConfigError{"Invalid trusted-device grants field"}));
  // The query leaves the machine's own recovery entry out.
  const auto answer = peer.ask(data::SyncConfig{});
  ASSERT_TRUE(answer && *answer);
  const auto* sync = std::get_if<data::SyncConfig>(&**answer);
  ASSERT_TRUE(sync && sync->value);
  // The synchronisation sent reg_recovery as "N". The other option from the same record is checked
  // next, to show that the answer lacks this key and not the options as a whole.
  EXPECT_EQ((*sync->value)->second.options.count("reg_recovery"), 0u);
  EXPECT_EQ((*sync->value)->second.options.at("disable-udp"), "Y");
}

// Two bytes make a group of four hex digits, with a space between groups and none at the end; an
// odd last byte stands as a group of two, as in "01ab ff".
TEST(OptionEffects, FingerprintGroupsFourDigits) {
  struct Row {
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{}, ""},
      {{0x01, 0xab, 0xff}, "01ab ff"},
      {{0x01, 0xab}, "01ab"},
      {{0x00, 0x01, 0x02, 0x03, 0x04}, "0001 0203 04"},
  };
  for (const auto& row : rows) EXPECT_EQ(server::public_key_fingerprint(row.bytes), row.text);
  const std::vector<uint8_t> key(32, 0xee);
  const auto text = server::public_key_fingerprint(key);
  // 32 bytes give 64 digits in 16 groups, with 15 spaces between them: 64 + 15 = 79.
  EXPECT_EQ(text.size(), 79u);
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 15);
}

// The audio state outlives a single test and there is no fixture here, so it is reset both before
// and after. Without force, "B" is ignored because "A" is already set; with force, even an empty
// text replaces it.
TEST(OptionEffects, VoiceCallInputWithoutForceKeepsADeviceAlreadySet) {
  server::reset_audio_state();
  server::set_voice_call_input("A", false);
  server::set_voice_call_input("B", false);
  EXPECT_EQ(server::get_voice_call_input(), "A");
  server::set_voice_call_input(std::string(), true);
  EXPECT_EQ(server::get_voice_call_input(), "") << "an empty text is a value";
  server::reset_audio_state();
}

}  // namespace
}  // namespace service::testing
