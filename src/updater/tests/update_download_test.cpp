/*
 * Runs the updater's download functions against loopback HTTPS servers and checks both what they
 * return and what they leave on disk. The fixture points the release origin, the trusted keys and
 * the trust roots at its own server, signer and test CA; a test fills the path table through
 * serve() or publish(), calls a download function with settings_, then looks at the error text,
 * the target folder and the recorded requests. TLS and HTTP settings are process-wide, so SetUp
 * and TearDown both reset them. Two further tests need no server: one maps URLs to local paths,
 * the other makes the private download folder.
 */
#include "updater/update_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "loopback_http.h"
#include "signing.h"
#include "test_support/temp_dir.h"
#include "zev_common/config/config2.h"
#include "zev_common/config/settings_maps.h"
#include "zev_common/tls/tls_choice.h"
#include "zevs_http/http_client.h"

namespace updater {
namespace {

namespace lt = zevs_http::testing;
using nlohmann::ordered_json;
using zev_common::testing::TestCa;

// Accepts TLS connections, answers a HEAD at once and a GET with the head of
// a response and a few body bytes, then says nothing more while the client
// stays: a server that stalls in the middle of a download.
class StallingServer : public lt::ServerThread {
 public:
  // serve() reads tls_, so start() runs in the constructor body, once tls_ is set, and stop() in
  // the destructor body, before tls_ is destroyed.
  explicit StallingServer(std::shared_ptr<lt::ssl::context> tls) : tls_(std::move(tls)) { start(); }
  ~StallingServer() override { stop(); }
  std::string url(std::string_view path) const { return "https://" + address() + std::string(path); }

 private:
  lt::asio::awaitable<void> serve(lt::tcp::socket socket) override {
    lt::ssl::stream<lt::tcp::socket> stream(std::move(socket), *tls_);
    auto [ec] = co_await stream.async_handshake(lt::ssl::stream_base::server, lt::kAwaitTuple);
    if (ec) co_return;
    lt::beast::flat_buffer buffer;
    // A HEAD leaves the connection open for the next request, so a client may probe first and send
    // its GET on the same stream. The first request of another kind ends the loop and begins the
    // stall.
    for (;;) {
      lt::http::request<lt::http::string_body> request;
      auto [rerr, n] = co_await lt::http::async_read(stream, buffer, request, lt::kAwaitTuple);
      if (rerr) co_return;
      const bool head = request.method() == lt::http::verb::head;
      // The header promises 100000 bytes and a GET receives just the 11 of "first bytes", so the
      // client is left waiting for the other 99989.
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      if (!head) reply += "first bytes";
      auto [werr, w] = co_await lt::asio::async_write(stream, lt::asio::buffer(reply), lt::kAwaitTuple);
      if (werr) co_return;
      if (!head) break;
    }
    // Returning here would destroy the stream and close the socket, and the client would see a
    // cut-off body instead of silence. Reading and discarding keeps the connection open until the
    // client leaves.
    std::array<char, 256> sink;
    for (;;) {
      auto [err, n] = co_await stream.async_read_some(lt::asio::buffer(sink), lt::kAwaitTuple);
      if (err) co_return;
    }
  }
  std::shared_ptr<lt::ssl::context> tls_;
};

// An empty HOME (no proxy), TLS choices forgotten, and a trust store that
// holds the test CA alone. Files are served by a loopback HTTPS server from
// a table of paths.
class UpdateDownloadTest : public ::testing::Test {
 protected:
  TestCa ca{"update"};

  // The order matters: the CA file is written before the settings name it, and the server must
  // exist before its address can become the release origin. Assigning a fresh TlsSettings first
  // drops whatever an earlier test had set.
  void SetUp() override {
    zev_common::config::reset_settings_maps();
    zev_common::config::reset_config2_state();
    zev_common::reset_tls_cache();
    ca.write_ca_file(home_ / "roots.pem");
    zev_common::tls_settings() = zev_common::TlsSettings{};
    zev_common::tls_settings().system_roots_file = home_ / "roots.pem";
    zev_common::tls_settings().builtin_adds_system_roots = true;
    // Only a guard: every request here gets its answer or its failure sooner.
    zevs_http::http_client_settings().blocking_timeout = std::chrono::seconds(120);
    server_.emplace(lt::server_tls(ca));
    server_->set_handler([this](const lt::RecordedRequest& request) {
      // The handler and the test body share files_, so lookups and changes both hold files_lock_.
      // A path missing from the table gets a 404, which the tests of missing files rely on.
      std::lock_guard guard(files_lock_);
      auto found = files_.find(request.target);
      if (found == files_.end()) return lt::Reply{404, "not here", {}};
      return lt::Reply{200, found->second, {}};
    });
    settings_.release_origin = "https://" + server_->address();
    settings_.trusted_keys = {signer_.trusted()};
    settings_.artifact_timeout = std::chrono::seconds(120);
  }
  void TearDown() override {
    // The handler uses files_ and files_lock_, which are declared after server_ and so would be
    // destroyed before it. Ending the server here keeps a late request from reaching members that
    // are gone.
    server_.reset();
    // The roots file lies in this fixture's own home folder, so the process-wide settings must not
    // go on naming it after the test.
    zev_common::tls_settings() = zev_common::TlsSettings{};
    zevs_http::http_client_settings() = zevs_http::HttpClientSettings{};
    zev_common::reset_tls_cache();
  }

