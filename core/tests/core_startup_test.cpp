// What the windows' start-up relies on beyond a plain answer: deep links that reach the main
// window through the core's endpoint, the home folder, and the connection manager's "hide_cm".
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "corvalis_core/test_interface.h"

namespace bridge_test {
namespace {

// The endpoint's socket: the one socket under HOME.
std::filesystem::path endpoint_path() {
  // The search starts at the temporary HOME, so a socket of the user's real one is not found.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core_test::temp_home->home()))
    if (entry.is_socket()) return entry.path();
  // No socket yields an empty path, on which the callers' stat or connect fails.
  return {};
}

// A client socket of the endpoint's kind, connected to `path`; -1 when the connection failed.
int connect_raw(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most the array's size less one is copied into a zeroed struct, so the path stays
  // terminated; a longer one would be cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Fixture that registers two event streams, "main" and "cm", on ports of their own, so a test can
// tell which window a link reached. Tests adjust the endpoint settings if needed, call
// start_endpoint, send links through the core or a raw socket, and read them back with links.
class DeepLinks : public CoreLibrary {
 protected:
  void SetUp() override {
    CoreLibrary::SetUp();
    wire_start_global_event_stream(main_events, raw::text("main"));
    wire_start_global_event_stream(cm_events, raw::text("cm"));
  }
  void TearDown() override {
    // The settings outlive the fixture, so a shortened timeout or size limit would otherwise carry
    // over into the next test.
    core_test_api::url_endpoint_settings() = {};
    CoreLibrary::TearDown();
  }

  json start_endpoint() {
    int64_t port = next_port();
    wire_main_start_ipc_url_server(port);
    return await_reply(port);
  }
  json send_link(const std::string& url) {
    int64_t port = next_port();
    wire_send_url_scheme(port, raw::text(url));
    return await_reply(port);
  }
  // The links the main window received, in order, once there are `count` of them.
  std::vector<std::string> links(size_t count) {
    // Delivery is asynchronous, so this waits first. Everything posted so far is then returned,
    // counted from the start of the test: after one earlier link and two new ones, ask for 3.
    EXPECT_TRUE(eventually([&] { return posted_to(main_events).size() >= count; }));
    std::vector<std::string> urls;
    for (const json& item : posted_to(main_events)) {
      json event = json::parse(item[1].get<std::string>());
      EXPECT_EQ(event["name"], "on_url_scheme_received");
      urls.push_back(event["url"]);
    }
    return urls;
  }

  int64_t main_events = next_port();
  int64_t cm_events = next_port();
};

TEST_F(DeepLinks, ALinkHandedToTheCoreReachesTheMainWindowOnly) {
  ASSERT_EQ(start_endpoint(), json::array({0, nullptr}));
  EXPECT_EQ(start_endpoint(), json::array({0, nullptr})) << "a second start keeps the running endpoint";
  EXPECT_EQ(send_link("corvalis://connect/123456789"), json::array({0, nullptr}));
  EXPECT_EQ(links(1), std::vector<std::string>{"corvalis://connect/123456789"});
  // Looked at only after links(1) has waited for the main window's copy.
  EXPECT_TRUE(posted_to(cm_events).empty());

  // Reachable by this user only.
  struct stat info{};
  ASSERT_EQ(::stat(endpoint_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask 077 keeps the group and other bits: mode 0600 gives 0, while 0644 would give 044 and
  // fail.
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(DeepLinks, ALaterProcessHandsItsLinkToTheRunningInstance) {
  ASSERT_EQ(start_endpoint(), json::array({0, nullptr}));
  // Looked up before the fork, so the child has only to connect, write and exit.
  const std::filesystem::path path = endpoint_path();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = connect_raw(path);
    const char link[] = "close";
    // The terminating zero is not sent: sizeof link is 6, and 5 bytes go out. The child reports
    // through its exit status, since a gtest failure recorded there would not reach the parent.
    bool sent = fd >= 0 && ::write(fd, link, sizeof link - 1) == static_cast<ssize_t>(sizeof link - 1);
    ::_exit(sent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(links(1), std::vector<std::string>{"close"});
}

TEST_F(DeepLinks, SilentOversizedAndGarbledClientsDoNotStopTheEndpoint) {
  // Both limits are set before the endpoint starts. The short timeout also keeps the wait for the
  // silent client brief.
  core_test_api::url_endpoint_settings().io_timeout = std::chrono::milliseconds(200);
  core_test_api::url_endpoint_settings().max_link_bytes = 1024;
  ASSERT_EQ(start_endpoint(), json::array({0, nullptr}));
  // This client sends nothing and stays open until the good link has arrived.
  int silent = connect_raw(endpoint_path());
  ASSERT_GE(silent, 0);
  int oversized = connect_raw(endpoint_path());
  ASSERT_GE(oversized, 0);
  // Four times the limit of 1024 bytes; links(1) below shows that none of it was passed on as a
  // link.
  std::string big(4096, 'x');
  ASSERT_EQ(::write(oversized, big.data(), big.size()), static_cast<ssize_t>(big.size()));
  ::shutdown(oversized, SHUT_WR);

  EXPECT_EQ(send_link("corvalis://file-transfer/42"), json::array({0, nullptr}));
  EXPECT_EQ(links(1), std::vector<std::string>{"corvalis://file-transfer/42"});
  ::close(silent);
  ::close(oversized);

  // Bytes that are not UTF-8 arrive replaced, and the endpoint goes on.
  int garbled = connect_raw(endpoint_path());
  ASSERT_GE(garbled, 0);
  // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes one U+FFFD and the "a" is kept.
  ASSERT_EQ(::write(garbled, "a\xff\xfe", 3), 3);
  ::close(garbled);
  EXPECT_EQ(send_link("corvalis://connect/9"), json::array({0, nullptr}));
  EXPECT_EQ(links(3), (std::vector<std::string>{"corvalis://file-transfer/42", "a\uFFFD\uFFFD", "corvalis://connect/9"}));
}

TEST_F(DeepLinks, AClientThatDribblesIsDroppedAtItsDeadline) {
  // With a byte every 100 ms, a 300 ms limit on each read would never expire; only a deadline for
  // the whole link ends this client.
  core_test_api::url_endpoint_settings().io_timeout = std::chrono::milliseconds(300);
  ASSERT_EQ(start_endpoint(), json::array({0, nullptr}));
  // One byte per 100 ms: every single read comes in time, the link never ends.
  int slow = connect_raw(endpoint_path());
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false};
  std::thread dribbler([&] {
    // Bounded at 600 rounds of 100 ms, about a minute, should the stop flag never be set.
    for (int i = 0; i < 600 && !stop; ++i) {
      // Once the endpoint has dropped the connection a send fails; MSG_NOSIGNAL turns the SIGPIPE
      // that would kill the test program into an error return.
      if (::send(slow, "x", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_EQ(send_link("corvalis://connect/5"), json::array({0, nullptr}));
  EXPECT_EQ(links(1), std::vector<std::string>{"corvalis://connect/5"});
  stop = true;
  // Joined before the descriptor is closed, so the thread cannot send on a closed or reused
  // number.
  dribbler.join();
  ::close(slow);
}

TEST_F(DeepLinks, WithoutAnEndpointTheLinkFails) {
  json reply = send_link("corvalis://connect/1");
  // The first element of a reply is its status: 0 for success, 1 for an error.
  EXPECT_EQ(reply[0], 1) << reply;
  EXPECT_TRUE(posted_to(main_events).empty());
}

TEST_F(DeepLinks, AnotherLiveInstanceKeepsTheEndpointAndAStaleSocketIsReplaced) {
  ASSERT_EQ(start_endpoint(), json::array({0, nullptr}));
  const std::filesystem::path path = endpoint_path();
  core_test_api::stop_url_endpoint();
  ASSERT_FALSE(std::filesystem::exists(path)) << "a stopped endpoint removes its socket";
  // Another process's endpoint, listening.
  int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // bind creates the socket file and fails if the path exists, which is why the removal is
  // asserted first.
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The listener never calls accept; the backlog is enough for a connect to it to succeed.
  ASSERT_EQ(::listen(other, 4), 0);
  json refused = start_endpoint();
  EXPECT_EQ(refused[0], 1) << refused;
  EXPECT_TRUE(std::filesystem::exists(path)) << "the other instance's socket stays";

  // That instance ended without removing its socket.
  ::close(other);
  // Closing a bound Unix socket leaves its file behind, so the path still exists here but nobody
  // listens on it.
  ASSERT_EQ(start_endpoint(), json::array({0, nullptr}));
  EXPECT_EQ(send_link("corvalis://connect/7"), json::array({0, nullptr}));
  EXPECT_EQ(links(1), std::vector<std::string>{"corvalis://connect/7"});
}

TEST_F(CoreLibrary, TheHomeFolderIsTheUsersUnlessTheWindowGivesOne) {
  auto home = [] {
    return reply_of(wire_main_get_home_dir);
  };
  auto set_home = [](const char* folder) {
    reply_of(wire_main_set_home_dir, raw::text(folder));
  };
  // Read before any override, which pins the default to the temporary HOME.
  EXPECT_EQ(home(), core_test::temp_home->home().string());
  set_home("/srv/shared-home");
  EXPECT_EQ(home(), "/srv/shared-home");
  set_home("");
  EXPECT_EQ(home(), core_test::temp_home->home().string());
}

TEST_F(CoreLibrary, TheConnectionManagerHidesOnlyWithPasswordApprovalAndThePermanentPassword) {
  struct Case {
    const char* approve_mode;
    const char* verification_method;
    const char* allow_hide_cm;
    const char* hide_cm;
  };
  // The first row is the only one that hides the window. Each other row changes a single setting
  // from it, so a failure names the condition that was missed; the last shows that the "Y" is
  // case-sensitive.
  const Case cases[] = {
      {"password", "use-permanent-password", "Y", "true"},
      {"both", "use-permanent-password", "Y", "false"},
      {"password", "use-temporary-password", "Y", "false"},
      {"password", "use-permanent-password", "", "false"},
      {"password", "use-permanent-password", "y", "false"},
  };
  auto set_option = [](const char* key, const char* value) {
    reply_of(wire_main_set_option, raw::text(key), raw::text(value));
  };
  auto config = [](const char* name) {
    return reply_of(wire_cm_get_config, raw::text(name));
  };
  for (const Case& c : cases) {
    // All three options are written on every pass, so no row inherits a value from the one before.
    set_option("approve-mode", c.approve_mode);
    set_option("verification-method", c.verification_method);
    set_option("allow-hide-cm", c.allow_hide_cm);
    EXPECT_EQ(config("hide_cm"), c.hide_cm) << c.approve_mode << " " << c.verification_method << " " << c.allow_hide_cm;
  }
  EXPECT_EQ(config("something-else"), "");
}

}  // namespace
}  // namespace bridge_test
