// Who gets through the protected endpoint: clients run as processes of their
// own under root or uid 65534, running this test program (the server's own
// executable here) or another one.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/custom_client.h"
#include "endpoint_fixture.h"
#include "ipc/ipc_auth.h"
#include "ipc/ipc_connection.h"
#include "ipc/ipc_server_settings.h"
#include "ipc/unix_credentials/unix_credentials.h"
#include "service_test_support.h"
#include "test_support/heap_meter.h"
#include "test_support/reachable.h"
#include "zev_common/bytes_codec.h"
#include "zev_common/config/options.h"

namespace service::testing {
namespace {

namespace fs = std::filesystem;

#define REQUIRE_ROOT() \
  if (!running_as_root()) GTEST_SKIP() << "needs root: clients of another uid"

// Runs the protected endpoint for each test and skips where the test program is not root, since
// only root can start clients under another uid.
class AdmissionTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    // A skip in SetUp keeps the test body from running, but TearDown still runs. It then finds no
    // server, and resetting the empty optional does nothing.
    if (!running_as_root()) GTEST_SKIP() << "needs root: clients of another uid";
    // Started after the base SetUp, which chooses the application name that the socket's folder is
    // built from.
    server_.emplace("_service");
    ASSERT_TRUE(server_->ok()) << server_->setup().error().message;
  }
  void TearDown() override {
    // The server's thread has to end before the base class takes down the state it works with.
    server_.reset();
    EndpointTest::TearDown();
  }

  // The tail of the warning for a peer of uid 65534. With an empty argument it stops after
  // "active_uid=" and so matches such a warning whatever the owner was.
  std::string uid_rejection(const std::string& active) const {
    return "Rejected unauthorized connection on protected service-scoped IPC channel: "
           "postfix=_service, "
           "peer_uid=Some(65534), active_uid=" +
           active;
  }

  std::optional<ServerThread> server_;
};

// Two requests from root are both answered, so an answered sync does not use up the client's
// admission.
TEST_F(AdmissionTest, RootRunningTheServiceExecutableGetsTheConfiguration) {
  EXPECT_EQ(client(0, "sync", 2),
            (std::vector<std::string>{"answer SyncConfig+", "answer SyncConfig+"}));
}

TEST_F(AdmissionTest, AnswerLeavesOutTheMachinesOwnRecoveryOption) {
  zev_common::config::set_option("reg_recovery", "Y");
  zev_common::config::set_option("custom-rendezvous-server", "rs.example");
  ASSERT_EQ(zev_common::config::get_option("reg_recovery"), "Y");
  // This test program is the server's own executable: ask from here.
  boost::asio::io_context io;
  // Stays empty when connecting or sending fails, so the assertion after the run catches those
  // cases too.
  std::optional<ipc::IpcReceive> answer;
  // The lambda may capture locals by reference because io.run() returns only after the coroutine
  // has finished.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto connection = co_await ipc::ipc_connect(service_socket(), 20000);
        if (!connection) co_return;
        if (!co_await ipc::ipc_send(*connection, ipc::data::SyncConfig{})) co_return;
        answer = co_await ipc::ipc_next_timeout(*connection, 20000);
      },
      boost::asio::detached);
  io.run();
  // Three layers are checked: the coroutine got as far as receiving, the receive succeeded, and
  // the message could be read.
  ASSERT_TRUE(answer && *answer && **answer);
  const auto* sync = std::get_if<ipc::data::SyncConfig>(&***answer);
  ASSERT_TRUE(sync && sync->value);
  const auto& options = (*sync->value)->second.options;
  EXPECT_EQ(options.count("reg_recovery"), 0u);
  EXPECT_EQ(options.at("custom-rendezvous-server"), "rs.example");
  // The stored option must survive, which shows that the answer was stripped and not the
  // configuration itself.
  EXPECT_EQ(zev_common::config::get_option("reg_recovery"), "Y") << "only the answer leaves it out";
}

// Of the first 100 rejections one is logged and 99 are held back by the one-hour interval. The
// last client comes with the interval at zero, and its warning counts those 99 and itself, hence
// x100.
TEST_F(AdmissionTest, OtherUidIsClosedWithOneWarningPerInterval) {
  ipc::ipc_server_settings().admission_warning_interval = std::chrono::hours(1);
  const auto lines = client(kNobody, "sync", 100);
  EXPECT_EQ(lines, std::vector<std::string>(100, "closed"));
  // The interval is over for the next rejection: it reports all it held back.
  ipc::ipc_server_settings().admission_warning_interval = std::chrono::milliseconds(0);
  EXPECT_EQ(client(kNobody, "sync"), std::vector<std::string>{"closed"});

  const auto warnings = lines_with(log_text(), "Rejected unauthorized connection");
  ASSERT_EQ(warnings.size(), 2u) << log_text();
  // The first warning ends right after the uid, with no count, since it stands for a single
  // rejection.
  EXPECT_TRUE(warnings[0].ends_with(uid_rejection("None"))) << warnings[0];
  EXPECT_TRUE(warnings[1].ends_with(uid_rejection("None") + " (x100)")) << warnings[1];
  EXPECT_EQ(lines_with(log_text(), " WARN ").size(), 2u) << "the other sites stay quiet";
}