  void serve(const std::string& path, std::string body) {
    std::lock_guard guard(files_lock_);
    files_[path] = std::move(body);
  }
  int gets_of(const std::string& path) const {
    int count = 0;
    // Each comparison adds 0 or 1. HEAD requests are left out, so the count tells how often the
    // body itself was asked for.
    for (const auto& request : server_->requests()) count += request.method == "GET" && request.target == path;
    return count;
  }
  std::vector<std::string> names_in(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    // Lists whatever the folder holds, hidden files and subfolders included, so a temporary file
    // left under another name shows up too. Sorting is needed because directory_iterator promises
    // no order.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so comparing with non-empty content
    // also proves that the file exists.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Publishes release 1.5.5 with one image and returns the image's path on the server.
  std::string publish(const std::string& image, std::optional<std::string> signed_digest = std::nullopt) {
    const std::string base = "/corvalis/corvalis/releases/download/1.5.5/";
    const std::string url = settings_.release_origin + base + "Corvalis-1.5.5.dmg";
    // Dumped once, and the same string is both served and signed. A second dump with other spacing
    // would not match the signature.
    const std::string metadata =
        testing::metadata_json("test-key", "1.5.5", "1.5.5",
                               ordered_json::array({testing::artifact_json(url, "Corvalis-1.5.5.dmg", image.size(),
                                                                           signed_digest.value_or(testing::sha256_hex(image)))}))
            .dump();
    serve(base + "corvalis-update.json", metadata);
    serve(base + "corvalis-update.json.sig", signer_.signature_file(metadata).dump());
    serve(base + "Corvalis-1.5.5.dmg", image);
    return base + "Corvalis-1.5.5.dmg";
  }

  test_support::TempHome home_{"amberlyn-update-download"};
  // publish() writes the literal "test-key" as the metadata's signature_key_id, so this signer
  // must carry the same id or verification ends in a key id mismatch.
  testing::TestSigner signer_{"test-key"};
  std::optional<lt::LoopbackHttpServer> server_;
  std::mutex files_lock_;
  std::map<std::string, std::string> files_;
  DownloadSettings settings_;
};

// The host in this page URL is not the loopback server. The tag at its end selects the release,
// while settings_.release_origin decides where the files are fetched from.
constexpr std::string_view kUpdateUrl = "https://code.amberlyn.example/corvalis/corvalis/releases/tag/1.5.5";

TEST_F(UpdateDownloadTest, SignedMetadataThenAVerifiedImage) {
  const std::string image(100000, 'x');
  const std::string path = publish(image);
  auto verified = fetch_signed_update_metadata(std::string(kUpdateUrl), {}, settings_);
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(verified->url, settings_.release_origin + path);
  EXPECT_TRUE(download_path_from_url(verified->url, settings_));

  test_support::TempDir folder("amberlyn-dl");
  const auto target = folder / verified->file_name;
  auto done = download_update_file(verified->url, target, verified->sha256, verified->size, settings_);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(target), image);
  // The exact list, not just the presence of the image, shows that no partial or temporary file
  // stays beside it.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"Corvalis-1.5.5.dmg"});

