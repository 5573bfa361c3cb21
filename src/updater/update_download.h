#pragma once
// The download between the version check and the install: the signed
// metadata of the offered release, then its disk image, streamed into a
// private folder and kept only when its size and SHA-256 match the signed
// metadata. Every operation blocks the calling (updater) thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/software_update.h"
#include "updater/update_metadata.h"
#include "zev_common/result.h"

namespace updater {

// Fixed names, tools and waits of the download; tests point them elsewhere.
struct DownloadSettings {
  // Scheme and authority of the host that publishes the stock releases.
  std::string release_origin = "https://" + common::release_host();
  std::vector<TrustedUpdateKey> trusted_keys = trusted_update_keys();
  std::string mktemp = "/usr/bin/mktemp";
  std::string download_dir_template = "/tmp/.corvalisdownload-XXXXXX";
  std::chrono::milliseconds sidecar_timeout{30000};
  // The image may be large: the whole transfer gets this long, and fails
  // sooner when nothing arrives for stall_timeout.
  std::chrono::milliseconds artifact_timeout{std::chrono::hours(2)};
  std::chrono::seconds stall_timeout{60};
};

inline constexpr uint64_t kMaxSidecarSize = 1048576;

// The file the updater wants for this machine.
struct ArtifactSelector {
  std::string platform = "macos";
  std::string arch = "aarch64";
  std::string format = "dmg";
};

// The release's download folder: origin + "/corvalis/corvalis/releases/download/" + id + "/".
std::string release_download_base(std::string_view release_id, const DownloadSettings& settings = {});

// Fetches "corvalis-update.json" and its ".sig" from the release of
// `update_url` (a release-tag URL) and verifies them against the built-in
// keys for the selected artifact.
zev_common::Result<VerifiedUpdate> fetch_signed_update_metadata(const std::string& update_url,
                                                                const ArtifactSelector& selector,
                                                                const DownloadSettings& settings = {});

// The body of one small file of the release, at most kMaxSidecarSize bytes;
// no more than one byte beyond that is ever read.
zev_common::Result<std::string> download_metadata_sidecar(const std::string& url,
                                                          const DownloadSettings& settings = {});

// The allowlist test of an artifact URL: an HTTPS URL of the release host
// (no credentials, port, query or fragment) with the path
// /corvalis/corvalis/releases/download/<id>/<plain file name>. Returns
// TMPDIR (else /tmp) joined with the file name, or nothing.
std::optional<std::filesystem::path> download_path_from_url(std::string_view url,
                                                            const DownloadSettings& settings = {});

// Non-empty, none of "/", "\\", ":", and not "." or "..".
bool is_plain_file_name(std::string_view text);

// Makes a private (0700) folder with mktemp for one download.
zev_common::Result<std::filesystem::path> create_private_download_dir(const DownloadSettings& settings = {});

// Leaves at `path` the artifact of `url` whose size is `size` and whose
// SHA-256 is `sha256`: a file already there is kept only when it matches,
// anything else there is replaced or refused, and a downloaded file that does
// not match never reaches `path`. At most size + 1 bytes are read.
zev_common::Status download_update_file(const std::string& url, const std::filesystem::path& path,
                                        std::string_view sha256, uint64_t size,
                                        const DownloadSettings& settings = {});

// compare_file_sha256 on the open file `fd` as a result; `path` names it in errors.
zev_common::Status check_update_sha256(int fd, const std::filesystem::path& path, std::string_view expected);

// Removes a regular file or a symbolic link at `path` (never what a link
// points to); nothing there is success; anything else is refused.
zev_common::Status remove_update_cache_path(const std::filesystem::path& path);

// Removes a file; a failure other than "not found" is logged.
void remove_update_file(const std::filesystem::path& path);

}  // namespace updater