// Being the console's owner passes the uid check, but a sync is also held against the user's main
// endpoint. The same client is refused while that socket does not exist and answered when it is
// given the socket's path.
TEST_F(AdmissionTest, ConsoleOwnerGetsThroughOnlyAsItsOwnMainServer) {
  set_console_owner(kNobody);
  const std::string main_socket = "/tmp/" + app_name_ + "-65534/ipc";
  // Admitted, but not the server of its own main endpoint: nobody serves it.
  EXPECT_EQ(client(kNobody, "sync"), std::vector<std::string>{"closed"});
  const auto rejected = lines_with(log_text(), "Rejected service sync client: ");
  ASSERT_EQ(rejected.size(), 1u) << log_text();
  // The reason is the system's error for connecting to a socket path that does not exist.
  EXPECT_TRUE(rejected[0].ends_with("Rejected service sync client: No such file or directory"))
      << rejected[0];

  EXPECT_EQ(client(kNobody, "sync", 1, main_socket),
            std::vector<std::string>{"answer SyncConfig+"});
  // Neither attempt may have failed on the uid, or the test would have passed through the wrong
  // check.
  EXPECT_TRUE(lines_with(log_text(), uid_rejection("")).empty());
}

// The main endpoint exists here, but the process behind it is this test and not the client, so the
// refusal gives another reason than a missing socket.
TEST_F(AdmissionTest, SyncFromAnotherProcessThanTheUsersMainServerIsRejected) {
  set_console_owner(kNobody);
  // The user's main endpoint is served, by a process other than the client.
  fs::create_directory("/tmp/" + app_name_ + "-65534");
  const std::string main_socket = "/tmp/" + app_name_ + "-65534/ipc";
  boost::asio::io_context io;
  // Listening is enough: the kernel completes a connection to a listening Unix socket by itself,
  // so no accept call is needed for the server's check to find a peer.
  boost::asio::local::stream_protocol::acceptor main_server(io, main_socket);
  EXPECT_EQ(client(kNobody, "sync"), std::vector<std::string>{"closed"});
  const auto rejected = lines_with(log_text(), "Rejected service sync client: ");
  ASSERT_EQ(rejected.size(), 1u) << log_text();
  EXPECT_TRUE(
      rejected[0].ends_with("Rejected service sync client: Expected the user main IPC server"))
      << rejected[0];
}

// The uid is the right one, so only the program's path can be the cause of the refusal.
TEST_F(AdmissionTest, ConsoleOwnerRunningAnotherExecutableIsRejected) {
  set_console_owner(kNobody);
  // The arguments are the uid to run under, the socket, the message and the number of requests.
  const auto lines =
      run_client(SERVICE_CLIENT, {std::to_string(kNobody), service_socket(), "sync", "1"});
  EXPECT_EQ(lines, std::vector<std::string>{"closed"});
  const auto rejected = lines_with(log_text(), "due to executable mismatch");
  ASSERT_EQ(rejected.size(), 1u) << log_text();
  // Checked only up to the opening bracket, because the child's process id differs from run to
  // run.
  EXPECT_NE(rejected[0].find("postfix=_service, peer_pid=Some("), std::string::npos) << rejected[0];
  EXPECT_NE(rejected[0].find("err=Peer executable path mismatch on ipc channel '_service'"),
            std::string::npos)
      << rejected[0];
}

// The executable check holds its warnings back in the same way as the uid check: one line for the
// first of 100 rejections, then one that counts the 99 held back and the last one.
TEST_F(AdmissionTest, AnotherExecutableIsClosedWithOneWarningPerInterval) {
  set_console_owner(kNobody);
  ipc::ipc_server_settings().admission_warning_interval = std::chrono::hours(1);
  const auto lines =
      run_client(SERVICE_CLIENT, {std::to_string(kNobody), service_socket(), "sync", "100"});
  EXPECT_EQ(lines, std::vector<std::string>(100, "closed"));
  ipc::ipc_server_settings().admission_warning_interval = std::chrono::milliseconds(0);
  EXPECT_EQ(run_client(SERVICE_CLIENT, {std::to_string(kNobody), service_socket(), "sync", "1"}),
            std::vector<std::string>{"closed"});

  const auto warnings = lines_with(log_text(), "due to executable mismatch");
  ASSERT_EQ(warnings.size(), 2u) << log_text();
  // A count would end the line with a bracket. Without one the message ends with its own closing
  // quote, which the next check looks for in front of the count.
  EXPECT_FALSE(warnings[0].ends_with(")")) << warnings[0];
  EXPECT_TRUE(warnings[1].ends_with("' (x100)")) << warnings[1];
}