  // The file now at the path is the signed one: it is used without another download.
  done = download_update_file(verified->url, target, verified->sha256, verified->size, settings_);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(gets_of(path), 1);
}

TEST_F(UpdateDownloadTest, ImagesThatDoNotMatchNeverReachTheFinalPath) {
  const std::string image(20000, 'i');
  struct Row {
    std::string name;
    std::string served;
    std::string digest;
    std::string error_start;
  };
  // The signed size is 20000 in each row, while the served bodies hold 20001, 19999, 20000 and
  // 20000 bytes. The third row passes the size check, so just the digest can catch it; the fourth
  // serves the right bytes, so the unusable digest text alone must cause the refusal. Only the
  // start of each message is compared.
  const std::vector<Row> rows = {
      {"one byte more than signed", image + "!", testing::sha256_hex(image), "Update artifact size mismatch for "},
      {"one byte fewer than signed", image.substr(1), testing::sha256_hex(image), "Update artifact size mismatch for "},
      {"same size, other bytes", std::string(image.size(), 'j'), testing::sha256_hex(image), "SHA256 mismatch for "},
      {"malformed digest", image, "not a digest", "Expected update file SHA256 is malformed for "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serve("/dl/image.dmg", row.served);
    // A new folder for each row, so that something left behind by one row cannot affect the next.
    test_support::TempDir folder("amberlyn-dl");
    auto done = download_update_file(server_->url("/dl/image.dmg"), folder / "image.dmg", row.digest, image.size(), settings_);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message.starts_with(row.error_start)) << done.error().message;
    EXPECT_TRUE(names_in(folder.path()).empty());
  }
  test_support::TempDir folder("amberlyn-dl");
  // The expected size and digest are those of an empty file, so an error reply mistaken for an
  // empty download would pass both checks. The 404 itself has to be what fails the call.
  auto missing = download_update_file(server_->url("/dl/none.dmg"), folder / "none.dmg", testing::sha256_hex(""), 0, settings_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to download the new version file: 404 Not Found");
  EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST_F(UpdateDownloadTest, WhatSitsAtTheFinalPathIsReplacedNeverFollowed) {
  const std::string image(5000, 'm');
  serve("/dl/image.dmg", image);
  const std::string digest = testing::sha256_hex(image);
  test_support::TempDir folder("amberlyn-dl");
  test_support::TempDir elsewhere("amberlyn-victim");
  const auto target = folder / "image.dmg";
  const auto victim = elsewhere / "victim";
  std::ofstream(victim) << "precious";

  // Writing through the link would overwrite the victim with the image. The checks below need both
  // halves: the target has become a regular file with the image, and the victim still has its old
  // text.
  std::filesystem::create_symlink(victim, target);
  auto done = download_update_file(server_->url("/dl/image.dmg"), target, digest, image.size(), settings_);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(read_file(target), image);
  EXPECT_EQ(read_file(victim), "precious");

  // A cached file of the right size with other bytes, and one of another size, are downloaded again.
  for (const std::string& stale : {std::string(image.size(), 'z'), std::string("short")}) {
    // The first stale file has the right 5000 bytes in length and is found out by its digest; the
    // second has 5 bytes and already differs in size.
    std::ofstream(target, std::ios::trunc) << stale;
    done = download_update_file(server_->url("/dl/image.dmg"), target, digest, image.size(), settings_);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(read_file(target), image);
  }
  // One GET for the symbolic link and one for each of the two stale files, so none of the three
  // was taken as a usable cached image.
  EXPECT_EQ(gets_of("/dl/image.dmg"), 3);

  std::filesystem::remove(target);
  // Unlike a link or a stale file, a directory is not replaced: the call fails and names the path.
  std::filesystem::create_directory(target);
  done = download_update_file(server_->url("/dl/image.dmg"), target, digest, image.size(), settings_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Refusing to use update cache path that is not a regular file: " + target.string());
}

TEST_F(UpdateDownloadTest, AStalledDownloadEndsAndLeavesNothing) {
  StallingServer stalling(lt::server_tls(ca));
  // Far below the fixture's 120-second artifact timeout, so that the test ends soon and by the
  // stall limit.
  settings_.stall_timeout = std::chrono::seconds(1);
  test_support::TempDir folder("amberlyn-dl");
  // The digest is well formed and the size equals the promised Content-Length, so neither gives
  // the call a reason to fail before the stall does.
  auto done = download_update_file(stalling.url("/image.dmg"), folder / "image.dmg", std::string(64, 'a'), 100000, settings_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, zev_common::ErrorKind::TimedOut) << done.error().message;
  EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST_F(UpdateDownloadTest, SidecarsAreCappedAtOneMebibyte) {
  // The limit is inclusive: 1048576 bytes are accepted and 1048577 are refused.
  serve("/exact.json", std::string(kMaxSidecarSize, 'a'));
  serve("/over.json", std::string(kMaxSidecarSize + 1, 'a'));
  auto exact = download_metadata_sidecar(server_->url("/exact.json"), settings_);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), kMaxSidecarSize);
  auto over = download_metadata_sidecar(server_->url("/over.json"), settings_);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes");
  auto missing = download_metadata_sidecar(server_->url("/missing.json"), settings_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to download update metadata sidecar: 404 Not Found");

  // A signed metadata file grown past the cap is refused before anything is verified.
  publish("image");
  // Must come after publish(), which would otherwise put the proper signature back at this path.
  // The metadata file stays small, so the size error can come from the signature file alone.
  serve("/corvalis/corvalis/releases/download/1.5.5/corvalis-update.json.sig", std::string(kMaxSidecarSize + 1, ' '));
  auto verified = fetch_signed_update_metadata(std::string(kUpdateUrl), {}, settings_);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "Update metadata sidecar exceeds maximum allowed size of 1048576 bytes");
}

// A genuine older release offered under a newer tag: the bytes are unchanged and the signature
// still holds, so the version inside the signed metadata is what exposes it, 1.5.5 against the
// requested 1.5.6.
TEST_F(UpdateDownloadTest, MetadataOfAnotherReleaseIsRefused) {
  publish("image");
  // The files of 1.5.5 are all the server has for 1.5.6.
  for (const std::string name : {"corvalis-update.json", "corvalis-update.json.sig"}) {
    // Copies inside the table need the lock for both the read and the write. Calling serve() while
    // holding it would lock the same std::mutex twice, which is not allowed.
    std::lock_guard guard(files_lock_);
    files_["/corvalis/corvalis/releases/download/1.5.6/" + name] = files_["/corvalis/corvalis/releases/download/1.5.5/" + name];
  }
  auto verified = fetch_signed_update_metadata("https://code.amberlyn.example/corvalis/corvalis/releases/tag/1.5.6", {}, settings_);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "update metadata version mismatch");
}

TEST(DownloadPathTest, OnlyPlainReleaseFilesOfTheReleaseHost) {
  test_support::ScopedEnv tmpdir("TMPDIR", "/var/tmp/x");
  const std::string base = "https://code.amberlyn.example/corvalis/corvalis/releases/download/1.5.5/";
  // No settings are passed, so the built-in release host applies. The local path is TMPDIR
  // followed by the last part of the URL.
  EXPECT_EQ(download_path_from_url(base + "Corvalis.dmg"), std::filesystem::path("/var/tmp/x/Corvalis.dmg"));
  // Each URL departs from the accepted form in one respect. Even spellings that lead to the same
  // file are refused, such as the default port 443 written out or an empty query, and so are names
  // that could mean something else as a local path: "..", a colon, a backslash or nothing at all.
  for (const std::string& url : std::vector<std::string>{
        "https://code.amberlyn.example:443/corvalis/corvalis/releases/download/1.5.5/Corvalis.dmg",
        "https://user@code.amberlyn.example/corvalis/corvalis/releases/download/1.5.5/Corvalis.dmg",
        base + "Corvalis.dmg?", base + "Corvalis.dmg#x", base + "..", base + "a:b", base + "a\\b", base,
        "http://code.amberlyn.example/corvalis/corvalis/releases/download/1.5.5/Corvalis.dmg",
        "https://code.amberlyn.example.evil/corvalis/corvalis/releases/download/1.5.5/Corvalis.dmg",
        "https://code.amberlyn.example/corvalis/other/releases/download/1.5.5/Corvalis.dmg",
        "https://code.amberlyn.example/corvalis/corvalis/releases/download//Corvalis.dmg",
        "https://code.amberlyn.example/corvalis/corvalis/releases/download/1.5.5/x/Corvalis.dmg"}) {
    EXPECT_FALSE(download_path_from_url(url)) << url;
  }
}

TEST(PrivateDownloadDirTest, MadeByMktempWithModeSevenHundred) {
  test_support::TempDir parent("amberlyn-dlroot");
  DownloadSettings settings;
  settings.mktemp = "mktemp";
  settings.download_dir_template = (parent / ".corvalisdownload-XXXXXX").string();
  ::umask(022);
  // Under umask 022 a directory created with the usual 0777 would end up as 0755, so the mode
  // checked below cannot come from the umask.
  auto folder = create_private_download_dir(settings);
  ASSERT_TRUE(folder) << folder.error().message;
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 drops the file type but keeps the set-id and sticky bits, so the mode must be
  // exactly 0700 with none of those set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(folder->parent_path(), parent.path());

  // mktemp creates just the last path component, so a parent that does not exist makes it fail.
  settings.download_dir_template = (parent / "missing" / "x-XXXXXX").string();
  auto failed = create_private_download_dir(settings);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("[root-update] Failed to create private download directory: "));
}

}  // namespace
}  // namespace updater
