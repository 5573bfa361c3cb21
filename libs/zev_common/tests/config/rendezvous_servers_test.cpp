/*
 * Checks how the rendezvous server address and the candidate list are chosen from overrides,
 * options, the stored server and the built-in host, and how measured latencies feed back into that
 * stored server. Tests put a Config2 in place and read the derived values, or report latencies and
 * watch the config and its file. File stamps show that a call which changes nothing also writes
 * nothing.
 */
#include "zev_common/config/rendezvous_servers.h"

#include "zev_common/config/options.h"
#include "config_test_support.h"

namespace zev_common::config::testing {
namespace {

using RendezvousServersTest = ConfigTest;

TEST_F(RendezvousServersTest, AddressAndCandidateList) {
  const std::string builtin = builtin_rendezvous_host();
  struct Case {
    std::string name;
    // Optional, because an override set to an empty text differs from no override at all.
    std::optional<std::string> override_value;  // OVERRIDE_SETTINGS custom-rendezvous-server
    std::optional<std::string> stored_option;
    std::string stored_server;
    int32_t serial;
    std::string servers_option;
    std::string address;
    std::vector<std::string> servers;
  };
  // Port 21116 is added when the text has none, but "rs.example:3000" and the IPv6 literal "::1"
  // stay as given. A stored server changes the address and not the candidate list. The servers
  // option counts from serial 4: it is split at commas, parts without a dot are dropped, and the
  // space in " b.example" is kept.
  const std::vector<Case> cases = {
      {"built-in", {}, {}, "", 0, "", builtin + ":21116", {builtin}},
      {"option with port",
       {},
       "rs.example:3000",
       "",
       0,
       "",
       "rs.example:3000",
       {"rs.example:3000"}},
      {"IPv6 literal", {}, "::1", "", 0, "", "::1", {"::1"}},
      {"overridden empty, stored server",
       "",
       {},
       "fast.example",
       0,
       "",
       "fast.example:21116",
       {builtin}},
      {"serial 3 ignores the list",
       "",
       {},
       "",
       3,
       "a.example,b.example",
       builtin + ":21116",
       {builtin}},
      {"serial 4 uses the list",
       "",
       {},
       "",
       4,
       "a.example, b.example,nodot,",
       "a.example:21116",
       {"a.example", " b.example"}},
      {"list without dots", "", {}, "", 4, "one,two", builtin + ":21116", {builtin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both resets are needed, or an override or option from the previous case would decide this
    // one.
    reset_settings_maps();
    reset_all();
    if (c.override_value) OVERRIDE_SETTINGS().insert("custom-rendezvous-server", *c.override_value);
    Config2 config;
    config.rendezvous_server = c.stored_server;
    config.serial = c.serial;
    if (c.stored_option) config.options["custom-rendezvous-server"] = *c.stored_option;
    if (!c.servers_option.empty()) config.options["rendezvous-servers"] = c.servers_option;
    set_config2(config);
    EXPECT_EQ(rendezvous_server_address(), c.address);
    EXPECT_EQ(get_rendezvous_servers(), c.servers);
  }
}

TEST_F(RendezvousServersTest, SerialNatTypeAndOnlineState) {
  // The serial has a floor of 3: 0 and -5 are raised to it, while 9 passes unchanged.
  for (auto [stored, expected] : {std::pair{0, 3}, {-5, 3}, {3, 3}, {9, 9}}) {
    Config2 c = get_config2();
    c.serial = stored;
    set_config2(c);
    EXPECT_EQ(get_serial(), expected);
  }
  set_nat_type(2);
  const auto stamp = stamp_of(config_file_path("2"));
  set_nat_type(2);
  EXPECT_EQ(stamp_of(config_file_path("2")), stamp);
  EXPECT_EQ(get_nat_type(), 2);

  // Zero means no latency is known yet. Of 20, -1 and 35 the state is 35, so it is not the fastest
  // value.
  EXPECT_EQ(rendezvous_online_state(), 0);
  update_server_latency("a", 20);
  update_server_latency("b", -1);
  update_server_latency("c", 35);
  EXPECT_EQ(rendezvous_online_state(), 35);
}

TEST_F(RendezvousServersTest, FastestAnsweringServerBecomesTheStoredOne) {
  const auto file = config_file_path("2");
  // Neither -1 nor 0 counts as an answer, so no server is chosen and no file appears.
  update_server_latency("a.example", -1);
  update_server_latency("b.example", 0);
  EXPECT_EQ(get_config2().rendezvous_server, "");
  EXPECT_FALSE(std::filesystem::exists(file));

  update_server_latency("b.example", 50);
  EXPECT_EQ(get_config2().rendezvous_server, "b.example");
  const auto stamp = stamp_of(file);
  // Repeating the winner's latency, or adding a slower server at 80 against 50, must not rewrite
  // the file.
  update_server_latency("b.example", 50);
  EXPECT_EQ(stamp_of(file), stamp);
  update_server_latency("c.example", 80);
  EXPECT_EQ(stamp_of(file), stamp);
  update_server_latency("c.example", 10);
  EXPECT_EQ(get_config2().rendezvous_server, "c.example");
  EXPECT_EQ(count_logged("Update rendezvous_server in config to c.example"), 1);

  // After clearing, 70 wins although c.example had 10, because the old measurements no longer
  // compete.
  clear_server_latencies();
  update_server_latency("a.example", 70);
  EXPECT_EQ(get_config2().rendezvous_server, "a.example");
}

}  // namespace
}  // namespace zev_common::config::testing
