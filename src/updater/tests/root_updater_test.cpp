/*
 * Drives the updater's passes, its start-up phase and its helpers for images, bundles and sessions
 * against a simulated machine, and checks waits, log lines and leftover files. The fixture points
 * each path, tool and clock in settings_ at test doubles, and a test then publishes a release,
 * starts a UserServer and calls run_update_pass directly. Outcomes are read back from the returned
 * wait, the log file, the stub call log and the list of requests the release server saw. The
 * server handler and the test share files_ under a mutex, while UserServer answers on a thread of
 * its own. The last part checks gui_session_uids alone, with stub commands fed through environment
 * variables.
 */
#include "updater/root_updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <sstream>
#include <fstream>
#include <thread>

#include "ipc/ipc_client.h"
#include "ipc/ipc_connection.h"
#include "ipc_test_support.h"
#include "loopback_http.h"
#include "signing.h"
#include "test_support/temp_dir.h"
#include "updater/gui_sessions.h"
#include "updater/root_install.h"
#include "zev_common/config/config.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/paths.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/logger.h"
#include "zev_common/tls/tls_choice.h"
#include "zevs_http/http_client.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
namespace lt = zevs_http::testing;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

const fs::path kStubs = UPDATER_STUBS_DIR;

// The main IPC endpoint of this user's server process, answering the
// active-connection question: free for the first `free_answers` questions,
// busy after that.
class UserServer {
 public:
  // The accept coroutine is spawned before the thread starts, because io_context::run() returns at
  // once when it has no work, and nobody would then answer.
  UserServer(const fs::path& path, int free_answers) : free_answers_(free_answers), acceptor_(ipc::testing::listen_at(io_, path)) {
    boost::asio::co_spawn(io_, accept(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The pending accept would keep run() going for ever, so the context is stopped first. The join
  // must come before the members are destroyed: the thread still uses io_ and acceptor_, and
  // destroying a joinable std::thread ends the program. The socket file stays on disk.
  ~UserServer() {
    io_.stop();
    thread_.join();
  }
  int asked() const { return asked_; }

 private:
  boost::asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      // as_tuple turns a failed accept into a value, so the loop ends quietly instead of throwing
      // out of a detached coroutine.
      if (ec) co_return;
      boost::asio::co_spawn(io_, answer(std::move(socket)), boost::asio::detached);
    }
  }
  boost::asio::awaitable<void> answer(boost::asio::local::stream_protocol::socket socket) {
    ipc::IpcConnection connection(std::move(socket));
    // One connection may carry several questions; the loop ends when nothing more can be read. The
    // content of a message is not looked at, so whatever arrives counts as a question.
    for (;;) {
      auto received = co_await ipc::ipc_next(connection);
      if (!received) co_return;
      // The old count is compared, then raised. With free_answers 1, the first question sees 0 < 1
      // and gets "free", the second sees 1 < 1 and gets "busy"; with 0, even the first is busy.
      // The count runs across all connections.
      const bool free = asked_++ < free_answers_;
      const std::string frame = ipc::testing::frame_of(free ? R"({"t":"HasNoActiveConns","c":true})"
                                                            : R"({"t":"HasNoActiveConns","c":false})");
      // The frame is a local of the coroutine, so it outlives the suspended write that refers to
      // it.
      auto [werr, n] = co_await boost::asio::async_write(connection.socket(), boost::asio::buffer(frame),
                                                         boost::asio::as_tuple(boost::asio::use_awaitable));
      if (werr) co_return;
    }
  }
  const int free_answers_;
  // Raised on the server's thread and read by the test through asked(), hence atomic.
  std::atomic<int> asked_{0};
  // Must be declared before acceptor_, which is built on it, and is therefore destroyed after it.
  boost::asio::io_context io_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  std::thread thread_;
};

// A machine in a temporary folder: the installed bundle, both property
// lists, stand-in tools, a release server (version check, signed metadata,
// image) on loopback HTTPS, this user's server process, a log file and a
// clock that only the test moves. Every wait is recorded, none is slept.
class RootUpdaterTest : public ipc::testing::IpcEndpointTest {
 protected:
  zev_common::testing::TestCa ca{"release"};

