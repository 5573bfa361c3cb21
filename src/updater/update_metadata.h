#pragma once
// Signed update metadata: a release publishes a metadata file beside its disk
// image, and a detached Ed25519 signature of it. Both are checked here, as the
// bytes that were downloaded, before anything in them is believed; what passes
// becomes one VerifiedUpdate. Nothing here touches the network or logs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zev_common/result.h"

namespace updater {

// One downloadable file of a release.
struct UpdateArtifact {
  std::string platform;
  std::string arch;
  std::string format;
  std::string url;
  std::string file_name;
  uint64_t size = 0;
  std::string sha256;
};

// A key that may sign update metadata.
struct TrustedUpdateKey {
  std::string key_id;
  std::string algorithm;  // "ed25519"
  std::array<uint8_t, 32> public_key{};
};

// The update-signing keys built into this program (a build setting). Empty
// when the setting does not hold a 32-byte key, so that nothing verifies.
const std::vector<TrustedUpdateKey>& trusted_update_keys();

// The 28 bytes signed ahead of the metadata (a build setting).
std::string_view update_metadata_context();

// What the caller expects of the release.
struct UpdateExpectation {
  std::string version;
  std::string release_id;
  std::string platform;
  std::string arch;
  std::string format;
  std::string package_id;
  std::vector<TrustedUpdateKey> trusted_keys;
  // The release's download folder, a URL ending in "/".
  std::optional<std::string> release_prefix;
};

// A release image whose metadata passed every check.
struct VerifiedUpdate {
  std::string version;
  std::string url;
  std::string file_name;
  std::string sha256;  // as the metadata writes it, in either letter case
  uint64_t size = 0;
};

// Checks the signature file, then the signature over the context and the
// metadata bytes exactly as received, and only then reads the metadata and
// picks the one artifact of the expected target. Errors carry the reader's,
// decoder's or parser's own text as their cause where one of them failed.
zev_common::Result<VerifiedUpdate> verify_update_metadata(std::string_view metadata, std::string_view signature_file,
                                                          const UpdateExpectation& expected);

// The one element that matches the target exactly; none or several is an error.
zev_common::Result<const UpdateArtifact*> select_update_artifact(std::span<const UpdateArtifact> artifacts,
                                                                 std::string_view platform, std::string_view arch,
                                                                 std::string_view format);

// The artifact's file name, digest text and URL obey the release's rules:
// with a prefix the URL is exactly prefix + file name; without one it is an
// HTTPS URL without credentials. Either way no query, no fragment, and the
// path's last segment is the file name.
zev_common::Status check_artifact_url(const UpdateArtifact& artifact, const std::optional<std::string>& release_prefix);

// Not empty, not "." or "..", only ASCII letters, digits, ".", "-" and "_".
bool is_valid_artifact_file_name(std::string_view name);

enum class FileDigestOutcome { DigestMatch, DigestMismatch, DigestMalformed, DigestIoError };

struct FileDigestCheck {
  FileDigestOutcome outcome = FileDigestOutcome::DigestMalformed;
  std::string expected;  // Mismatch: the expected text, trimmed and in lower case
  std::string actual;    // Mismatch: the file's digest, 64 lower-case hex digits
  std::error_code error;  // IoError
};

// Hashes the open file `fd` from its start and compares with `expected`
// (surrounding white space and letter case do not count). The descriptor
// stays the caller's; after every outcome but Malformed its offset is back
// at 0, unless that last seek failed.
FileDigestCheck compare_file_sha256(int fd, std::string_view expected);

}  // namespace updater