// Root running this program passes admission, so what ends the connection is the kind of message
// alone.
TEST_F(AdmissionTest, NonSyncMessageEndsTheConnection) {
  EXPECT_EQ(client(0, "options"), std::vector<std::string>{"closed"});
  EXPECT_EQ(
      lines_with(log_text(),
                 "Rejected non-sync data on protected _service IPC channel: postfix=_service, "
                 "data_kind=Discriminant(11), peer_uid=Some(0)")
          .size(),
      1u);
}

// A plain blocking client of the protected endpoint, for tests that need to
// stop inside a frame. Every read gives up after the guard, so that a server
// that never closes fails the test rather than hanging it.
class RawClient {
 public:
  // Returns as soon as the kernel has connected the socket, which can be before the server accepts
  // it. A refusal therefore shows up only at the next read.
  explicit RawClient(const std::string& path) : socket_(io_) {
    socket_.connect(boost::asio::local::stream_protocol::endpoint(path));
    const timeval guard{std::chrono::duration_cast<std::chrono::seconds>(kGuard).count(), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  // The frame of a message of `length` bytes, cut after `sent` of its bytes.
  void send_frame(std::size_t length, std::size_t sent) {
    zev_common::ByteBuffer frame;
    std::string text = ipc::encode_data(ipc::data::SyncConfig{});
    // Pads the message with spaces to the wanted length, so that the frame can be made any size
    // from there up.
    text.resize(length, ' ');
    // The codec is given the full text, so the header announces the whole length even when only
    // part of the frame is sent.
    ASSERT_TRUE(zev_common::BytesCodec(false, ipc::kMaxIpcFrameLength)
                    .encode_frame(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), frame));
    // The server may already have closed the connection, which is expected in some tests. The
    // following next() reports it.
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(frame.data(), std::min(sent, frame.size())), ignored);
  }
  // Asks for the text's own length, so nothing is padded, and SIZE_MAX is cut down to the frame's
  // size, so the frame goes out whole.
  void send_sync() { send_frame(ipc::encode_data(ipc::data::SyncConfig{}).size(), SIZE_MAX); }
  // "answer" when bytes came, "closed" at the end of the stream, else the error.
  std::string next() {
    char byte[256];
    boost::system::error_code ec;
    socket_.read_some(boost::asio::buffer(byte), ec);
    if (!ec) return "answer";
    // A Unix socket closed with unread data in its queue reports a reset instead of an end of
    // stream, so both mean that the server closed.
    if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) return "closed";
    return ec.message();
  }
  void close() { socket_.close(); }

 private:
  boost::asio::io_context io_;
  boost::asio::local::stream_protocol::socket socket_;
};

// Three clients fill the cap, four more are turned away, and a freed place can be used again.
TEST_F(AdmissionTest, ConnectionsPastTheCapAreClosedAtAcceptWithOneWarning) {
  // Changed while the server is already running, so the cap has to be read when a connection
  // arrives.
  ipc::ipc_server_settings().max_service_connections = 3;
  std::vector<std::unique_ptr<RawClient>> held;
  // Connected first and kept open: connections are accepted in the order they were made, so these
  // three hold the places.
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawClient>(service_socket()));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(RawClient(service_socket()).next(), "closed") << "past the cap, " << i;
  // The three at the cap are served all along.
  for (auto& client : held) {
    client->send_sync();
    EXPECT_EQ(client->next(), "answer");
  }
  // A place that frees is taken by the next client; the server may see the
  // end after that client's accept, so a few may still find it full.
  held[1]->close();
  std::string last;
  // Each attempt is a new connection, because one that was refused stays closed. The loop ends at
  // the first answer.
  for (int attempt = 0; attempt < 100 && last != "answer"; ++attempt) {
    RawClient client(service_socket());
    client.send_sync();
    last = client.next();
  }
  EXPECT_EQ(last, "answer");
  const auto warnings = lines_with(log_text(), "Refused connections on service-scoped IPC channel");
  // The four refusals and any among the retries share one line, which names the cap of 3.
  ASSERT_EQ(warnings.size(), 1u) << log_text();
  EXPECT_TRUE(warnings[0].ends_with("3 open, the most allowed: postfix=_service")) << warnings[0];
}

