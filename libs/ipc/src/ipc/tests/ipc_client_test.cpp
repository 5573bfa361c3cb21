// The checked connections and the request exchanges against real endpoints:
// servers on a thread of this process (root, this executable) and children
// that serve as the unprivileged uid 65534.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"
#include "ipc/data.h"
#include "ipc/ipc_client.h"
#include "ipc/unix_credentials/unix_credentials.h"
#include "ipc_test_support.h"
#include "test_support/temp_dir.h"

namespace ipc::testing {
namespace {

namespace config = zev_common::config;

// The main endpoint's file name is plain "ipc", while "_cm" gives "ipc_cm". Taking the uid as a
// parameter lets a test place a server in another user's folder, such as 4242, while it still runs
// as root itself.
std::string main_path(uint32_t uid) { return config::ipc_socket_folder(uid, "") + "/ipc"; }

// This must stay a macro: GTEST_SKIP returns from the function it is written in, so inside a
// helper function it would leave only the helper and the test would go on without root.
#define REQUIRE_ROOT() \
  if (!running_as_root()) GTEST_SKIP() << "needs root to serve as another uid"

// ---- peer checks --------------------------------------------------------------

TEST(PeerExecutable, OwnBinaryPassesAnotherFailsWithItsPaths) {
  EXPECT_TRUE(check_peer_executable(::getpid(), ""));

  // Any running process with a different executable would do here. The expected text below uses
  // the canonical path, because /bin or the file itself may be a link and the peer's path is
  // reported resolved.
  SleepingChild other("/bin/sleep");
  auto mismatch = check_peer_executable(other.pid(), "_x");
  ASSERT_FALSE(mismatch);
  const auto own = current_executable_path();
  ASSERT_TRUE(own);
  EXPECT_EQ(mismatch.error().message,
            "Peer executable path mismatch on ipc channel '_x': peer_pid=" + std::to_string(other.pid()) +
                ", peer_exe='" + std::filesystem::canonical("/bin/sleep").native() + "', current_exe='" +
                own->native() + "'");

  // A connection whose peer pid is not known is refused before any paths are compared, so the
  // message names only the channel.
  auto no_pid = check_peer_executable(std::nullopt, "_service");
  ASSERT_FALSE(no_pid);
  EXPECT_EQ(no_pid.error().message, "Failed to resolve peer pid on ipc channel '_service'");
}

TEST(PeerExecutable, ADeletedExecutableFails) {
  const test_support::TempDir folder("amberlyn-exe");
  // The test works on a private copy, so that it can delete the file of a running program without
  // touching the system's own.
  const auto copy = folder / "sleeper";
  std::filesystem::copy_file("/bin/sleep", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  SleepingChild child(copy);
  // The lookup has to succeed while the file exists; only then does the failure below come from
  // the removal.
  ASSERT_TRUE(peer_executable_path(child.pid()));
  std::filesystem::remove(copy);
  // Linux keeps the process running after its file is unlinked, but its exe link then reads as the
  // old path with " (deleted)" added. That text must not be handed out as a path.
  auto deleted = peer_executable_path(child.pid());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message.rfind("Failed to", 0), 0u) << deleted.error().message;
}

TEST(PeerExecutable, ServiceChannelPairRule) {
  struct Row {
    const char* peer;
    const char* own;
    bool pass;
  };
  // The rule is tested on plain strings, so none of these files need exist. A pair passes when
  // both sit in the same folder and one is named after the application while the other is
  // "service" or "service-daemon", in either direction and with ASCII case ignored. So SERVICE
  // beside amberlyn passes, while the same names under /Applications and /opt do not, nor does
  // "service-daemon2".
  const Row rows[] = {
      {"/Applications/Amberlyn.app/Contents/MacOS/Amberlyn", "/Applications/Amberlyn.app/Contents/MacOS/service", true},
      {"/Applications/Amberlyn.app/Contents/MacOS/SERVICE", "/Applications/Amberlyn.app/Contents/MacOS/amberlyn", true},
      {"/Applications/Amberlyn.app/Contents/MacOS/Amberlyn", "/Applications/Amberlyn.app/Contents/MacOS/service-daemon", true},
      {"/Applications/Amberlyn.app/Contents/MacOS/Amberlyn", "/opt/Amberlyn.app/Contents/MacOS/service-daemon", false},
      {"/Applications/Amberlyn.app/Contents/MacOS/Amberlyn", "/Applications/Amberlyn.app/Contents/MacOS/service-daemon2", false},
      {"/Applications/Amberlyn.app/Contents/MacOS/Amberlyn", "/opt/Amberlyn.app/Contents/MacOS/service", false},
      {"/Applications/Amberlyn.app/Contents/MacOS/other", "/Applications/Amberlyn.app/Contents/MacOS/service", false},
      {"/Applications/A/servİce", "/Applications/A/service", false},  // non-ASCII letters do not fold
      {"/Applications/A/\xff", "/Applications/A/service", false},
      {"service", "Amberlyn", false},  // no parent folder
  };
  for (const auto& row : rows) {
    EXPECT_EQ(service_pair_matches(row.peer, row.own, "Amberlyn"), row.pass) << row.peer << " / " << row.own;
  }
}

TEST(UserServerLookup, ChoiceAmongTheUidsFound) {
  struct Row {
    std::vector<uint32_t> uids;
    std::optional<uint32_t> console;
    // A number is the uid that must be chosen, a text is the exact error message. The numbers in
    // the rows need their u suffix, since a plain int would not convert to this variant.
    std::variant<uint32_t, const char*> expected;
  };
  // One distinct uid wins whoever owns the console, so {501} with console 502 gives 501, and {501,
  // 501} counts as one. With several, the console owner decides, but only if it is among them:
  // {502, 501} with 502 gives 502, with 503 it is an error. With none, the console owner is taken,
  // and without one the lookup fails.
  const Row rows[] = {
      {{501}, 502, 501u},
      {{501, 501}, std::nullopt, 501u},
      {{502, 501}, 502, 502u},
      {{501, 502}, 503, "Multiple --server processes found for user main IPC"},
      {{501, 502}, std::nullopt, "Multiple --server processes found for user main IPC"},
      {{}, 503, 503u},
      {{}, std::nullopt, "No --server process found for user main IPC"},
  };
  for (const auto& row : rows) {
    auto got = choose_user_server_uid(row.uids, row.console);
    if (auto* uid = std::get_if<uint32_t>(&row.expected)) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *uid);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, std::get<const char*>(row.expected));
    }
  }
}