  // Works in layers: the machine's files, the settings that point to them, TLS and the release
  // server, and last the logger. A fatal assertion here makes the test framework skip the test
  // body but still run TearDown.
  void SetUp() override {
    IpcEndpointTest::SetUp();
    ipc::ipc_client_settings().exchange_answer_timeout_ms = 10000;  // a guard only
    zev_common::config::OVERRIDE_SETTINGS().insert("allow-auto-update", "Y");
    root_ = temp_ / "machine";
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "LaunchDaemons");
    fs::create_directories(root_ / "LaunchAgents");
    stub_log_ = root_ / "stub-calls";
    stub_env_.emplace("UPDATER_STUB_LOG", stub_log_.string());

    // The installed bundle, whose main executable (this program) serves the users' endpoints.
    installed_ = ipc::ipc_client_settings().applications_folder / (app_name_ + ".app");
    fs::create_directories(installed_ / "Contents/MacOS");
    // The link is resolved first: a link to /proc/self/exe itself would name whichever process
    // happens to read it, not this program.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), installed_ / "Contents/MacOS" / app_name_);
    write_info_plist(installed_ / "Contents/Info.plist", "com.tallowmere." + app_name_, "1.5.4");

    settings_.stock_app_name = app_name_;
    settings_.failure_marker = root_ / "updatefailed";
    settings_.lock_file = root_ / "update.lock";
    settings_.temp_folder = root_ / "tmp";
    settings_.applications = ipc::ipc_client_settings().applications_folder;
    settings_.launchd = {root_ / "LaunchDaemons", root_ / "LaunchAgents"};
    std::ofstream(macos_integration::daemon_plist_path(settings_.launchd, app_name_)) << "<plist>daemon</plist>";
    std::ofstream(macos_integration::agent_plist_path(settings_.launchd, app_name_)) << "<plist>agent</plist>";
    settings_.mktemp = "mktemp";
    // The work, mount and download templates all lie in root_/tmp, so temp_entries() sees whatever
    // a pass leaves behind.
    settings_.work_dir_template = (root_ / "tmp/.corvalisupdate-root-XXXXXX").string();
    settings_.mount_dir_template = (root_ / "tmp/.corvalismount-XXXXXX").string();
    settings_.download.mktemp = "mktemp";
    settings_.download.download_dir_template = (root_ / "tmp/.corvalisdownload-XXXXXX").string();
    settings_.diskutil = (kStubs / "diskutil").string();
    settings_.hdiutil = (kStubs / "hdiutil").string();
    settings_.ditto = (kStubs / "ditto").string();
    settings_.plist_buddy = (kStubs / "PlistBuddy").string();
    settings_.chmod = "chmod";
    settings_.bash = kStubs / "bash";
    // Only the user running the test counts as logged in, so the one endpoint that matters is
    // main_endpoint().
    settings_.gui_session_uids = [] { return std::vector<uint32_t>{::geteuid()}; };
    // The lambdas capture the fixture and read now_ at each call, so a change to now_ takes effect
    // at once. A recorded sleep does not advance the clock.
    settings_.now = [this] { return now_; };
    settings_.sleep = [this](std::chrono::nanoseconds d) { sleeps_.push_back(d); };

    // TLS toward the release server, trusting the test CA alone.
    zev_common::reset_tls_cache();
    ca.write_ca_file(temp_ / "roots.pem");
    zev_common::tls_settings() = zev_common::TlsSettings{};
    zev_common::tls_settings().system_roots_file = temp_ / "roots.pem";
    zev_common::tls_settings().builtin_adds_system_roots = true;
    zevs_http::http_client_settings().blocking_timeout = 120s;
    common::clear_software_update_url();
    server_.emplace(lt::server_tls(ca));
    // The request target must match a served path exactly; anything else gets a 404. The lock is
    // there because a test may publish while the server is answering.
    server_->set_handler([this](const lt::RecordedRequest& request) {
      std::lock_guard guard(files_lock_);
      auto found = files_.find(request.target);
      if (found == files_.end()) return lt::Reply{404, "", {}};
      return lt::Reply{200, found->second, {}};
    });
    settings_.version_check.endpoint = server_->url("/version/latest");
    settings_.version_check.timeout = 120s;
    // The download origin carries no path, as publish() puts the release path after it both in the
    // metadata and in the served files.
    settings_.download.release_origin = "https://" + server_->address();
    settings_.download.trusted_keys = {signer_.trusted()};

