/*
 * Gets a signed update from the release host onto disk. A release URL yields a release id and a
 * download base; the metadata file and its signature are read into memory from there and handed to
 * verify_update_metadata along with what the caller expects. download_update_file takes size and
 * SHA-256 as plain parameters, so the signature check has to come first for those values to mean
 * anything. It tries a file already at the final path, otherwise streams into a temporary file,
 * checks that and renames it. Failures come back as Result or Status values, except in
 * remove_update_file, which logs them.
 */
#include "updater/update_download.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>

#include "common/software_update.h"
#include "updater/sys_error.h"
#include "zev_common/lib/process_runner.h"
#include "zev_common/logger.h"
#include "zev_common/utf8_text.h"
#include "zevs_http/http_client.h"

namespace updater {
namespace {

using zev_common::Result;
using zev_common::Status;
using zev_common::fail;

constexpr std::string_view kLogDownload = "service::updater::download";
constexpr std::string_view kReleasePath = "/corvalis/corvalis/releases/download/";
constexpr std::string_view kMetadataFile = "corvalis-update.json";
// Tries at a free temporary name. An attempt is repeated when open reports EEXIST; another error
// ends the download at once.
constexpr int kTempFileAttempts = 16;

// Closes the descriptor it holds when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { close(); }
  // A copy would hold the same number, and the second destructor would then close a descriptor
  // that may already belong to another open file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  // Gives back the result of ::close so that a caller can see a late write error, or 0 when
  // nothing is held. The field becomes -1 even after a failure, so a later call or the destructor
  // does not close the same number twice.
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

uint64_t random_u64() {
  uint64_t value = 0;
  randombytes_buf(&value, sizeof value);
  return value;
}

// write may take only part of the bytes, so the view is shortened by what went out until it is
// empty. With 10 bytes and a first write of 4, the next call offers the remaining 6. An
// interrupted call is repeated with the same view.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail_errno(errno);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

std::string release_download_base(std::string_view release_id, const DownloadSettings& settings) {
  return settings.release_origin + std::string(kReleasePath) + std::string(release_id) + "/";
}

Result<VerifiedUpdate> fetch_signed_update_metadata(const std::string& update_url, const ArtifactSelector& selector,
                                                    const DownloadSettings& settings) {
  auto release_id = common::parse_update_release_url(update_url);
  if (!release_id) return std::unexpected(release_id.error());
  // The expected version comes from the release id in the URL, not from the downloaded file, so
  // that the metadata has something independent to be compared with.
  auto version = common::check_release_display_version(*release_id);
  if (!version) return std::unexpected(version.error());
  const std::string base = release_download_base(*release_id, settings);
  const std::string metadata_url = base + std::string(kMetadataFile);
  auto metadata = download_metadata_sidecar(metadata_url, settings);
  if (!metadata) return std::unexpected(metadata.error());
  auto signature = download_metadata_sidecar(metadata_url + ".sig", settings);
  if (!signature) return std::unexpected(signature.error());
  // With base as the release prefix, verification demands that the artifact URL is exactly this
  // base plus the artifact's file name, so the metadata cannot lead to another release's folder.
  UpdateExpectation expected{*version,         *release_id, selector.platform,     selector.arch,
                             selector.format, "corvalis",  settings.trusted_keys, base};
  return verify_update_metadata(*metadata, *signature, expected);
}

Result<std::string> download_metadata_sidecar(const std::string& url, const DownloadSettings& settings) {
  auto client = zevs_http::create_http_client_for_url(url);
  if (!client) return std::unexpected(client.error());
  std::string body;
  bool too_big = false;
  zevs_http::HttpRequest request;
  request.url = url;
  request.timeout = settings.sidecar_timeout;
  request.body_sink = [&](std::string_view piece) {
    // room cannot underflow, because body stops growing at kMaxSidecarSize + 1. With 1048570 bytes
    // held and a piece of 100, room is 7: body reaches 1048577, too_big is set and the sink
    // returns false. A body of exactly 1048576 bytes passes.
    const size_t room = kMaxSidecarSize + 1 - body.size();
    body.append(piece.substr(0, room));
    too_big = body.size() > kMaxSidecarSize;
    return !too_big;
  };
  auto response = client->send(request);
  // Tested before response, since stopping the sink may itself surface as a transfer error and
  // hide the real cause.
  if (too_big) return fail(fmt::format("Update metadata sidecar exceeds maximum allowed size of {} bytes", kMaxSidecarSize));
  if (!response) return std::unexpected(response.error().to_error());
  if (response->status < 200 || response->status > 299)
    return fail("Failed to download update metadata sidecar: " + response->status_text());
  return body;
}

bool is_plain_file_name(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return text.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<std::filesystem::path> download_path_from_url(std::string_view url, const DownloadSettings& settings) {
  auto origin = boost::urls::parse_uri(settings.release_origin);
  if (!origin) return std::nullopt;
  // The added slash ends the authority. Without it, a longer host name that merely begins with the
  // origin's text would pass this prefix test.
  if (!url.starts_with(settings.release_origin + "/")) return std::nullopt;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme() != "https" || parsed->encoded_host() != origin->encoded_host()) return std::nullopt;
  // The release host is named without a port; only a test origin names one, and then that one.
  if (parsed->has_userinfo() || parsed->has_port() != origin->has_port() || parsed->port() != origin->port() ||
      parsed->has_query() || parsed->has_fragment())
    return std::nullopt;
  std::string_view path = parsed->encoded_path();
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> segments;
  // Splits the path after its leading slash; at the last segment find gives npos and substr takes
  // the rest. "/a/b" gives "a" and "b", while "/a/b/" adds an empty third segment, so a trailing
  // slash fails the count or the file name test below. Segments stay percent-encoded.
  for (path.remove_prefix(1);;) {
    const size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (segments.size() != 6 || segments[0] != "corvalis" || segments[1] != "corvalis" || segments[2] != "releases" ||
      segments[3] != "download" || segments[4].empty() || !is_plain_file_name(segments[5]))
    return std::nullopt;
  // An empty TMPDIR counts as unset; joined with the file name it would give a path relative to
  // the working directory.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
  return folder / std::string(segments[5]);
}

Result<std::filesystem::path> create_private_download_dir(const DownloadSettings& settings) {
  auto made = zev_common::run_process(settings.mktemp, {"-d", settings.download_dir_template});
  if (!made) return std::unexpected(made.error());
  if (!made->succeeded())
    return fail("[root-update] Failed to create private download directory: " + trimmed(made->standard_error));
  if (!zev_common::is_valid_utf8(made->standard_output))
    return fail("[root-update] mktemp output error: invalid UTF-8 in the folder name");
  // mktemp ends its output with a newline, which would otherwise become part of the folder name
  // given to chmod.
  const std::string folder(zev_common::trim_white_space(made->standard_output));
  if (folder.empty()) return fail("[root-update] mktemp returned an empty download directory");
  while (::chmod(folder.c_str(), 0700) != 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  return std::filesystem::path(folder);
}

Status check_update_sha256(int fd, const std::filesystem::path& path, std::string_view expected) {
  const FileDigestCheck check = compare_file_sha256(fd, expected);
  // The digest texts are filled in just for a mismatch, so that message alone prints them. An I/O
  // error leaves the switch and its stored code becomes an errno failure.
  switch (check.outcome) {
    case FileDigestOutcome::DigestMatch:
      return {};
    case FileDigestOutcome::DigestMalformed:
      return fail("Expected update file SHA256 is malformed for " + path.string());
    case FileDigestOutcome::DigestMismatch:
      return fail(fmt::format("SHA256 mismatch for {}: expected {}, got {}", path.string(), check.expected, check.actual));
    case FileDigestOutcome::DigestIoError:
      break;
  }
  return fail_errno(check.error.value());
}

Status remove_update_cache_path(const std::filesystem::path& path) {
  struct stat st {};
  // With stat instead of lstat, a link whose target is gone would look like a missing path and be
  // left in place.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail_errno(errno);
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return fail("Refusing to remove update cache path that is not a file: " + path.string());
  if (::unlink(path.c_str()) != 0) return fail_errno(errno);
  return {};
}

void remove_update_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  // Saved at once, because building the log message may change errno.
  const int error = errno;
  ZEV_WARN(kLogDownload, "Failed to remove update file {}: {}", path.string(), std::strerror(error));
}

Status download_update_file(const std::string& url, const std::filesystem::path& path, std::string_view sha256,
                            uint64_t size, const DownloadSettings& settings) {
  // A file already at the final path is used only when it is exactly the signed one.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail_errno(errno);
  } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size) {
    // O_NOFOLLOW makes open fail if the name has become a symbolic link since the lstat.
    Fd cached(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (cached.get() < 0) return fail_errno(errno);
    auto checked = check_update_sha256(cached.get(), path, sha256);
    if (checked) return {};
    // Reached after any failed check, a read error included; the file is dropped in favour of a
    // fresh download.
    ZEV_WARN(kLogDownload, "Removing cached update file with invalid SHA256: {}", checked.error().message);
    if (auto removed = remove_update_cache_path(path); !removed) return removed;
  } else if (S_ISREG(st.st_mode)) {
    ZEV_WARN(kLogDownload, "Removing cached update file with size mismatch for {}: expected {}, got {}", path.string(),
             size, static_cast<uint64_t>(st.st_size));
    if (auto removed = remove_update_cache_path(path); !removed) return removed;
  } else if (S_ISLNK(st.st_mode)) {
    ZEV_WARN(kLogDownload, "Removing cached update symlink: {}", path.string());
    if (auto removed = remove_update_cache_path(path); !removed) return removed;
  } else {
    return fail("Refusing to use update cache path that is not a regular file: " + path.string());
  }

  auto client = zevs_http::create_http_client_for_url(url);
  if (!client) return std::unexpected(client.error());
  if (!path.has_parent_path()) return fail("Update file has no parent directory: " + path.string());
  if (!path.has_filename()) return fail("Update file has no file name: " + path.string());

  // The body goes to a new file beside the final path, which it replaces
  // only after every check.
  std::filesystem::path temp;
  Fd file;
  for (int attempt = 0; attempt < kTempFileAttempts && file.get() < 0; ++attempt) {
    // Staying in the same directory lets the final rename replace the name in one step; between
    // file systems rename fails.
    temp = path.parent_path() / fmt::format(".{}.{}.{}.download", path.filename().string(), ::getpid(), random_u64());
    // O_EXCL ensures that this call made the file; a taken name gives EEXIST and a new random
    // number. Read access is needed to hash through the same descriptor later.
    file.reset(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0 && errno != EEXIST) return fail_errno(errno);
  }
  if (file.get() < 0) return fail("Failed to create temporary update file");
  // From here on a temporary file exists, so each failure has to leave through discard or the file
  // stays behind.
  const auto discard = [&](zev_common::Error error) -> Status {
    file.close();
    remove_update_file(temp);
    return std::unexpected(std::move(error));
  };

  // One byte beyond the signed size is enough to show that a body is too long. For size 1000 the
  // limit is 1001: a body of 1200 bytes is cut there and reported as 1001, while one of 1000 stays
  // below it. At the largest uint64_t, adding 1 would wrap to 0.
  const uint64_t limit = size == std::numeric_limits<uint64_t>::max() ? size : size + 1;
  uint64_t copied = 0;
  // The sink can only answer true or false, so a disk error is kept here and looked at before
  // response.
  std::optional<zev_common::Error> write_error;
  zevs_http::HttpRequest request;
  request.url = url;
  request.timeout = settings.artifact_timeout;
  request.stall_timeout = settings.stall_timeout;
  request.body_sink = [&](std::string_view piece) {
    piece = piece.substr(0, static_cast<size_t>(std::min<uint64_t>(piece.size(), limit - copied)));
    if (auto written = write_all(file.get(), piece); !written) {
      write_error = written.error();
      return false;
    }
    copied += piece.size();
    return copied < limit;
  };
  auto response = client->send(request);
  if (write_error) return discard(*write_error);
  if (copied < limit) {
    // Stopped by the transfer itself, not by the size limit.
    if (!response) return discard(response.error().to_error());
    if (response->status < 200 || response->status > 299)
      return discard(zev_common::Error::general("Failed to download the new version file: " + response->status_text()));
  }
  if (copied != size)
    return discard(zev_common::Error::general(
        fmt::format("Update artifact size mismatch for {}: expected {}, got {}", temp.string(), size, copied)));
  // Hashes what is read back from the file, so the check covers the bytes as stored and not just
  // as received.
  if (auto checked = check_update_sha256(file.get(), temp, sha256); !checked) return discard(checked.error());
  // Closed here and not by the destructor, because close can report a write error that must stop
  // the rename.
  if (file.close() != 0) return discard(sys_error(errno));
  // Something may have appeared at the path during the transfer; a directory there, for example,
  // ends the download with an error.
  if (auto cleared = remove_update_cache_path(path); !cleared) return discard(cleared.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(sys_error(errno));
  return {};
}

}  // namespace updater
