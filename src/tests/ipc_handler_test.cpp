// The message handler over a real socket: its arms as rows of request and
// answer, the configuration writes with their logs, and the trusted-device
// side through a fake of the services it hands that work to.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/process_role.h"
#include "handler_harness.h"
#include "server/connection_state.h"
#include "service_test_support.h"
#include "zev_common/config/config.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/rendezvous_servers.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/lib/process_runner.h"
#include "zev_common/password_security/password_security.h"

namespace service::testing {
namespace {

namespace config = zev_common::config;
namespace data = ipc::data;
using ipc::Data;

// A query whose answer always comes: what follows a dropped message.
const Data kMarker = data::Config{"marker", std::nullopt};

// Silence cannot be seen on a socket without a time limit, so each request here is followed by a
// query that does get an answer. Whichever answer arrives first tells whether the request had one
// of its own.
class IpcHandlerTest : public HandlerTest {
 protected:
  // The answer to `request`, or "none" when the next answer is the marker's.
  std::string answer_to(HandlerPeer& peer, const Data& request) {
    // Both go out before anything is read. The connection answers in order, so the request's
    // answer, if there is one, stands ahead of the marker's. The marker reads an unknown config
    // name, which comes back with no value.
    if (!peer.send(request) || !peer.send(kMarker)) return "send failed";
    auto first = text_of(peer.next());
    // A request whose own answer had the marker's text would be taken for silence here, so no row
    // may ask for the config name "marker".
    if (first == ipc::encode_data(kMarker)) return "none";
    auto marker = text_of(peer.next());
    // Reading the marker's answer too leaves nothing behind for the next call. Any other text here
    // means that the request was answered twice.
    EXPECT_EQ(marker, ipc::encode_data(kMarker)) << "after " << ipc::encode_data(request);
    return first;
  }
};

TEST_F(IpcHandlerTest, ArmsAnswerAsTheirRowsSay) {
  // The click-time row sends 3 and expects 7, so an answer that merely echoed the request would
  // fail.
  server::CLICK_TIME() = 7;
  server::MOUSE_MOVE_TIME() = 9;
  // The entry is set in the configuration but erased from the expected copy: the options answer
  // has to leave it out and keep the rest.
  config::set_option("reg_recovery", "Y");
  auto options = config::get_options();
  options.erase("reg_recovery");
  std::string servers;
  // Joined with commas and none in front: two servers "a" and "b" give "a,b".
  for (const auto& server : config::get_rendezvous_servers()) servers += (servers.empty() ? "" : ",") + server;

  struct Row {
    std::string name;
    Data request;
    // No message at all is different from a message without a value: the unknown config read
    // expects the second, the unknown config write the first.
    std::optional<Data> answer;  // nullopt: none
  };
  // The expected answers are worked out here, before the peer exists, so they describe the state
  // before any request has been handled.
  const std::vector<Row> rows = {
      {"system info",
       data::SystemInfo{},
       data::SystemInfo{fmt::format("log_path: {}, config: {}, username: {}",
                                    config::log_folder_path().native(),
                                    config::config_file_path("").native(), common::console_user_name())}},
      {"click time", data::ClickTime{3}, data::ClickTime{7}},
      {"mouse move time", data::MouseMoveTime{}, data::MouseMoveTime{9}},
      {"online status", data::OnlineStatus{}, data::OnlineStatus{std::pair<int64_t, bool>{0, false}}},
      {"unknown config read", data::Config{"unknown", std::nullopt}, data::Config{"unknown", std::nullopt}},
      {"unknown config write", data::Config{"unknown", "x"}, std::nullopt},
      {"empty id write", data::Config{"id", ""}, std::nullopt},
      {"password set", data::Config{"permanent-password-set", std::nullopt},
       data::Config{"permanent-password-set", "N"}},
      {"no voice-call input", data::Config{"voice-call-input", std::nullopt},
       data::Config{"voice-call-input", std::nullopt}},
      // The test's own application name makes this a custom client.
      {"custom client tells", data::Config{"hide_cm", std::nullopt}, data::Config{"hide_cm", "false"}},
      {"fingerprint of an unconfirmed key", data::Config{"fingerprint", std::nullopt},
       data::Config{"fingerprint", std::nullopt}},
      {"servers", data::Config{"rendezvous_servers", std::nullopt}, data::Config{"rendezvous_servers", servers}},
      {"server and servers", data::Config{"rendezvous_server", std::nullopt},
       data::Config{"rendezvous_server", config::rendezvous_server_address() + "," + servers}},
      {"options without the recovery entry", data::Options{},
       data::Options{ipc::TextMap(options.begin(), options.end())}},
      {"nat type", data::NatType{5}, data::NatType{0}},
      {"unconfirmed key", data::ConfirmedKey{}, data::ConfirmedKey{}},
      {"key given", data::ConfirmedKey{std::pair<ipc::Bytes, ipc::Bytes>{}}, std::nullopt},
      {"no proxy", data::Socks{}, data::Socks{}},
      {"socks and websocket", data::SocksWs{},
       data::SocksWs{ipc::Boxed<ipc::SocksWsPair>(ipc::SocksWsPair{std::nullopt, ""})}},
      {"video connections", data::VideoConnCount{}, data::VideoConnCount{0}},
      {"video connections given", data::VideoConnCount{3}, std::nullopt},
      {"no active connections", data::HasNoActiveConns{}, data::HasNoActiveConns{true}},
      {"active connections given", data::HasNoActiveConns{false}, std::nullopt},
      {"no control-permission records", data::ControlPermissionsRemoteModify{true},
       data::ControlPermissionsRemoteModify{}},
      {"switch sides, no uuid", data::SwitchSidesUuid{"not-a-uuid", "k", ipc::SwitchSidesAction::Check, {}},
       data::SwitchSidesUuid{"not-a-uuid", "k", ipc::SwitchSidesAction::Check, false}},
      {"switch sides answered", data::SwitchSidesUuid{"x", "k", ipc::SwitchSidesAction::Check, true}, std::nullopt},
      {"nothing cached", data::HwCodecConfig{}, data::HwCodecConfig{}},
      {"token read", data::WaylandScreencastRestoreToken{{"tok", "get"}},
       data::WaylandScreencastRestoreToken{{"tok", ""}}},
      {"token other action", data::WaylandScreencastRestoreToken{{"tok", "set"}}, std::nullopt},
      {"trusted devices without their library", data::TrustedDeviceManagement{ipc::trusted_device::List{}},
       data::TrustedDeviceResponse{std::unexpected(std::string(handler::kTrustedDevicesUnavailable))}},
      {"login", data::Login{}, std::nullopt},
      {"chat", data::ChatMessage{"hi"}, std::nullopt},
      {"install option", data::InstallOption{}, std::nullopt},
      {"session count", data::ControllingSessionCount{0}, std::nullopt},
      {"deployed", data::Deployed{}, std::nullopt},
      {"rendezvous test", data::TestRendezvousServer{}, std::nullopt},
      {"security error", data::SecurityConfigError{"x"}, std::nullopt},
  };
  // One connection carries all the rows, so a dropped request must also leave it open for the next
  // one. State set by one row stays for those after it, which is why the session-count row sends
  // 0.
  HandlerPeer peer(services_);
  for (const auto& row : rows) {
    // Comparing the encoded texts checks which message came as well as the values in it, and lets
    // silence be written as the plain word "none".
    const std::string expected = row.answer ? ipc::encode_data(*row.answer) : "none";
    EXPECT_EQ(answer_to(peer, row.request), expected) << row.name;
  }
  // An empty id is dropped like an unknown name, but leaves a line in the log.
  EXPECT_EQ(log_count("Ignoring empty id write over IPC"), 1u);
  // The leading space matches the end of any "<name> updated" line, so this shows that no write
  // among the rows was reported as stored.
  EXPECT_EQ(log_count(" updated"), 0u) << log_text();
}

// A session count gets no answer, so its effect is read through the query that follows it on the
// same connection: 2 makes the process busy, 0 makes it idle again.
TEST_F(IpcHandlerTest, ControllingSessionsMakeTheProcessBusy) {
  HandlerPeer peer(services_);
  ASSERT_TRUE(peer.send(data::ControllingSessionCount{2}));
  EXPECT_EQ(text_of(peer.ask(data::HasNoActiveConns{})), ipc::encode_data(data::HasNoActiveConns{false}));
  ASSERT_TRUE(peer.send(data::ControllingSessionCount{0}));
  EXPECT_EQ(text_of(peer.ask(data::HasNoActiveConns{})), ipc::encode_data(data::HasNoActiveConns{true}));
}

// These writes send nothing back. The reads after them on the same connection are answered once
// the writes have been handled, so no waiting is needed before the stored values are checked.
TEST_F(IpcHandlerTest, ConfigWritesStoreAndLogAfterTheirAnswer) {
  HandlerPeer peer(services_);
  const auto before = zev_common::password_security::get_temporary_password();
  // The text sent is not used as the password: the write asks for a new one, which the checks
  // below compare with both the old password and this text.
  ASSERT_TRUE(peer.send(data::Config{"temporary-password", "ignored"}));
  ASSERT_TRUE(peer.send(data::Config{"id", "123456789"}));
  ASSERT_TRUE(peer.send(data::Config{"voice-call-input", "Mic 2"}));
  EXPECT_EQ(text_of(peer.ask(data::Config{"id", std::nullopt})),
            ipc::encode_data(data::Config{"id", "123456789"}));
  EXPECT_EQ(text_of(peer.ask(data::Config{"voice-call-input", std::nullopt})),
            ipc::encode_data(data::Config{"voice-call-input", "Mic 2"}));
  // Read after the two answers above, because the first write was sent ahead of those queries and
  // has been handled by now.
  const auto after = zev_common::password_security::get_temporary_password();
  EXPECT_NE(after, before);
  EXPECT_NE(after, "ignored");
  // Storing an id must leave the key unconfirmed.
  EXPECT_FALSE(config::get_key_confirmed());
  for (const char* name : {"temporary-password", "id", "voice-call-input"})
    EXPECT_EQ(log_count(std::string(name) + " updated"), 1u) << name;
}

// The answer is "Y" when the task ran and reported true. A task that reported false, a failed task
// and a disabled setting all answer "N", and the log tells them apart.
TEST_F(IpcHandlerTest, PermanentPasswordAnswersWhetherItWasApplied) {
  struct Row {
    std::string name;
    bool disabled;
    // Two levels of outcome: the task may fail with an error, or succeed and say whether the
    // password was applied.
    zev_common::Result<bool> task;
    std::string answer;
    std::string log;
  };
  const std::vector<Row> rows = {
      {"applied", false, true, "Y", "permanent-password updated"},
      {"not applied", false, false, "N", ""},
      {"task failed", false, zev_common::fail("scope out of sync"), "N", "Password change rejected: scope out of sync"},
      {"changing disabled", true, true, "N", "Changing permanent password is disabled"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The settings are shared by the rows, so each row starts from an empty map and adds the entry
    // if it needs it.
    config::BUILTIN_SETTINGS().clear();
    if (row.disabled) config::BUILTIN_SETTINGS().insert("disable-change-permanent-password", "Y");
    int calls = 0;
    // The fake counts its calls and checks that the password arrives unchanged. Its second
    // argument is left unnamed and is not checked.
    services_.trusted_devices.set_permanent_password = [&](std::string password, bool) {
      ++calls;
      EXPECT_EQ(password, "n3w-pass");
      return row.task;
    };
    HandlerPeer peer(services_);
    EXPECT_EQ(text_of(peer.ask(data::Config{"permanent-password", "n3w-pass"})),
              ipc::encode_data(data::Config{"permanent-password", row.answer}));
    // The disabled row's task would report true, so its "N" can come only from a refusal made
    // before the task is called. The count of 0 confirms that.
    EXPECT_EQ(calls, row.disabled ? 0 : 1);
    // The row that was not applied names no line of its own. The count after the loop covers it,
    // since a false report logged as an update would raise that count to 2.
    if (!row.log.empty()) {
      EXPECT_EQ(log_count(row.log), 1u) << log_text();
    }
  }
  // The log gathers over all four rows, and one line in total means that just the applied row
  // wrote it.
  EXPECT_EQ(log_count("permanent-password updated"), 1u);
}

// A salt write is silent when it succeeds and answers with an error message when the task fails,
// so the two cases are read in different ways below.
TEST_F(IpcHandlerTest, SaltWriteReportsTheTasksFailure) {
  std::vector<std::pair<std::string, bool>> calls;
  // The second argument tells whether the salt differs from the stored one. The fake records it
  // and decides on the text alone.
  services_.trusted_devices.set_salt = [&](std::string salt, bool changed) -> zev_common::Status {
    calls.emplace_back(salt, changed);
    if (salt == "bad") return zev_common::fail("Trusted-device grants are out of sync");
    return {};
  };
  HandlerPeer peer(services_);
  // The second half of the stored pair is the salt. Sending it back unchanged makes the write
  // whose flag must be false.
  const std::string stored = config::get_permanent_password_storage().second;
  EXPECT_EQ(text_of(peer.ask(data::Config{"salt", "bad"})),
            ipc::encode_data(data::SecurityConfigError{"Trusted-device grants are out of sync"}));
  ASSERT_TRUE(peer.send(data::Config{"salt", stored}));
  // The marker's answer coming first shows that the good write sent nothing, and also that both
  // writes have been handled before the calls are counted.
  EXPECT_EQ(text_of(peer.ask(kMarker)), ipc::encode_data(kMarker));
  // An unchanged salt is still handed to the task. The handler passes the comparison on and does
  // not skip the call.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].second) << "differs from the stored salt";
  EXPECT_FALSE(calls[1].second);
  // The refused write must not be logged as an update, so two writes leave one line.
  EXPECT_EQ(log_count("salt updated"), 1u);
}

// The reply of the task is wrapped in a response message, and so is its failure, even when that
// failure is an exception.
TEST_F(IpcHandlerTest, TrustedDeviceManagementAnswersWithTheTasksReply) {
  services_.trusted_devices.management = [](ipc::TrustedDeviceCommand command)
      -> zev_common::Result<ipc::TrustedDeviceReply> {
    // Listing gets an empty array of devices. Any other command throws, which the Clear request
    // below uses.
    if (std::holds_alternative<ipc::trusted_device::List>(command))
      return ipc::TrustedDeviceReply{ipc::trusted_device::Devices{"[]"}};
    throw std::runtime_error("lost");
  };
  HandlerPeer peer(services_);
  EXPECT_EQ(text_of(peer.ask(data::TrustedDeviceManagement{ipc::trusted_device::List{}})),
            ipc::encode_data(data::TrustedDeviceResponse{ipc::TrustedDeviceReply{ipc::trusted_device::Devices{"[]"}}}));
  // A task that ends abnormally is an error like any other.
  const auto failed = text_of(peer.ask(data::TrustedDeviceManagement{ipc::trusted_device::Clear{}}));
  // Only the kind of message and the exception's text are looked for, which leaves the wording
  // around them free.
  EXPECT_NE(failed.find("TrustedDeviceResponse"), std::string::npos) << failed;
  EXPECT_NE(failed.find("lost"), std::string::npos) << failed;
}

// The same peer asks twice. Each request gets a new uuid, which is both sent back and handed on
// for registration, while the stored requests keep one entry per peer.
TEST_F(IpcHandlerTest, SwitchSidesRequestRecordsAFreshUuid) {
  std::vector<std::string> registered;
  services_.neighbours.spawn_switch_grant_registration = [&](std::string uuid) { registered.push_back(uuid); };
  HandlerPeer peer(services_);
  const auto first = peer.ask(data::SwitchSidesRequest{"peer-1"});
  const auto second = peer.ask(data::SwitchSidesRequest{"peer-1"});
  // Both layers of each result must hold a value before the double dereference below reaches the
  // message.
  ASSERT_TRUE(first && *first && second && *second);
  const auto* a = std::get_if<data::SwitchSidesRequest>(&**first);
  const auto* b = std::get_if<data::SwitchSidesRequest>(&**second);
  ASSERT_TRUE(a && b);
  // A random uuid in lower case: the third group starts with 4, its version, and the fourth with
  // 8, 9, a or b, its variant.
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a->value, v4)) << a->value;
  EXPECT_NE(a->value, b->value);
  // The order counts too: the registrations follow the order of the answers.
  EXPECT_EQ(registered, (std::vector<std::string>{a->value, b->value}));
  // The handler works on the same map, so its lock is held while the entries are read.
  std::lock_guard lock(server::SWITCH_SIDES_REQUESTS().lock);
  ASSERT_EQ(server::SWITCH_SIDES_REQUESTS().entries.size(), 1u) << "the second replaces the first";
}

// The three questions depend on their order: a check leaves the token in place, consuming it
// succeeds once, and a check after that finds it used up.
TEST_F(IpcHandlerTest, SwitchSidesUuidChecksTheStoredToken) {
  const server::Uuid uuid{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x81, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  {
    // The inner block releases the lock before the first question. If it were held longer, a
    // handler that needs it would wait for the test while the test waited for the answer.
    std::lock_guard lock(server::SWITCH_SIDES_TOKENS().lock);
    server::SWITCH_SIDES_TOKENS().entries["k"] = {server::Clock::now(), uuid, false};
  }
  HandlerPeer peer(services_);
  const auto ask = [&](std::string text, ipc::SwitchSidesAction action) {
    // The empty last field marks this as a question. A message that already carries an answer is
    // dropped, as the table of arms shows.
    data::SwitchSidesUuid question{text, "k", action, std::nullopt};
    auto answer = peer.ask(question);
    const auto* got = answer && *answer ? std::get_if<data::SwitchSidesUuid>(&**answer) : nullptr;
    // The uuid has to come back in the very spelling that was sent, not in a normalised form. Any
    // difference gives "bad", which matches neither expected word.
    if (!got || got->uuid != text || got->key != "k" || got->action != action || !got->answer) return std::string("bad");
    return std::string(*got->answer ? "true" : "false");
  };
  // The same sixteen bytes in upper case with hyphens, so the comparison must be on the value and
  // not on the text.
  EXPECT_EQ(ask("12345678-9ABC-4DEF-8123-456789ABCDEF", ipc::SwitchSidesAction::Check), "true");
  // The form without hyphens is accepted too. This succeeding after the check shows that checking
  // did not use the token up.
  EXPECT_EQ(ask("123456789abc4def8123456789abcdef", ipc::SwitchSidesAction::Consume), "true");
  EXPECT_EQ(ask("12345678-9abc-4def-8123-456789abcdef", ipc::SwitchSidesAction::Check), "false");
}

TEST_F(IpcHandlerTest, HardwareCodecConfigurationIsCachedAndStored) {
  HandlerPeer peer(services_);
  // Text that cannot be parsed does not keep the old state or fail the connection: it is stored as
  // an empty configuration with signature 0.
  ASSERT_TRUE(peer.send(data::HwCodecConfig{"not json"}));
  EXPECT_EQ(text_of(peer.ask(data::HwCodecConfig{})),
            ipc::encode_data(data::HwCodecConfig{R"({"signature":0,"ram_encode":[],"ram_decode":[]})"}));
  // The signature is 2 to the 64th minus 1, which a signed integer or a double could not carry
  // unchanged. The input also has an extra "mc_name", another key order and no "ram_decode". The
  // answer drops the first, reorders the keys and fills in an empty list.
  ASSERT_TRUE(peer.send(data::HwCodecConfig{
      R"({"ram_encode":[{"name":"h264_videotoolbox","format":"H264","priority":-5,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX","mc_name":"x"}],"signature":18446744073709551615})"}));
  EXPECT_EQ(text_of(peer.ask(data::HwCodecConfig{})),
            ipc::encode_data(data::HwCodecConfig{
                R"({"signature":18446744073709551615,"ram_encode":[{"name":"h264_videotoolbox","format":"H264","priority":-5,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"}],"ram_decode":[]})"}));
  // Both writes are logged, the unparsable one included.
  EXPECT_EQ(log_count("set hwcodec config"), 2u);
}