// ---- checked connections -------------------------------------------------------

class IpcClientTest : public IpcEndpointTest {};

TEST_F(IpcClientTest, ServiceEndpointMustBeServedByRoot) {
  REQUIRE_ROOT();
  const auto path = config::ipc_socket_path("_service");
  {
    // Nobody listens yet. Only this case sets unavailable, which lets a caller tell a service that
    // is not running from one that was reached and refused.
    auto none = run_on(io_, ipc_connect_service(200));
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().unavailable);
    EXPECT_EQ(none.error().debug(), "Unavailable(" + none.error().error.message + ")");
  }
  {
    ChildEndpoint nobody(path, kNobody, "");
    ASSERT_TRUE(nobody.ready());
    // The connection itself succeeds here; the refusal comes from the peer's uid, which is why
    // unavailable is false.
    auto refused = run_on(io_, ipc_connect_service(1000));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().unavailable);
    EXPECT_EQ(refused.error().error.message, kServicePeerNotRoot);
    // The general entry point has to apply the same root rule when it is given the service's
    // postfix.
    auto verified = run_on(io_, ipc_connect_verified(1000, "_service"));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, kServicePeerNotRoot);
  }
  {
    // Root serves, but from the folder the other user made first.
    ThreadEndpoint root(path, "");
    auto refused = run_on(io_, ipc_connect_service(1000));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().unavailable);
    EXPECT_EQ(refused.error().error.message,
              std::string(kUnsafeIpcFolder) + ": " + config::ipc_socket_folder(0, "_service"));
  }
  // The folder made by uid 65534 has to go, so that the last endpoint is served from one that root
  // makes itself. Without this the folder check would refuse it again.
  std::filesystem::remove_all(config::ipc_socket_folder(0, "_service"));
  ThreadEndpoint root(path, "");
  EXPECT_TRUE(run_on(io_, ipc_connect_service(1000)));
}

