/*
 * Decides whether downloaded update metadata may be used, and whether a file has the expected
 * digest. verify_update_metadata reads the signature file, finds its key in the caller's list and
 * checks an Ed25519 signature over a fixed context followed by the raw metadata bytes. The
 * metadata is parsed after that, so none of its fields are used before the signature holds. The
 * record is then compared with the caller's expectations, and the single matching artifact is
 * picked and its URL checked. compare_file_sha256 works separately, on an open descriptor. The key
 * list and the outcome of starting libsodium are computed once and shared.
 */
#include "updater/update_metadata.h"

#include <sodium.h>
#include <unistd.h>

#include <boost/describe/class.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "zev_common/base64.h"
#include "zev_common/json/json_record.h"
#include "zev_common/utf8_text.h"

namespace updater {

// The two signed files as JSON records. Declared here, with their rules, so
// that the reader finds them by argument lookup.
struct UpdateSignature {
  uint32_t schema_version = 0;
  std::string algorithm;
  std::string key_id;
  std::string signature;
};
// The order of this list matters, since the array form of a record carries values without names:
// schema version, algorithm, key id, signature.
BOOST_DESCRIBE_STRUCT(UpdateSignature, (), (schema_version, algorithm, key_id, signature))

struct UpdateMetadata {
  uint32_t schema_version = 0;
  std::string app;
  std::string package_id;
  std::string version;
  std::string release_id;
  std::string published_at;
  std::string signature_key_id;
  std::vector<UpdateArtifact> artifacts;
};
// As above, moving a member in either list changes which array form is understood.
BOOST_DESCRIBE_STRUCT(UpdateMetadata, (), (schema_version, app, package_id, version, release_id, published_at,
                                           signature_key_id, artifacts))
BOOST_DESCRIBE_STRUCT(UpdateArtifact, (), (platform, arch, format, url, file_name, size, sha256))

// Each record is an object, or an array of its values in order.
ZEV_JSON_RECORD(UpdateArtifact, .form = zev_common::json::RecordForm::ObjectOrArray)
ZEV_JSON_RECORD(UpdateSignature, .form = zev_common::json::RecordForm::ObjectOrArray)
ZEV_JSON_RECORD(UpdateMetadata, .form = zev_common::json::RecordForm::ObjectOrArray)

namespace {

using zev_common::Error;
using zev_common::Result;
using zev_common::Status;
using zev_common::fail;

constexpr std::string_view kSignatureAlgorithm = "ed25519";
constexpr std::string_view kMetadataApp = "corvalis";
constexpr size_t kSignatureSize = crypto_sign_BYTES;
static_assert(kSignatureSize == 64);

std::unexpected<Error> fail_with_cause(std::string message, std::string cause) {
  Error error = Error::general(std::move(message));
  error.cause = std::move(cause);
  return std::unexpected(std::move(error));
}

// The whole text as one record: well-formed UTF-8, one value, only white space after it.
template <class T>
std::expected<T, std::string> read_json(std::string_view text) {
  // Checked before parsing, so that text which is not UTF-8 gets its own message instead of a
  // parser position.
  if (!zev_common::is_valid_utf8(text)) return std::unexpected(std::string("invalid UTF-8"));
  auto record = zev_common::json::from_json<T>(text);
  if (!record) {
    const auto& e = record.error();
    return std::unexpected(e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column));
  }
  return std::move(*record);
}

// Initialised once per process; a failure is kept and reported to every caller.
const std::optional<std::string>& sodium_failure() {
  static const std::optional<std::string> failure = []() -> std::optional<std::string> {
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) return "the cryptography library failed to initialise";
    return std::nullopt;
  }();
  return failure;
}

// A SHA-256 digest has 32 bytes, hence 64 hex digits. Both letter cases pass; compare_file_sha256
// lowers them before comparing.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

const std::vector<TrustedUpdateKey>& trusted_update_keys() {
  static const std::vector<TrustedUpdateKey> keys = [] {
    std::vector<TrustedUpdateKey> list;
    auto raw = zev_common::base64_decode(AMBERLYN_UPDATE_PUBLIC_KEY);
    // A key that does not decode to 32 bytes leaves the list empty. Verification against that list
    // then ends with "unsupported update signature key" instead of going on without a key.
    if (!raw || raw->size() != 32) return list;
    TrustedUpdateKey key{AMBERLYN_UPDATE_KEY_ID, std::string(kSignatureAlgorithm), {}};
    std::copy(raw->begin(), raw->end(), key.public_key.begin());
    list.push_back(std::move(key));
    return list;
  }();
  return keys;
}