    zev_common::LoggerSettings log;
    log.folder = temp_ / "logs";
    log.base_name = "updater";
    auto logger = zev_common::FileLogger::create(log, zev_common::parse_log_filter("debug").filter, false);
    ASSERT_TRUE(logger);
    logger_ = *logger;
    log_file_ = log.folder / "updater_rCURRENT.log";
    zev_common::set_process_logger(logger_);
  }
  void TearDown() override {
    zev_common::set_process_logger(nullptr);
    // The server has to go here, not in the fixture's destructor: files_ and files_lock_ are
    // declared after server_, so they would be destroyed first while its handler could still use
    // them.
    server_.reset();
    common::clear_software_update_url();
    zev_common::tls_settings() = zev_common::TlsSettings{};
    zevs_http::http_client_settings() = zevs_http::HttpClientSettings{};
    zev_common::reset_tls_cache();
    stub_env_.reset();
    IpcEndpointTest::TearDown();
  }

  static void write_info_plist(const fs::path& path, const std::string& id, const std::string& version) {
    std::ofstream(path) << "<plist><dict>\n<key>CFBundleIdentifier</key><string>" << id
                        << "</string>\n<key>CFBundleShortVersionString</key><string>" << version
                        << "</string>\n</dict></plist>\n";
  }
  // A second call for the same path replaces the body, which is how a later publish() takes over
  // the version check's answer.
  void serve(const std::string& path, std::string body) {
    std::lock_guard guard(files_lock_);
    files_[path] = std::move(body);
  }
  // Offers release `version` whose image holds a bundle with that version
  // (and `id`, or the installed identifier) and the `programs` of the service.
  void publish(const std::string& version, std::optional<std::string> id = std::nullopt,
               const std::vector<std::string>& programs = {"service", "service-daemon"}) {
    // The offer names the version only through the last part of the tag's URL.
    serve("/version/latest", ordered_json{{"url", "https://code.amberlyn.example/corvalis/corvalis/releases/tag/" + version}}.dump());
    const fs::path staging = temp_ / ("staging-" + version);
    fs::create_directories(staging / (app_name_ + ".app/Contents/MacOS"));
    write_info_plist(staging / (app_name_ + ".app/Contents/Info.plist"), id.value_or("com.tallowmere." + app_name_), version);
    // Leaving a name out of `programs` yields a bundle that is correctly signed yet incomplete.
    for (const auto& program : programs) std::ofstream(staging / (app_name_ + ".app/Contents/MacOS") / program) << "new service";
    const fs::path image_file = temp_ / ("image-" + version + ".tar");
    ASSERT_EQ(std::system(("tar -cf '" + image_file.string() + "' -C '" + staging.string() + "' .").c_str()), 0);
    std::ifstream in(image_file, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), {}};
    const std::string base = "/corvalis/corvalis/releases/download/" + version + "/";
    const std::string name = app_name_ + "-" + version + ".dmg";
    // Size and hash come from the bytes read back from the archive. The metadata is turned into
    // text once, and that same string is both signed and served, since the signature covers exact
    // bytes.
    const std::string metadata =
        testing::metadata_json("test-key", version, version,
                               ordered_json::array({testing::artifact_json(settings_.download.release_origin + base + name,
                                                                           name, image.size(), testing::sha256_hex(image))}))
            .dump();
    serve(base + "corvalis-update.json", metadata);
    serve(base + "corvalis-update.json.sig", signer_.signature_file(metadata).dump());
    serve(base + name, image);
  }
  std::string log_text() {
    // Lines still held in the logger's buffer would be missed without the flush.
    logger_->flush();
    std::ifstream in(log_file_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool logged(std::string_view text) { return log_text().find(text) != std::string::npos; }
  // How many lines of the log hold `text`.
  size_t count_lines(std::string_view text) {
    std::istringstream lines(log_text());
    size_t count = 0;
    // Adds one for a matching line, however often the text occurs in it.
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
    return count;
  }
  std::string stub_calls() const {
    // If no stub has been called yet the file is absent and the result is empty, so checks that a
    // tool was not run still work.
    std::ifstream in(stub_log_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path main_endpoint() const { return zev_common::config::ipc_socket_folder(::geteuid(), "") + "/ipc"; }
  // Sets access and modification time alike, and on a symlink changes the link itself, not its
  // target. The part below a second is kept: 100.5 s since the epoch becomes 100 s and 500000000
  // ns. The back-off test relies on this for its marker 600.5 s old.
  static void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec times[2] = {{secs.count(), static_cast<long>((since - secs) / 1ns)},
                               {secs.count(), static_cast<long>((since - secs) / 1ns)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  fs::path root_;
  fs::path installed_;
  fs::path stub_log_;
  std::optional<test_support::ScopedEnv> stub_env_;
  RootUpdaterSettings settings_;
  // Taken once per test, so file ages reckoned from it are exact to the boundary, however slowly
  // the test runs.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::vector<std::chrono::nanoseconds> sleeps_;
  // Its key id must equal the one publish() writes into the metadata, and SetUp makes its key the
  // only trusted one.
  testing::TestSigner signer_{"test-key"};
  std::optional<lt::LoopbackHttpServer> server_;
  std::mutex files_lock_;
  std::map<std::string, std::string> files_;
  std::shared_ptr<zev_common::FileLogger> logger_;
  fs::path log_file_;
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test go on. Tests that never reach the lock do without it.
#define REQUIRE_ROOT_OWNED_LOCK() \
  if (::geteuid() != 0) GTEST_SKIP() << "the update lock must belong to root"

TEST_F(RootUpdaterTest, OnePassInstallsAVerifiedImage) {
  REQUIRE_ROOT_OWNED_LOCK();
  UserServer user(main_endpoint(), 1000);
  publish("1.5.5");
  // A launched install and a failed pass both return 1800 s, so the wait alone does not tell them
  // apart; the log lines below do.
  EXPECT_EQ(run_update_pass(settings_), 1800s) << log_text();
  EXPECT_TRUE(logged("[root-update] Update script launched.")) << log_text();
  EXPECT_TRUE(logged("[root-update] Downloaded and verified at ")) << log_text();
  // Pins the exact number of questions and the single 3 s wait of a successful pass. Asking more
  // or less often, or pausing elsewhere, fails here and needs a deliberate change of these values.
  EXPECT_EQ(user.asked(), 6);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::nanoseconds>{3s}));
  // The download folder is gone; the work folder is the script's, with all it needs.
  const auto entries = temp_entries();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].starts_with(".corvalisupdate-root-"));
  const fs::path work = root_ / "tmp" / entries[0];
  for (const char* name : {"corvalis_update.sh", "daemon_plist.bak", "agent_plist.bak"}) EXPECT_TRUE(fs::exists(work / name)) << name;
  EXPECT_TRUE(fs::is_regular_file(work / (app_name_ + ".app/Contents/MacOS/service")));
  // The stand-in shell was started with the script; it may still be writing its line.
  const std::string expected_launch = "bash " + (work / "corvalis_update.sh").string();
  // Polls for at most 6000 times 10 ms, one minute, and stops as soon as the line appears.
  for (int i = 0; i < 6000 && stub_calls().find(expected_launch) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(stub_calls().find(expected_launch), std::string::npos) << stub_calls();
  EXPECT_NE(stub_calls().find("hdiutil attach -readonly -nobrowse -mountpoint "), std::string::npos);
  // The installed bundle is untouched until the script runs.
  EXPECT_TRUE(fs::is_symlink(installed_ / "Contents/MacOS" / app_name_));
}

// Tells two kinds of postponement apart: busy before any work gives 600 s and touches nothing,
// busy after the download counts as a failed pass with 1800 s and must clean up its folders.
TEST_F(RootUpdaterTest, ABusyUserPostponesAtTheStartAndFailsThePassLater) {
  REQUIRE_ROOT_OWNED_LOCK();
  publish("1.5.5");
  {
    UserServer busy(main_endpoint(), 0);
    EXPECT_EQ(run_update_pass(settings_), 600s);
    EXPECT_TRUE(logged("[root-update] Active session in progress, retrying in 10 min."));
    EXPECT_FALSE(fs::exists(settings_.lock_file));  // the lock was never taken
    EXPECT_TRUE(server_->requests().empty());
  }
  {
    // Free when the pass starts, busy once the image is downloaded.
    UserServer later(main_endpoint(), 1);
    EXPECT_EQ(run_update_pass(settings_), 1800s);
    EXPECT_TRUE(logged("[root-update] Update check failed: [root-update] Active session started during download, deferring update."))
        << log_text();
    EXPECT_TRUE(temp_entries().empty());
  }
  // Nobody answering counts as busy.
  EXPECT_EQ(run_update_pass(settings_), 600s);
  EXPECT_TRUE(logged("[root-update] Unable to determine active connection state; deferring update: "));
  EXPECT_FALSE(logged("Update script launched."));
}

#if defined(__linux__)
// With no user's server to ask, each pass waits ten minutes without a line of
// its own; the wait is told once, and again only after a server came and went.
TEST_F(RootUpdaterTest, WithNoUserServerThePassesWaitQuietlyAndSayItOnce) {
  REQUIRE_ROOT_OWNED_LOCK();
  publish("1.5.5");
  const std::string told = "[root-update] No user server to ask about active sessions; waiting for one.";
  {
    // This first pass finds a server, so the later passes start from "a server was there",
    // whatever earlier tests in the same process did.
    UserServer busy(main_endpoint(), 0);
    EXPECT_EQ(run_update_pass(settings_), 600s);
  }
  // The file must be removed by hand, as closing the server does not do it; a leftover socket
  // would count as a server that fails to answer.
  fs::remove(main_endpoint());
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(run_update_pass(settings_), 600s);
  EXPECT_EQ(count_lines(told), 1u) << log_text();
  // The one line comes from the pass with the busy server; the three passes without a server add
  // none.
  EXPECT_EQ(count_lines("[root-update] Running scheduled update check..."), 1u) << log_text();
  EXPECT_EQ(count_lines(" WARN "), 0u) << log_text();
  EXPECT_TRUE(server_->requests().empty());
  {
    UserServer busy(main_endpoint(), 0);
    EXPECT_EQ(run_update_pass(settings_), 600s);
  }
  fs::remove(main_endpoint());
  EXPECT_EQ(run_update_pass(settings_), 600s);
  EXPECT_EQ(count_lines(told), 2u) << log_text();
}
#endif

TEST_F(RootUpdaterTest, OnlyExactlyYAndTheStockNameUpdate) {
  REQUIRE_ROOT_OWNED_LOCK();
  UserServer user(main_endpoint(), 1000);
  // The comparison is exact: no other case, no longer word, and an empty value does not enable
  // updates either.
  for (const char* value : {"y", "Yes", "YY", "N", ""}) {
    SCOPED_TRACE(value);
    zev_common::config::OVERRIDE_SETTINGS().insert("allow-auto-update", value);
    EXPECT_EQ(run_update_pass(settings_), 86400s);
  }
  EXPECT_TRUE(logged("[root-update] Auto update is disabled, skipping."));
  zev_common::config::OVERRIDE_SETTINGS().insert("allow-auto-update", "Y");
  // The name must match in full: an unrelated one, one that merely begins with the application's
  // name, and an empty one all count as a custom client.
  for (const std::string& stock : std::vector<std::string>{"Amberlyn", app_name_ + "x", ""}) {
    settings_.stock_app_name = stock;
    EXPECT_EQ(run_update_pass(settings_), 86400s);
  }
  EXPECT_TRUE(logged("[root-update] Custom client detected, skipping stock update."));
  EXPECT_TRUE(server_->requests().empty());  // not even the version check
  EXPECT_FALSE(logged("Update check failed"));
}

TEST_F(RootUpdaterTest, NoUpdateOfferedWaitsADay) {
  REQUIRE_ROOT_OWNED_LOCK();
  UserServer user(main_endpoint(), 1000);
  serve("/version/latest", R"({"url":"https://code.amberlyn.example/corvalis/corvalis/releases/tag/1.5.4"})");
  EXPECT_EQ(run_update_pass(settings_), 86400s);
  EXPECT_TRUE(logged("[root-update] No update available."));
  // The single request is the version check; neither metadata nor image is fetched when the
  // offered 1.5.4 is no newer.
  EXPECT_EQ(server_->requests().size() , 1u);
}

TEST_F(RootUpdaterTest, TheSweepRemovesOnlyStaleRootPrivateFolders) {
  REQUIRE_ROOT_OWNED_LOCK();
  UserServer user(main_endpoint(), 1000);
  serve("/version/latest", R"({"url":"https://code.amberlyn.example/corvalis/corvalis/releases/tag/1.5.4"})");
  struct Row {
    std::string name;
    mode_t mode;
    uid_t owner;
    std::chrono::seconds age;
    bool swept;
  };
  // Each kept row breaks one condition: age of at least 1800 s (1799 s is too fresh), mode exactly
  // 0700 (01700 fails through its sticky bit), owner root, and a name with the download or
  // update-root prefix. Mount folders are left alone even when old.
  const std::vector<Row> rows = {
      {".corvalisdownload-stale", 0700, 0, 1800s, true},
      {".corvalisupdate-root-stale", 0700, 0, 7200s, true},
      {".corvalisdownload-fresh", 0700, 0, 1799s, false},
      {".corvalisdownload-open", 0755, 0, 7200s, false},
      {".corvalisdownload-sticky", 01700, 0, 7200s, false},
      {".corvalisdownload-users", 0700, ipc::testing::kNobody, 7200s, false},
      {".corvalismount-stale", 0700, 0, 7200s, false},
      {"other-stale", 0700, 0, 7200s, false},
  };
  for (const Row& row : rows) {
    const fs::path path = root_ / "tmp" / row.name;
    fs::create_directory(path);
    // The file makes the folder non-empty, so removal has to be recursive. It is written before
    // set_mtime, because creating an entry would renew the folder's modification time.
    std::ofstream(path / "inside") << "x";
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    ASSERT_EQ(::chown(path.c_str(), row.owner, 0), 0);
    set_mtime(path, now_ - row.age);
  }
  fs::create_symlink(root_ / "tmp/other-stale", root_ / "tmp/.corvalisdownload-link");
  // The sweep is part of an ordinary pass and happens even when no update is offered.
  EXPECT_EQ(run_update_pass(settings_), 86400s);
  for (const Row& row : rows) EXPECT_EQ(fs::exists(root_ / "tmp" / row.name), !row.swept) << row.name;
  EXPECT_TRUE(fs::is_symlink(root_ / "tmp/.corvalisdownload-link"));
}

TEST_F(RootUpdaterTest, ALockThatIsNotRootsOwnRegularFileEndsEveryPass) {
  REQUIRE_ROOT_OWNED_LOCK();
  UserServer user(main_endpoint(), 1000);
  const std::string error = "[root-update] Update check failed: [root-update] update lock is not a root-owned regular file";
  std::ofstream(settings_.lock_file) << "";
  ASSERT_EQ(::chown(settings_.lock_file.c_str(), ipc::testing::kNobody, 0), 0);
  EXPECT_EQ(run_update_pass(settings_), 1800s);
  EXPECT_TRUE(logged(error)) << log_text();
  fs::remove(settings_.lock_file);
  fs::create_directory(settings_.lock_file);
  EXPECT_EQ(run_update_pass(settings_), 1800s);
  fs::remove(settings_.lock_file);
  fs::create_symlink(root_ / "elsewhere", settings_.lock_file);
  EXPECT_EQ(run_update_pass(settings_), 1800s);
  // The link's target was not created, so opening the lock does not follow links.
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  // The lock is checked before the network is used: none of the three refused passes sent a
  // request.
  EXPECT_TRUE(server_->requests().empty());

  // A lock held by another updater.
  fs::remove(settings_.lock_file);
  // An flock belongs to the open file description, so this descriptor conflicts with the one the
  // pass opens, even within one process. The file itself is root's and regular, which leaves the
  // held lock as the only reason to fail.
  const int held = ::open(settings_.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(run_update_pass(settings_), 1800s);
  EXPECT_TRUE(logged("[root-update] Update check failed: [root-update] another update is already running"));
  ::close(held);
}

TEST_F(RootUpdaterTest, FailureMarkerBackOffAtThreadStart) {
  struct Row {
    std::string name;
    std::optional<std::chrono::nanoseconds> marker_age;  // none: no marker
    std::vector<std::chrono::nanoseconds> sleeps;
    bool retry_line;
  };
  // The wait is 1800 s less the marker's age: 1800 - 600.5 = 1199.5 s. At exactly 1800 s nothing
  // remains and the second sleep is dropped. A marker 5 s in the future counts as age zero, giving
  // 1800 s rather than 1805 s. The 30 s sleep comes first in each case.
  const std::vector<Row> rows = {
      {"no marker", std::nullopt, {30s}, false},
      {"exactly 1800 s old", 1800s, {30s}, false},
      {"600.5 s old", 600s + 500ms, {30s, 1199s + 500ms}, true},
      {"dated in the future", -5s, {30s, 1800s}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sleeps_.clear();
    // The log grows over all rows, so only the part written after this point is searched.
    const size_t mark = log_text().size();
    if (row.marker_age) {
      std::ofstream(settings_.failure_marker) << "";
      // The cast is needed where the system clock is coarser than nanoseconds, as the conversion
      // is then not implicit.
      set_mtime(settings_.failure_marker, now_ - std::chrono::duration_cast<std::chrono::system_clock::duration>(*row.marker_age));
    }
    root_update_thread_start(settings_);
    EXPECT_EQ(sleeps_, row.sleeps);
    EXPECT_FALSE(fs::exists(settings_.failure_marker));
    const std::string log = log_text().substr(mark);
    EXPECT_EQ(log.find("[root-update] Previous update failed; retrying in ") != std::string::npos, row.retry_line) << log;
    // This line appears whenever a marker was found, with or without a remaining wait.
    EXPECT_EQ(log.find("[root-update] Previous update retry interval elapsed.") != std::string::npos,
              row.marker_age.has_value()) << log;
  }
}

TEST_F(RootUpdaterTest, RecoveryPathsAndForeignBundlesStopTheInstall) {
  REQUIRE_ROOT_OWNED_LOCK();
  UserServer user(main_endpoint(), 1000);
  publish("1.5.5");
  for (const char* suffix : {".bak", ".failed-update"}) {
    SCOPED_TRACE(suffix);
    // The recovery paths lie beside the installed bundle and add the suffix to its full name,
    // after ".app".
    const fs::path recovery = installed_.string() + suffix;
    fs::create_directory(recovery);
    EXPECT_EQ(run_update_pass(settings_), 1800s);
    EXPECT_TRUE(logged("[root-update] Update check failed: [root-update] stale application recovery path requires inspection: " +
                       recovery.string()))
        << log_text();
    EXPECT_TRUE(temp_entries().empty());
    // Removed again so that the next pass can fail only for its own reason.
    fs::remove(recovery);
  }
  // Signature, size and hash are all valid here; the identifier inside the bundle is what stops
  // the install.
  publish("1.5.6", "com.example.other");
  EXPECT_EQ(run_update_pass(settings_), 1800s);
  EXPECT_TRUE(logged("[root-update] Update check failed: [root-update] candidate bundle identifier mismatch")) << log_text();
  EXPECT_FALSE(logged("Update script launched."));
  EXPECT_EQ(stub_calls().find("bash "), std::string::npos);
}

// launchd starts "service", which runs "service-daemon" beside it: a bundle
// that lacks either would leave the machine without its service.
TEST_F(RootUpdaterTest, ABundleWithoutEitherServiceProgramIsNotInstalled) {
  REQUIRE_ROOT_OWNED_LOCK();
  UserServer user(main_endpoint(), 1000);
  struct Row {
    const char* version;
    const char* kept;
    const char* missing;
  };
  const Row rows[] = {{"1.5.7", "service", "service-daemon"}, {"1.5.8", "service-daemon", "service"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.missing);
    publish(row.version, std::nullopt, {row.kept});
    EXPECT_EQ(run_update_pass(settings_), 1800s);
    // The failure names the missing program, whatever the work folder is called.
    std::istringstream lines(log_text());
    int named = 0;
    for (std::string line; std::getline(lines, line);) {
      // Matches the start and the end of the line and skips the random folder name between them.
      // The count stays 1 although the log holds both rows' failures, because a line ending in
      // "MacOS/service-daemon" does not end in "MacOS/service".
      named += line.find("[root-update] Update check failed: [root-update] staged service binary is missing: ") !=
                   std::string::npos &&
               line.ends_with(app_name_ + ".app/Contents/MacOS/" + row.missing);
    }
    EXPECT_EQ(named, 1) << log_text();
    EXPECT_EQ(stub_calls().find("bash "), std::string::npos);
  }
}

TEST(BundleTreeTest, LinksOnlyInsideTheirFramework) {
  test_support::TempDir dir("amberlyn-bundle");
  const fs::path app = dir / "A.app";
  const fs::path framework = app / "Contents/Frameworks/Core.framework";
  fs::create_directories(framework / "Versions/A");
  std::ofstream(framework / "Versions/A/Core") << "x";
  // Both links are relative and stay within Core.framework: Core leads through Versions/Current to
  // Versions/A/Core, so a chain of links is accepted.
  fs::create_directory_symlink("A", framework / "Versions/Current");
  fs::create_symlink("Versions/Current/Core", framework / "Core");
  EXPECT_TRUE(check_update_bundle_tree(app, std::nullopt));

  // From Versions/A, four steps up pass Versions, Core.framework and Frameworks and reach
  // Contents. The target is inside the bundle but outside the framework, which is enough to refuse
  // it. The next line creates the target, so the link is not dangling.
  fs::create_symlink("../../../../Info.plist", framework / "Versions/A/Escape");
  std::ofstream(app / "Contents/Info.plist") << "x";
  auto escaped = check_update_bundle_tree(app, std::nullopt);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message, "[root-update] symlink in update bundle: " + (framework / "Versions/A/Escape").string());
  // Each offending entry is removed before the next is added, so every check meets a single
  // violation.
  fs::remove(framework / "Versions/A/Escape");

  fs::create_symlink("/etc/passwd", app / "Contents/passwd");
  auto outside = check_update_bundle_tree(app, std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "[root-update] symlink outside framework: " + (app / "Contents/passwd").string());
  fs::remove(app / "Contents/passwd");

  // A named pipe is neither a file, a folder nor a link, and the check refuses it by type.
  ASSERT_EQ(::mkfifo((app / "Contents/pipe").c_str(), 0600), 0);
  auto fifo = check_update_bundle_tree(app, std::nullopt);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message, "[root-update] unsupported file in update bundle: " + (app / "Contents/pipe").string());
}

TEST_F(RootUpdaterTest, ImagesAreAttachedWithDiskutilFromMacOs27) {
  const fs::path image = temp_ / "empty.tar";
  ASSERT_EQ(std::system(("tar -cf '" + image.string() + "' -T /dev/null").c_str()), 0);
  struct Row {
    int major;
    bool diskutil_present;
    std::string tool;
  };
  // From version 27 on diskutil is used, but only if it exists; otherwise hdiutil takes over.
  // Version 26 uses hdiutil even though diskutil is present.
  for (const Row& row : {Row{26, true, "hdiutil attach"}, Row{27, true, "diskutil image attach"}, Row{27, false, "hdiutil attach"}}) {
    SCOPED_TRACE(row.major);
    // Starting with an empty call log lets starts_with below prove which tool was called first for
    // this row.
    fs::remove(stub_log_);
    // The number is copied into the lambda because settings_ keeps it after the loop, where the
    // attach of the missing image runs with the last row's settings.
    settings_.macos_major_version = [major = row.major] { return major; };
    settings_.diskutil = row.diskutil_present ? (kStubs / "diskutil").string() : (root_ / "no-diskutil").string();
    auto mount = attach_verified_dmg(image, settings_);
    ASSERT_TRUE(mount) << mount.error().message;
    detach_dmg_mount(*mount, settings_);
    EXPECT_FALSE(fs::exists(*mount));
    EXPECT_TRUE(stub_calls().starts_with(row.tool)) << stub_calls();
  }
  EXPECT_TRUE(logged("/usr/sbin/diskutil not found; falling back to hdiutil: "));
  // A failed attach must also remove the mount folder it made, which the final check on
  // temp_entries() proves.
  auto refused = attach_verified_dmg(temp_ / "missing.tar", settings_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to attach DMG image at ")) << refused.error().message;
  EXPECT_TRUE(temp_entries().empty());
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

TEST(GuiSessionUidsTest, UsersWithAGuiDomainAndTheConsoleOwner) {
  const std::filesystem::path users = std::filesystem::path(UPDATER_STUBS_DIR) / "users";
  RootUpdaterSettings settings;
  settings.who = (users / "who").string();
  settings.id = (users / "id").string();
  settings.launchctl = (users / "launchctl").string();
  // The console owner is read with the ls found first on PATH.
  const char* path = std::getenv("PATH");
  // The stub folder goes in front and the old PATH stays behind it, so other commands are still
  // found; the fallback serves an environment without PATH.
  test_support::ScopedEnv on_path("PATH", users.string() + ":" + (path ? path : "/usr/bin:/bin"));
  struct Row {
    std::string name;
    std::string who;
    std::string console_owner;
    std::vector<uint32_t> uids;
  };
  // The doubled backslashes put a backslash and a letter into STUB_WHO, not a real line break. The
  // second row lists dave (503) before alice (501), and 501 is also the console owner, yet the
  // result is {501, 503}: sorted and without repeats. When no uid qualifies, as with the
  // non-numeric owner "console" or with 502, the result is {0}, not an empty list.
  const std::vector<Row> rows = {
      {"users without a GUI domain or uid are left out", "alice console Dec 16\\nbob ttys001\\r\\ncarol ttys002\\n", "503", {501, 503}},
      {"each uid once, in order", "dave console\\nalice ttys001\\nalice ttys002\\n", "501", {501, 503}},
      {"nobody logged in, root at the console", "", "0", {0}},
      {"nobody at all", "", "console", {0}},
      {"a console owner without a GUI domain", "\\n  \\n", "502", {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedEnv who("STUB_WHO", row.who);
    test_support::ScopedEnv owner("STUB_CONSOLE_OWNER", row.console_owner);
    EXPECT_EQ(gui_session_uids(settings), row.uids);
  }
}

}  // namespace
}  // namespace updater