TEST_F(IpcClientTest, RootTrustsItsMainEndpointOnlyFromItsOwnUidAndExecutable) {
  REQUIRE_ROOT();
  {
    // Anyone may have made root's socket folder under /tmp first.
    ChildEndpoint squatter(main_path(0), kNobody, "0|{\"t\":\"Options\",\"c\":{\"a\":\"1\"}}");
    ASSERT_TRUE(squatter.ready());
    auto refused = run_on(io_, ipc_connect_verified(1000, ""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kUnexpectedMainUid);
    // Its answer is never believed.
    auto options = run_on(io_, ipc_fetch_options_async());
    // Both the returned map and the stored options are checked, since a refused answer must reach
    // neither.
    EXPECT_FALSE(options.contains("a"));
    EXPECT_EQ(config::get_option("a"), "");
  }
  {
    // Root's own uid is not enough: another program serving as root is refused too.
    std::filesystem::remove_all(config::ipc_socket_folder(0, ""));
    // The folder left by uid 65534 was removed just above; otherwise the refusal could come from
    // the folder and the executable check would not be reached.
    const auto other = temp_ / "other_server";
    auto own = current_executable_path();
    ASSERT_TRUE(own);
    // The copy has the same bytes as this program and differs only in its path, so the test shows
    // that the path is compared, not the content.
    std::filesystem::copy_file(*own, other);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    ChildEndpoint impostor(main_path(0), 0, "0|{\"t\":\"Options\",\"c\":{\"a\":\"1\"}}", other);
    ASSERT_TRUE(impostor.ready());
    auto refused = run_on(io_, ipc_connect_verified(1000, ""));
    ASSERT_FALSE(refused);
    // Only the text up to the pid is compared; the two executable paths follow it.
    EXPECT_TRUE(refused.error().message.starts_with("Peer executable path mismatch on ipc channel '': peer_pid=" +
                                                    std::to_string(impostor.pid())))
        << refused.error().message;
    EXPECT_FALSE(run_on(io_, ipc_fetch_options_async()).contains("a"));
  }
  std::filesystem::remove_all(config::ipc_socket_folder(0, ""));
  ThreadEndpoint own(main_path(0), "");
  // The server is a thread of this process, so uid, executable and folder owner all match and the
  // connection is accepted.
  EXPECT_TRUE(run_on(io_, ipc_connect_verified(1000, "")));
}

TEST_F(IpcClientTest, ResolvedUserServerIsFoundAndChecked) {
  REQUIRE_ROOT();
  // Children of tests running beside this one are root for a moment before
  // they drop to 65534; the console owner settles the choice between the two.
  const auto console = temp_ / "console";
  // An ordinary file stands in for the console device. Only its owner matters, and chown sets that
  // without anybody logging in.
  std::ofstream(console).put('\n');
  ASSERT_EQ(::chown(console.c_str(), kNobody, kNobody), 0);
  ipc_client_settings().console_device = console;
  // A "--server" child of this executable, serving as uid 65534.
  ChildEndpoint user(main_path(kNobody), kNobody, "");
  ASSERT_TRUE(user.ready());
  auto found = lookup_user_server_uid();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, kNobody);
  // The caller is root, but LoggedInUser makes the lookup's result the expected uid, so the socket
  // of 65534 is used instead of root's own.
  auto connected = run_on(io_, ipc_connect_verified(1000, "", MainServer::LoggedInUser));
  EXPECT_TRUE(connected) << connected.error().message;

  // With a second server running as root, the console's owner is the one chosen.
  ChildEndpoint root_server(temp_ / "root_server" / "ipc", 0, "");
  ASSERT_TRUE(root_server.ready());
  found = lookup_user_server_uid();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, kNobody);
  // The same two servers keep running and only the console's owner changes, from 65534 to 0. The
  // choice has to follow it.
  ASSERT_EQ(::chown(console.c_str(), 0, 0), 0);
  found = lookup_user_server_uid();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, 0u);
}