std::string_view update_metadata_context() {
  static constexpr char kContext[] = AMBERLYN_UPDATE_CONTEXT;
  // sizeof counts the terminating zero, hence the - 1. The assertion ties the text to the 28
  // written out below and in verify_update_metadata; a context of another length stops the build.
  static_assert(sizeof kContext - 1 == 28, "the update metadata context must be 28 bytes");
  return {kContext, 28};
}

// Stricter than is_plain_file_name: just ASCII letters, digits, dot, hyphen and underscore. Such a
// name needs no percent-encoding, so check_artifact_url can compare it directly with the encoded
// URL path. "a..b" passes, while "a b" and "a%20b" do not.
bool is_valid_artifact_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

Result<VerifiedUpdate> verify_update_metadata(std::string_view metadata, std::string_view signature_file,
                                              const UpdateExpectation& expected) {
  auto signature = read_json<UpdateSignature>(signature_file);
  if (!signature) return fail_with_cause("invalid update signature JSON", signature.error());
  if (signature->schema_version != 1) return fail("unsupported update signature schema version");
  if (signature->algorithm != kSignatureAlgorithm) return fail("unsupported update signature algorithm");
  // 64 bytes make 88 Base64 characters, the last two of them padding.
  auto bytes = zev_common::base64_decode(signature->signature);
  if (!bytes) return fail_with_cause("invalid update signature base64", "not standard padded Base64 text");
  // Only the one canonical spelling of the 64 bytes is accepted.
  if (bytes->size() != kSignatureSize || zev_common::base64_encode(*bytes) != signature->signature)
    return fail("invalid update signature length or encoding");
  // The scalar half of a valid signature is below the group order, so its top three bits are clear.
  if (bytes->back() >= 32) return fail("invalid update signature bytes");
  // The signature file merely names a key; the key itself comes from the caller's list, and both
  // id and algorithm have to match.
  const auto key = std::find_if(expected.trusted_keys.begin(), expected.trusted_keys.end(), [&](const auto& k) {
    return k.key_id == signature->key_id && k.algorithm == signature->algorithm;
  });
  if (key == expected.trusted_keys.end()) return fail("unsupported update signature key");
  if (const auto& failure = sodium_failure()) return fail(*failure);

  // The signed message is the context directly followed by the metadata as downloaded, so 1000
  // bytes of metadata give 1028 bytes to verify. Parsing and rewriting the JSON first would change
  // white space or order and break the signature.
  std::string message;
  message.reserve(metadata.size() + 28);
  message.append(update_metadata_context());
  message.append(metadata);
  if (crypto_sign_verify_detached(bytes->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key->public_key.data()) != 0)
    return fail("invalid update metadata signature");

  auto record = read_json<UpdateMetadata>(metadata);
  if (!record) return fail_with_cause("invalid update metadata JSON", record.error());
  if (record->schema_version != 1) return fail("unsupported update metadata schema version");
  // The signature file is not covered by the signature, so the key id it names has to agree with
  // the one inside the signed metadata.
  if (record->signature_key_id != signature->key_id) return fail("update metadata signature key id mismatch");
  if (record->app != kMetadataApp) return fail("update metadata app mismatch");
  // Metadata of a different release can carry a valid signature too. These comparisons tie it to
  // the package, version and release that were asked for.
  if (record->package_id != expected.package_id) return fail("update metadata package id is not allowed");
  if (record->version != expected.version) return fail("update metadata version mismatch");
  if (record->release_id != expected.release_id) return fail("update metadata release id mismatch");
  // Covers the whole list, not just the artifact wanted here: one bad name under another platform
  // rejects the metadata.
  for (const auto& artifact : record->artifacts)
    if (!is_valid_artifact_file_name(artifact.file_name)) return fail("invalid update artifact file name");
  // The result points into record->artifacts, so record must stay alive and unchanged while chosen
  // or artifact is in use.
  auto chosen = select_update_artifact(record->artifacts, expected.platform, expected.arch, expected.format);
  if (!chosen) return std::unexpected(chosen.error());
  if (auto url = check_artifact_url(**chosen, expected.release_prefix); !url) return std::unexpected(url.error());
  const UpdateArtifact& artifact = **chosen;
  return VerifiedUpdate{record->version, artifact.url, artifact.file_name, artifact.sha256, artifact.size};
}