// One client stops after the first byte of a frame and one halfway through it, and both must be
// closed. The third has sent nothing and must stay connected.
TEST_F(AdmissionTest, AFrameLeftUnfinishedIsClosedAtItsDeadline) {
  const auto deadline = std::chrono::milliseconds(300);
  ipc::ipc_server_settings().service_frame_deadline = deadline;
  RawClient idle(service_socket());
  RawClient in_header(service_socket());
  RawClient in_body(service_socket());
  // Taken before anything is sent, so the measured time can only be longer than the server's own
  // wait and the lower bound holds.
  const auto start = std::chrono::steady_clock::now();
  in_header.send_frame(1000, 1);
  in_body.send_frame(1000, 500);
  EXPECT_EQ(in_header.next(), "closed");
  EXPECT_EQ(in_body.next(), "closed");
  EXPECT_GE(std::chrono::steady_clock::now() - start, deadline);
  // Between frames there is no deadline: the idle client is still served.
  idle.send_sync();
  EXPECT_EQ(idle.next(), "answer");
  // Two lines and not three: the idle client must not have been counted as late.
  EXPECT_TRUE(lines_with(log_text(), "a frame was not finished in time").size() == 2u) << log_text();
}

// Sixteen clients each leave a frame of nearly 1 MiB unfinished while only four places exist.
// Memory has to follow the cap and not the number of clients.
TEST_F(AdmissionTest, ConnectionsHoldingLargeFramesAreBoundedAndGiveTheirMemoryBack) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kCap = 4;
  ipc::ipc_server_settings().max_service_connections = kCap;
  ipc::ipc_server_settings().service_frame_deadline = std::chrono::milliseconds(500);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 16; ++i) clients.push_back(std::make_unique<RawClient>(service_socket()));
  // The peak is reset and the baseline taken once the clients exist, so their own objects are not
  // counted as growth.
  test_support::reset_heap_peak();
  const std::size_t before = test_support::heap_in_use();
  // Sends 7/8 MiB of a frame announced as 64 bytes short of 1 MiB, so the server has to hold the
  // data until the deadline closes the connection.
  for (auto& client : clients) client->send_frame(kMiB - 64, kMiB - kMiB / 8);
  for (auto& client : clients) EXPECT_EQ(client->next(), "closed");
  // The limit is 4 * 5 MiB / 2 = 10 MiB, or 2.5 MiB for each place. Sixteen buffers of 7/8 MiB
  // would come to 14 MiB and fail.
  EXPECT_LE(test_support::heap_peak() - before, kCap * 5 * kMiB / 2);
  EXPECT_LE(test_support::heap_in_use(), before + kMiB / 4) << "given back once they closed";
}

// The rule each postfix applies, to a real connection of root from this
// program and one of 65534 from a child.
TEST(AdmissionRules, ByPostfix) {
  if (!running_as_root()) GTEST_SKIP() << "needs root: a client of another uid";
  const test_support::TempDir temp("amberlyn-rules");
  // Uid 65534 has to pass through the folder to reach the socket, and connecting to it also needs
  // write permission on the socket file.
  fs::permissions(temp.path(), fs::perms::all);
  const std::string path = (temp / "rules").native();
  boost::asio::io_context io;
  boost::asio::local::stream_protocol::acceptor acceptor(io, path);
  ::chmod(path.c_str(), 0666);

  boost::asio::local::stream_protocol::socket root_client(io);
  root_client.connect(path);
  // Accepted before the other client is started, so there is no doubt which accepted socket
  // belongs to which uid.
  auto root_peer = acceptor.accept();
  // The child waits for an answer that never comes until its peer closes.
  auto nobody_run = std::async(std::launch::async, [&] {
    auto self = ipc::current_executable_path();
    return run_client(*self, {"--as-client", std::to_string(kNobody), path, "sync", "1"});
  });
  auto nobody_peer = acceptor.accept();

  struct Row {
    std::string postfix;
    bool root;
    bool nobody;
  };
  // The empty postfix, _service and names starting with _uinput_ admit root but not 65534. Without
  // the final underscore _uinput is outside that group and admits both, as _other does.
  const Row rows[] = {
      {"", true, false},           {"_service", true, false}, {"_uinput_", true, false},
      {"_uinput_kb", true, false}, {"_uinput", true, true},   {"_other", true, true},
  };
  const std::function<bool()> installed = [] { return common::is_installed_in_applications(); };
  // The same two connections serve for every row, because the check looks at the peer behind the
  // descriptor and takes the postfix as an argument.
  for (const auto& row : rows) {
    EXPECT_EQ(ipc::admit_ipc_peer(root_peer.native_handle(), row.postfix, installed), row.root)
        << "root, '" << row.postfix << "'";
    EXPECT_EQ(ipc::admit_ipc_peer(nobody_peer.native_handle(), row.postfix, installed), row.nobody)
        << "65534, '" << row.postfix << "'";
  }
  // Closing comes before get(): it is what lets the child print "closed" and exit.
  nobody_peer.close();
  EXPECT_EQ(nobody_run.get(), std::vector<std::string>{"closed"});
}