// Runs `body` in a child process that has dropped to `uid`; its exit status.
template <class F>
int run_as_user(uint32_t uid, F body) {
  // The child has only the calling thread, so a body should make its own io_context, as the
  // callers below do, and not use the fixture's.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: groups and gid go first, because once the uid is dropped the process may
    // no longer change them. Real, effective and saved ids are all set, so root cannot be taken
    // back.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      std::_Exit(100);
    }
    // _Exit skips static destructors and exit handlers, which belong to the parent's test run. An
    // exit status holds only 0 to 255, and 100 and 200 are used here for a failed drop and a death
    // by signal, so a body should return small numbers.
    std::_Exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(IpcClientTest, OtherEndpointsAreServedByTheirFoldersUid) {
  REQUIRE_ROOT();
  {
    ChildEndpoint nobody(config::ipc_socket_path("_cm"), kNobody, "");
    ASSERT_TRUE(nobody.ready());
    // The socket lies in root's folder, so uid 0 is expected there, and a server running as 65534
    // is refused.
    auto refused = run_on(io_, ipc_connect_verified(1000, "_cm"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, std::string(kUnexpectedServerUid) + " on ipc channel '_cm'");
  }
  {
    // The input endpoints belong to the root service, whoever asks.
    ChildEndpoint nobody(config::ipc_socket_path("_uinput_1"), kNobody, "");
    ASSERT_TRUE(nobody.ready());
    EXPECT_FALSE(run_on(io_, ipc_connect_verified(1000, "_uinput_1")));
  }
  {
    // Seen from the other side: the uid that serves it asks, and still the
    // input endpoint is root's alone.
    ChildEndpoint nobody(config::ipc_socket_path("_uinput_1"), kNobody, "");
    ASSERT_TRUE(nobody.ready());
    // Here the asker and the server have the same uid, 65534. A rule that accepted the asker's own
    // uid would let this connection through.
    const int status = run_as_user(kNobody, [] {
      asio::io_context io;
      auto connected = run_on(io, ipc_connect_verified(1000, "_uinput_1"));
      if (connected) return 1;
      // The exact message is required. A connect that failed for lack of access would also be an
      // error, but would prove nothing about the uid rule, so it gives 2.
      return connected.error().message == std::string(kUnexpectedServerUid) + " on ipc channel '_uinput_1'" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: connected, 2: refused for another reason";
  }
  // Both folders were made by uid 65534 and would fail the folder check, so they are cleared
  // before root serves from them.
  std::filesystem::remove_all(config::ipc_socket_folder(0, "_cm"));
  std::filesystem::remove_all(config::ipc_socket_folder(0, "_uinput_1"));
  ThreadEndpoint own(config::ipc_socket_path("_cm"), "");
  EXPECT_TRUE(run_on(io_, ipc_connect_verified(1000, "_cm")));
  ThreadEndpoint input(config::ipc_socket_path("_uinput_1"), "");
  EXPECT_TRUE(run_on(io_, ipc_connect_verified(1000, "_uinput_1")));
}

TEST_F(IpcClientTest, AnUnprivilegedClientIgnoresAnotherUsersSquattedSocket) {
  REQUIRE_ROOT();
  // uid 65534 makes the folder and socket of the user 4242 before that
  // user's own server starts, and answers as a server would.
  constexpr uint32_t kUser = 4242;
  ChildEndpoint squatter(
      main_path(kUser), kNobody,
      "0|{\"t\":\"SocksWs\",\"c\":[{\"proxy\":\"127.0.0.9:1080\",\"username\":\"a\",\"password\":\"b\"},\"Y\"]}");
  ASSERT_TRUE(squatter.ready());
  ChildEndpoint squatted_other(config::ipc_socket_folder(kUser, "_cm") + "/ipc_cm", kNobody, "");
  ASSERT_TRUE(squatted_other.ready());
  // Open to all, so that the user reaches the squatter's sockets.
  ASSERT_EQ(::chmod(config::ipc_socket_folder(kUser, "").c_str(), 0777), 0);
  // Connecting to a Unix socket on Linux needs write permission on the socket and search
  // permission on its folder. Without these the connect would fail early and the uid check would
  // not be reached.
  ASSERT_EQ(::chmod(main_path(kUser).c_str(), 0777), 0);
  ASSERT_EQ(::chmod((config::ipc_socket_folder(kUser, "_cm") + "/ipc_cm").c_str(), 0777), 0);
  const int status = run_as_user(kUser, [] {
    asio::io_context io;
    // One bit for each fault, so that a single exit status reports them together: 5 means that the
    // first and the last check failed. The sum is at most 7 and cannot be mistaken for the 100 or
    // 200 of run_as_user.
    int faults = 0;
    auto connected = run_on(io, ipc_connect_verified(1000, ""));
    if (connected || connected.error().message != kUnexpectedMainUid) faults |= 1;
    auto [socks, ws] = run_on(io, ipc_fetch_socks_ws_async());
    if (socks || ws == "Y" || config::get_socks()) faults |= 2;
    if (run_on(io, ipc_connect_verified(1000, "_cm"))) faults |= 4;
    return faults;
  });
  EXPECT_EQ(status, 0) << "1: connected, 2: stored the squatter's proxy, 4: trusted another uid";
}

TEST_F(IpcClientTest, TheFolderMustBeTheServersWithTheListenersMode) {
  const uint32_t me = ::geteuid();
  const std::string folder = config::ipc_socket_folder(me, "");
  ThreadEndpoint own(config::ipc_socket_path(""), "");
  // The untouched folder is accepted first, so that each refusal below is due to the change of
  // mode. The test uses its own uid and needs no root.
  ASSERT_TRUE(run_on(io_, ipc_connect_verified(1000, "")));
  // Only exactly 0700 passes, not merely a folder that others cannot write to: 0711 lets others
  // search it and 0750 lets the group read it. 01700 has the right permission bits plus the sticky
  // bit, so a check that masked the mode with 0777 would wrongly accept it.
  for (const mode_t mode : {0777, 0750, 01700, 0711}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    auto refused = run_on(io_, ipc_connect_verified(1000, ""));
    ASSERT_FALSE(refused) << std::oct << mode;
    EXPECT_EQ(refused.error().message, std::string(kUnsafeIpcFolder) + ": " + folder);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_TRUE(run_on(io_, ipc_connect_verified(1000, "")));

  // A link in the folder's place, even to a folder of the right owner and mode.
  const std::string moved = folder + ".real";
  // The listening socket moves with its folder and stays reachable through the link, so the
  // connect itself would work. The refusal shows that the link is examined and not what it points
  // to.
  ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(moved.c_str(), folder.c_str()), 0);
  auto linked = run_on(io_, ipc_connect_verified(1000, ""));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, std::string(kUnsafeIpcFolder) + ": " + folder);
  ::unlink(folder.c_str());
  ::rename(moved.c_str(), folder.c_str());
}

// ---- exchanges with the user's server process ------------------------------------

struct ExchangeRow {
  // Also used as the suffix of the test's name, where GoogleTest allows only letters, digits and
  // underscores and needs each name to be unique.
  const char* name;
  // A script is a delay and the reply's text, divided by '|': "0|..." replies at once and
  // "600|..." too late. An empty script listens but sends no reply.
  std::optional<std::string> script;  // nullopt: nobody listens
  bool answered;                      // the answer is taken and stored
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const ExchangeRow& c, std::ostream* os) { *os << c.name; }


class OptionsFetchTest : public IpcEndpointTest, public ::testing::WithParamInterface<ExchangeRow> {};

TEST_P(OptionsFetchTest, StoresOnlyAnOptionsAnswerInTime) {
  // This key is in no answer, so it shows what happened to the stored options: it disappears when
  // an answer is taken and stays when one is refused.
  config::set_option("local-key", "L");
  std::optional<ThreadEndpoint> server;
  if (GetParam().script) server.emplace(config::ipc_socket_path(""), *GetParam().script);
  const auto start = std::chrono::steady_clock::now();
  auto options = run_on(io_, ipc_fetch_options_async());
  if (GetParam().answered) {
    EXPECT_EQ(options, (config::OptionMap{{"remote-key", "R"}}));
    EXPECT_EQ(config::get_option("remote-key"), "R");
    // An answer replaces the stored options as a whole; it is not merged into them.
    EXPECT_EQ(config::get_option("local-key"), "");
  } else {
    // Without a usable answer the fetch falls back to the local options, so the caller gets a map
    // either way.
    EXPECT_EQ(options, config::get_options());
    EXPECT_EQ(options.at("local-key"), "L");
    EXPECT_EQ(config::get_option("remote-key"), "");
  }
  if (!GetParam().script) {
    // A refused connect ends the fetch at once, not at the connect time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(ipc_client_settings().exchange_connect_timeout_ms));
  }
}

// Each failing row breaks the exchange at a different point: no content, another variant, content
// of the wrong type, a late reply, no reply, and no listener.
INSTANTIATE_TEST_SUITE_P(
    Answers, OptionsFetchTest,
    ::testing::Values(ExchangeRow{"answer", "0|{\"t\":\"Options\",\"c\":{\"remote-key\":\"R\"}}", true},
                      ExchangeRow{"without_map", "0|{\"t\":\"Options\",\"c\":null}", false},
                      ExchangeRow{"wrong_variant", "0|{\"t\":\"SocksWs\",\"c\":null}", false},
                      ExchangeRow{"not_a_message", "0|{\"t\":\"Options\",\"c\":5}", false},
                      ExchangeRow{"late", "600|{\"t\":\"Options\",\"c\":{\"remote-key\":\"R\"}}", false},
                      ExchangeRow{"silent", "", false}, ExchangeRow{"no_listener", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

class SocksWsFetchTest : public IpcEndpointTest, public ::testing::WithParamInterface<ExchangeRow> {};

TEST_P(SocksWsFetchTest, StoresOnlyASocksWsAnswerWithContentInTime) {
  const config::Socks5Server local{"127.0.0.1:1080", "u", "p"};
  config::set_socks(local);
  // The answers carry "Y", so starting from "N" makes a stored answer visible.
  config::set_option("allow-websocket", "N");
  std::optional<ThreadEndpoint> server;
  if (GetParam().script) server.emplace(config::ipc_socket_path(""), *GetParam().script);
  auto [socks, ws] = run_on(io_, ipc_fetch_socks_ws_async());
  if (!GetParam().answered) {
    EXPECT_EQ(socks, local);
    EXPECT_EQ(ws, "N");
    EXPECT_EQ(config::get_socks(), local);
    EXPECT_EQ(config::get_option("allow-websocket"), "N");
    return;
  }
  EXPECT_EQ(ws, "Y");
  EXPECT_EQ(config::get_option("allow-websocket"), "Y");
  // Two rows get here, one with a null proxy and one with a real one, so this only compares the
  // returned value with the stored one. The exact proxy is checked in
  // SocksWsAnswersAreStoredAsReceived.
  EXPECT_EQ(socks, config::get_socks());
}

// A null proxy inside the pair is still an answer, and "Y" is stored with it. Null in place of the
// whole pair is not, and leaves the local values alone.
INSTANTIATE_TEST_SUITE_P(
    Answers, SocksWsFetchTest,
    ::testing::Values(
        ExchangeRow{"null_proxy", "0|{\"t\":\"SocksWs\",\"c\":[null,\"Y\"]}", true},
        ExchangeRow{"proxy", "0|{\"t\":\"SocksWs\",\"c\":[{\"proxy\":\"127.0.0.2:1080\",\"username\":\"a\",\"password\":\"b\"},\"Y\"]}", true},
        ExchangeRow{"without_content", "0|{\"t\":\"SocksWs\",\"c\":null}", false},
        ExchangeRow{"wrong_variant", "0|{\"t\":\"Options\",\"c\":{}}", false},
        ExchangeRow{"late", "600|{\"t\":\"SocksWs\",\"c\":[null,\"Y\"]}", false},
        ExchangeRow{"no_listener", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IpcClientTest, SocksWsAnswersAreStoredAsReceived) {
  ThreadEndpoint server(config::ipc_socket_path(""),
                        "0|{\"t\":\"SocksWs\",\"c\":[{\"proxy\":\"127.0.0.2:1080\",\"username\":\"a\",\"password\":\"b\"},\"Y\"]}");
  // With the proxy cleared first, the value found afterwards can only come from the answer.
  config::set_socks(std::nullopt);
  auto [socks, ws] = run_on(io_, ipc_fetch_socks_ws_async());
  const config::Socks5Server expected{"127.0.0.2:1080", "a", "b"};
  EXPECT_EQ(socks, expected);
  EXPECT_EQ(config::get_socks(), expected);
  EXPECT_EQ(ws, "Y");
}

// ---- the active-connection query ---------------------------------------------------

class ActiveConnectionsTest : public IpcEndpointTest {
 protected:
  void SetUp() override {
    IpcEndpointTest::SetUp();
    // The installed bundle's main executable is this test program.
    const auto macos = ipc_client_settings().applications_folder / (app_name_ + ".app") / "Contents" / "MacOS";
    std::filesystem::create_directories(macos);
    auto own = current_executable_path();
    ASSERT_TRUE(own);
    // Peers are compared with the installed executable. The link resolves to this test program, so
    // children that run it count as the installed application, while a copy at another path does
    // not.
    std::filesystem::create_symlink(*own, macos / app_name_);
  }
  zev_common::Result<bool> query(std::vector<uint32_t> uids) {
    return run_on(io_, query_user_active_connections(std::move(uids)));
  }
  // The message says that there are no connections, so true means free. The query has the same
  // sense: true when no user is busy, false when one is, and an error when a user cannot be asked.
  static constexpr const char* kFree = "0|{\"t\":\"HasNoActiveConns\",\"c\":true}";
  static constexpr const char* kBusy = "0|{\"t\":\"HasNoActiveConns\",\"c\":false}";
};

TEST_F(ActiveConnectionsTest, AnswersOfTheUsersInOrder) {
  // With nobody to ask, nobody is busy.
  EXPECT_EQ(query({}), true);
  const uint32_t me = ::geteuid();
  auto no_listener = query({me});
  ASSERT_FALSE(no_listener);
  EXPECT_TRUE(no_listener.error().message.starts_with("IPC connection failed for uid " + std::to_string(me) + ": "));
  {
    ThreadEndpoint free_user(main_path(me), kFree);
    EXPECT_EQ(query({me}), true);
  }
  {
    // The first busy user ends the query: the second is never asked.
    ThreadEndpoint busy_user(main_path(me), kBusy);
    // No server runs for the second uid. If me is 1000 and 1001 were asked as well, the result
    // would be an error and not false.
    EXPECT_EQ(query({me, me + 1}), false);
  }
  struct Row {
    const char* script;
    std::string expected;
  };
  const std::string uid = std::to_string(me);
  // An empty script yields no reply, and the error ends with the reason for the failed receive. In
  // the other rows a reply does arrive but holds no yes or no, and the message ends with the uid.
  const Row rows[] = {
      {"", "active-connection IPC failed for uid " + uid + ": "},
      {"0|{\"t\":\"HasNoActiveConns\",\"c\":null}", "unexpected active-connection IPC response for uid " + uid},
      {"0|{\"t\":\"Close\"}", "unexpected active-connection IPC response for uid " + uid},
      {"0|garbage", "unexpected active-connection IPC response for uid " + uid},
  };
  for (const auto& row : rows) {
    ThreadEndpoint server(main_path(me), row.script);
    auto got = query({me});
    ASSERT_FALSE(got) << row.script;
    EXPECT_TRUE(got.error().message.starts_with(row.expected)) << got.error().message;
  }
}

TEST_F(ActiveConnectionsTest, PeersAreCheckedPerUser) {
  REQUIRE_ROOT();
  ChildEndpoint root_as_nobody_folder(main_path(0), kNobody, kFree);
  ASSERT_TRUE(root_as_nobody_folder.ready());
  // The reply waiting there says free, yet the query fails: the peer's uid is 65534 where 0 is
  // expected, so the reply does not count.
  auto wrong_uid = query({0});
  ASSERT_FALSE(wrong_uid);
  EXPECT_EQ(wrong_uid.error().message, "Rejected user IPC peer for uid 0");

  {
    // The installed application is there, but another program of the same uid serves.
    const auto other = temp_ / "other_server";
    auto own = current_executable_path();
    ASSERT_TRUE(own);
    std::filesystem::copy_file(*own, other);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    // The uid is right this time and only the executable's path differs. The message is the same
    // as for a wrong uid, so it does not tell which check refused.
    ChildEndpoint impostor(main_path(kNobody), kNobody, kFree, other);
    ASSERT_TRUE(impostor.ready());
    auto refused = query({kNobody});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Rejected user IPC peer for uid " + std::to_string(kNobody));
  }
  std::filesystem::remove_all(config::ipc_socket_folder(kNobody, ""));
  ChildEndpoint nobody(main_path(kNobody), kNobody, kFree);
  ASSERT_TRUE(nobody.ready());
  // This accepted query is the counterpart of the next one: the same server keeps running, and
  // only the installed application is removed in between.
  EXPECT_EQ(query({kNobody}), true);

  // Not the installed application: refused although the uid matches.
  std::filesystem::remove_all(ipc_client_settings().applications_folder);
  auto not_installed = query({kNobody});
  ASSERT_FALSE(not_installed);
  EXPECT_EQ(not_installed.error().message, "Rejected user IPC peer for uid " + std::to_string(kNobody));
}

TEST_F(ActiveConnectionsTest, ASilentSecondUserFailsTheQueryNamingIt) {
  REQUIRE_ROOT();
  ThreadEndpoint first(main_path(0), kFree);
  ChildEndpoint second(main_path(kNobody), kNobody, "");
  ASSERT_TRUE(second.ready());
  // Root's server answers free, so the query moves on to 65534, which stays silent. One good
  // answer does not settle the result, and the error has to name the user that failed, not the
  // first one.
  auto got = query({0, kNobody});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("active-connection IPC failed for uid 65534: ")) << got.error().message;
}

}  // namespace
}  // namespace ipc::testing