Result<const UpdateArtifact*> select_update_artifact(std::span<const UpdateArtifact> artifacts,
                                                     std::string_view platform, std::string_view arch,
                                                     std::string_view format) {
  const auto matches = [&](const UpdateArtifact& a) {
    return a.platform == platform && a.arch == arch && a.format == format;
  };
  const auto first = std::find_if(artifacts.begin(), artifacts.end(), matches);
  if (first == artifacts.end()) return fail("matching update artifact not found");
  // A second match is an error, since taking the first would let the order of the list decide what
  // gets installed. first + 1 is valid because first is not the end; at the last element the
  // search range is simply empty.
  if (std::find_if(first + 1, artifacts.end(), matches) != artifacts.end())
    return fail("multiple matching update artifacts found");
  return &*first;
}

Status check_artifact_url(const UpdateArtifact& artifact, const std::optional<std::string>& release_prefix) {
  if (!is_valid_artifact_file_name(artifact.file_name)) return fail("invalid update artifact file name");
  if (!is_hex_digest(artifact.sha256)) return fail("invalid update artifact sha256");
  auto parsed = boost::urls::parse_uri(artifact.url);
  if (!parsed) return fail_with_cause("invalid update artifact URL", parsed.error().message());
  if (parsed->has_query() || parsed->has_fragment())
    return fail("update artifact URL must not contain query or fragment");
  if (release_prefix) {
    if (artifact.url != *release_prefix + artifact.file_name)
      return fail("update artifact URL is outside expected release prefix");
  } else {
    // URL schemes ignore case, so "HTTPS" has to be accepted like "https".
    std::string scheme(parsed->scheme());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "https" || parsed->encoded_host().empty() || !parsed->encoded_user().empty() ||
        parsed->has_password())
      return fail("signed update artifact URL must be an HTTPS URL without credentials");
  }
  const std::string_view path = parsed->encoded_path();
  if (!path.starts_with('/')) return fail("update artifact URL has no basename");
  // The leading slash tested above means that rfind finds something. For "/a/b.dmg" it gives 2,
  // and the text from 3 on is "b.dmg". A path ending in a slash gives an empty text, which cannot
  // equal the non-empty file name.
  if (path.substr(path.rfind('/') + 1) != artifact.file_name) return fail("update artifact URL basename mismatch");
  return {};
}

FileDigestCheck compare_file_sha256(int fd, std::string_view expected) {
  // Text that is not valid UTF-8 skips the trimming and goes on unchanged, to be refused as
  // malformed by the hex test.
  std::string normalised(zev_common::is_valid_utf8(expected) ? zev_common::trim_white_space(expected) : expected);
  std::transform(normalised.begin(), normalised.end(), normalised.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (!is_hex_digest(normalised)) return {FileDigestOutcome::DigestMalformed, {}, {}, {}};
  const auto io_error = [](int code) {
    return FileDigestCheck{FileDigestOutcome::DigestIoError, {}, {}, std::error_code(code, std::generic_category())};
  };
  // The descriptor may stand at the end, as it does after a download has been written; without
  // this the hash would cover no bytes.
  if (lseek(fd, 0, SEEK_SET) < 0) return io_error(errno);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, 8192> buffer;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The rewind below may overwrite errno, so the cause of the failed read is kept first.
      const int read_errno = errno;
      if (lseek(fd, 0, SEEK_SET) < 0) return io_error(errno);
      return io_error(read_errno);
    }
    if (got == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<size_t>(got));
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  // Two digits for each of the 32 bytes plus the terminating zero that sodium_bin2hex writes: 65
  // characters, of which actual takes 64.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
  std::string actual(hex, 64);
  // Leaves the descriptor at the start for the caller, whether or not the digest matches. If this
  // fails, an I/O error is returned even though the digest is known.
  if (lseek(fd, 0, SEEK_SET) < 0) return io_error(errno);
  // sodium_bin2hex writes lower-case digits, which is why the expected text was lowered before
  // this exact comparison.
  if (actual == normalised) return {FileDigestOutcome::DigestMatch, {}, {}, {}};
  return {FileDigestOutcome::DigestMismatch, std::move(normalised), std::move(actual), {}};
}

}  // namespace updater