// The main endpoint of a user's own server (not root): a peer of the same user is held to this
// very executable only in installed mode. Run in a child that became that user, with one peer
// that is this program and one that connected and then became another program.
TEST(AdmissionRules, InstalledModeHoldsTheSameUserToThisExecutable) {
  if (!running_as_root()) GTEST_SKIP() << "needs root: a server of another uid";
  // The check reads the path of the running program, so uid 65534 must be able to reach and run
  // it.
  if (!test_support::runnable_by(fs::read_symlink("/proc/self/exe"), kNobody, kNobody)) {
    GTEST_SKIP() << "uid " << kNobody << " cannot reach this program: a folder above it is closed to others";
  }
  const test_support::TempDir temp("amberlyn-installed");
  fs::permissions(temp.path(), fs::perms::all);
  const std::string path = (temp / "main").native();
  // The uid is given up in a child so that the test program itself stays root. The child leaves
  // through _exit with its findings in the exit status, and so never runs the rest of the test
  // program a second time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int result = 0;
    // The group goes first, since a process that has given up root may no longer change it. A
    // change of uid can also clear the dumpable flag, which would hand the process's /proc entries
    // to root, so the next line sets it again.
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(100);
    ::prctl(PR_SET_DUMPABLE, 1);
    boost::asio::io_context io;
    boost::asio::local::stream_protocol::acceptor acceptor(io, path);
    boost::asio::local::stream_protocol::socket own(io);
    own.connect(path);
    auto own_peer = acceptor.accept();
    // This peer connects while it is still a copy of this program and only then runs sleep. The
    // process id stays the same across the exec, so looking the peer up by it finds the new
    // program.
    const pid_t other = ::fork();
    if (other == 0) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // kept across the exec
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // Copies one byte less than the field holds. The address was zeroed, so the path always ends
      // in a zero byte.
      std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(101);
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(102);
    }
    auto other_peer = acceptor.accept();
    // The peer counts as the other program once its exec is done.
    const std::string exe = "/proc/" + std::to_string(other) + "/exe";
    // Looks up to 5000 times with 1 ms between, about five seconds. The error_code form keeps a
    // process that has gone from throwing here.
    for (int i = 0; i < 5000; ++i) {
      std::error_code ec;
      if (fs::read_symlink(exe, ec).filename() == "sleep") break;
      ::usleep(1000);
    }
    // Fixed answers take the place of the real installation check, so both modes can be tried on
    // any machine.
    const std::function<bool()> installed = [] { return true; };
    const std::function<bool()> elsewhere = [] { return false; };
    // Each unexpected outcome sets a bit of its own, so one exit status can report several. A
    // result of 5, for instance, means that in installed mode this program was refused and the
    // other one admitted.
    if (!ipc::admit_ipc_peer(own_peer.native_handle(), "", installed)) result |= 1;
    if (!ipc::admit_ipc_peer(own_peer.native_handle(), "", elsewhere)) result |= 2;
    // The one case of the four where being admitted is the failure.
    if (ipc::admit_ipc_peer(other_peer.native_handle(), "", installed)) result |= 4;
    if (!ipc::admit_ipc_peer(other_peer.native_handle(), "", elsewhere)) result |= 8;
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to take bits from, so this is settled first.
  ASSERT_TRUE(WIFEXITED(status));
  const int result = WEXITSTATUS(status);
  EXPECT_FALSE(result & 1) << "this program, installed";
  EXPECT_FALSE(result & 2) << "this program, not installed";
  EXPECT_FALSE(result & 4) << "another program, installed";
  EXPECT_FALSE(result & 8) << "another program, not installed";
  // The four bits add up to 15 at most, so 100 and above can only mean a failed setup. As 100 is
  // 64 + 32 + 4, the check of bit 4 fails along with it, and this message tells the real cause.
  EXPECT_LT(result, 100) << "the child could not set itself up";
}

}  // namespace
}  // namespace service::testing