// Close ends the process: a main process first opens the application again.
TEST(HandlerClose, EndsTheProcessAsItsRoleSays) {
  struct Row {
    std::string role;
    bool relaunches;
  };
  const Row rows[] = {{"main", true}, {"--server", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.role);
    test_support::TempHome home("amberlyn-close");
    // The process id and the role in the name keep rows and parallel runs apart in /tmp: process
    // 4242 with role "main" uses "AmbClose4242main".
    const std::string app = "AmbClose" + std::to_string(::getpid()) + row.role;
    const std::filesystem::path folder = "/tmp/" + app + "-" + std::to_string(::geteuid());
    std::filesystem::create_directories(folder);
    // A plain file takes the place of the socket entry. Whether it is still there afterwards shows
    // if the closing process removed it.
    write_text(folder / "ipc", "");
    const auto opened = home.path() / "opened";
    const auto opener = home.path() / "open";
    write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" + opened.native() + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

    // Closing ends the process that handles it, so it runs in a child. In this process it would
    // end the whole test run.
    auto run = zev_common::run_process(CLOSE_CHILD, {row.role, app, opener.native()});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 255) << run->standard_error;
    EXPECT_EQ(run->standard_output, "");
    // A main process clears its entry before it opens the application again. A server process
    // leaves the entry where it is.
    EXPECT_EQ(std::filesystem::exists(folder / "ipc"), !row.relaunches);
    if (row.relaunches) {
      // The opener is not waited for: its line comes when it comes.
      EXPECT_TRUE(wait_until([&] { return read_text(opened) == "-n /Applications/" + app + ".app\n"; }))
          << read_text(opened);
    } else {
      EXPECT_FALSE(std::filesystem::exists(opened));
    }
    // This folder lies directly in /tmp, outside the temporary home, so it has to be removed by
    // hand.
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace service::testing
