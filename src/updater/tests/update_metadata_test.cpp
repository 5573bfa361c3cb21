/*
 * Checks the rules by which a signed release is accepted or refused, along with the artifact URL
 * check and the comparison of a file with its digest. The main fixture starts from a release that
 * passes, lets a row bend it before or after signing, and hands the resulting two texts to
 * verify_update_metadata(). Exact error messages are compared, which also fixes the order of the
 * checks wherever a row breaks two rules at once. The URL and digest tests call their functions
 * directly, without keys or signatures.
 */
#include "updater/update_metadata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "signing.h"
#include "test_support/temp_dir.h"

namespace updater {
namespace {

using nlohmann::ordered_json;
using testing::TestSigner;

// The closing slash is part of the prefix: file names are appended to it directly, and without it
// a longer folder name would also begin with this text.
constexpr std::string_view kPrefix = "https://releases.example/corvalis/corvalis/releases/download/1.5.5/";
// Has the form of a SHA-256, 64 hex digits, but is the digest of nothing here. Metadata and URL
// checks look just at the form, as no image is read.
const std::string kDigest(64, 'a');

// One release as a publisher would sign it; each row bends one thing.
struct Release {
  // Borrowed, not owned: good_release() points it at a member of the fixture, and verify() uses it
  // without a null check.
  const TestSigner* signer = nullptr;
  // Changes made here go in before signing, so the signature stays valid and the metadata rules
  // themselves have to object.
  ordered_json metadata;
  std::function<void(std::string&)> after_signing;  // changes the signed metadata bytes
  // Runs once the signature has been computed, so the edited file still carries the signature of
  // the original message.
  std::function<void(ordered_json&)> signature_edit;
  bool sign_with_context = true;
  // When set, it wins over the generated file, and the result of signature_edit is not used.
  std::optional<std::string> signature_text;  // replaces the whole signature file
};

class VerifyUpdateMetadataTest : public ::testing::Test {
 protected:
  TestSigner signer{"test-key"};
  // Left out of expectation(), so its signatures must not be accepted under whatever key id they
  // claim.
  TestSigner stranger{"stranger-key"};

  ordered_json good_artifact() const {
    // The row that changes one signed byte searches the metadata for "1234", so this size must
    // stay the first place where those digits occur.
    return testing::artifact_json(std::string(kPrefix) + "Corvalis-1.5.5.dmg", "Corvalis-1.5.5.dmg", 1234, kDigest);
  }
  Release good_release() const {
    // The key id in the metadata has to equal the signer's, since a mismatch between the two is an
    // error of its own.
    return {&signer, testing::metadata_json("test-key", "1.5.5", "1.5.5", ordered_json::array({good_artifact()})),
            {}, {}, true, {}};
  }
  UpdateExpectation expectation() const {
    return {"1.5.5", "1.5.5", "macos", "aarch64", "dmg", "corvalis", {signer.trusted()}, std::string(kPrefix)};
  }
  zev_common::Result<VerifiedUpdate> verify(const Release& release) const {
    // The order makes the cases work: dump, sign, edit the signature file, and only then alter the
    // metadata bytes, so after_signing truly changes signed text. Rows that sign for themselves
    // must also use dump(2), because another indent gives other bytes and an invalid signature.
    std::string metadata = release.metadata.dump(2);
    ordered_json signature = release.signer->signature_file(metadata, release.sign_with_context);
    if (release.signature_edit) release.signature_edit(signature);
    if (release.after_signing) release.after_signing(metadata);
    return verify_update_metadata(metadata, release.signature_text.value_or(signature.dump()), expectation());
  }
};

std::string with_signature_bytes(const std::vector<uint8_t>& bytes) { return zev_common::base64_encode(bytes); }

// Rows that break two rules show which check comes first. Schema version 2 with algorithm
// "Ed25519" must report the schema, a malformed signature with an unknown key must report the
// signature, and a wrong key id with a wrong app must report the key id. Reordering the checks in
// the verifier changes these messages even though each release is still refused.
TEST_F(VerifyUpdateMetadataTest, EveryRuleOfTheSignedFiles) {
  struct Row {
    std::string name;
    std::function<void(Release&)> change;
    std::string error;  // empty: accepted
  };
  const auto sig_member = [](std::string key, ordered_json value) {
    // The returned function runs later, in the loop below, and the edit it stores runs later
    // still, inside verify(). Key and value are therefore captured by copy at both levels.
    return [key, value](Release& r) { r.signature_edit = [key, value](ordered_json& s) { s[key] = value; }; };
  };
  const auto meta_member = [](std::string key, ordered_json value) {
    return [key, value](Release& r) { r.metadata[key] = value; };
  };
  const auto signature_bytes = [this](std::function<void(std::vector<uint8_t>&)> edit) {
    return [this, edit](Release& r) {
      // The metadata text is taken when the row's change is applied and equals what verify() signs
      // later, provided the row does not touch the metadata afterwards. The edit gets the raw 64
      // bytes of a correct signature and its result is encoded again, so the base64 stays valid
      // and just the length or content is wrong.
      r.signature_edit = [this, edit, metadata = r.metadata.dump(2)](ordered_json& s) {
        auto raw = signer.sign_raw(metadata);
        edit(raw);
        s["signature"] = with_signature_bytes(raw);
      };
    };
  };
  // A 64-byte signature takes 88 base64 characters, the last two of them padding, so the row
  // without padding sends 86 and the line feed at index 44 falls in the middle. The schema number
  // 4294967296 is one more than 32 unsigned bits can hold; it fails while the JSON is read,
  // whereas 2 is read correctly and then refused as unsupported. The extra signature member is
  // accepted, but a missing or repeated one is not.
  const std::vector<Row> rows = {
      {"as published", [](Release&) {}, ""},
      {"one byte changed after signing", [](Release& r) { r.after_signing = [](std::string& m) { m[m.find("1234")] = '9'; }; },
       "invalid update metadata signature"},
      {"line feed added after signing", [](Release& r) { r.after_signing = [](std::string& m) { m += "\n"; }; },
       "invalid update metadata signature"},
      {"signed without the context prefix", [](Release& r) { r.sign_with_context = false; },
       "invalid update metadata signature"},
      {"signed by a key that is not the named one", [this](Release& r) { r.signer = &stranger; r.signature_edit = [](ordered_json& s) { s["key_id"] = "test-key"; }; },
       "invalid update metadata signature"},
      {"signature file with extra members", sig_member("comment", "hello"), ""},
      {"signature file without key_id", [](Release& r) { r.signature_edit = [](ordered_json& s) { s.erase("key_id"); }; },
       "invalid update signature JSON"},
      {"signature file with a member twice",
       [this](Release& r) {
         std::string metadata = r.metadata.dump(2);
         std::string text = signer.signature_file(metadata).dump();
         // Index 1 is just after the opening brace, so "algorithm" occurs twice with the same
         // value. The text has to be edited because an ordered_json object cannot hold a key
         // twice.
         text.insert(1, "\"algorithm\":\"ed25519\",");
         r.signature_text = text;
       },
       "invalid update signature JSON"},
      {"signature file as the array of its values",
       [this](Release& r) {
         ordered_json file = signer.signature_file(r.metadata.dump(2));
         // The values stand in the order in which signature_file() writes its members. The array
         // is accepted, so the reader takes the members by position in this form.
         r.signature_text = ordered_json::array({1, "ed25519", "test-key", file["signature"]}).dump();
       },
       ""},
      {"signature schema 2 with algorithm Ed25519",
       [](Release& r) { r.signature_edit = [](ordered_json& s) { s["schema_version"] = 2; s["algorithm"] = "Ed25519"; }; },
       "unsupported update signature schema version"},
      {"algorithm Ed25519", sig_member("algorithm", "Ed25519"), "unsupported update signature algorithm"},
      {"signature without its padding",
       [](Release& r) { r.signature_edit = [](ordered_json& s) { auto t = s["signature"].get<std::string>(); s["signature"] = t.substr(0, t.find('=')); }; },
       "invalid update signature base64"},
      {"signature in the URL-safe alphabet",
       [](Release& r) { r.signature_edit = [](ordered_json& s) { auto t = s["signature"].get<std::string>(); t[0] = '-'; s["signature"] = t; }; },
       "invalid update signature base64"},
      {"signature with a line feed inside",
       [](Release& r) { r.signature_edit = [](ordered_json& s) { auto t = s["signature"].get<std::string>(); t.insert(44, "\n"); s["signature"] = t; }; },
       "invalid update signature base64"},
      {"signature of 63 bytes", signature_bytes([](std::vector<uint8_t>& raw) { raw.pop_back(); }),
       "invalid update signature length or encoding"},
      {"signature of 65 bytes", signature_bytes([](std::vector<uint8_t>& raw) { raw.push_back(0); }),
       "invalid update signature length or encoding"},
      {"last signature byte 0x20, key unknown as well",
       [signature_bytes](Release& r) {
         // The second half of an Ed25519 signature is a little-endian number that must be below
         // the group order, slightly more than 2^252. A last byte of 0x20 makes it at least 2^253,
         // so the signature can be refused by its bytes alone, before the unknown key is looked
         // up.
         signature_bytes([](std::vector<uint8_t>& raw) { raw.back() = 0x20; })(r);
         // signature_bytes has just stored its edit in r. It is copied out first so that the new
         // function can run it and then change the key id; calling r.signature_edit from inside
         // would make the function call itself.
         auto edit = r.signature_edit;
         r.signature_edit = [edit](ordered_json& s) { edit(s); s["key_id"] = "nobody"; };
       },
       "invalid update signature bytes"},
      {"unknown key id", [](Release& r) { r.signature_edit = [](ordered_json& s) { s["key_id"] = "nobody"; }; },
       "unsupported update signature key"},
      {"metadata schema 2", meta_member("schema_version", 2), "unsupported update metadata schema version"},
      {"metadata schema beyond 32 bits", meta_member("schema_version", 4294967296ull), "invalid update metadata JSON"},
      {"metadata size negative",
       [](Release& r) { r.metadata["artifacts"][0]["size"] = -1; }, "invalid update metadata JSON"},
      {"metadata without published_at", [](Release& r) { r.metadata.erase("published_at"); },
       "invalid update metadata JSON"},
      {"key id mismatch, app wrong as well",
       [](Release& r) { r.metadata["signature_key_id"] = "other-key"; r.metadata["app"] = "Corvalis"; },
       "update metadata signature key id mismatch"},
      {"app with a capital letter", meta_member("app", "Corvalis"), "update metadata app mismatch"},
      {"another package id", meta_member("package_id", "corvalis-beta"), "update metadata package id is not allowed"},
      {"another version", meta_member("version", "1.5.6"), "update metadata version mismatch"},
      {"another release id", meta_member("release_id", "v1.5.5"), "update metadata release id mismatch"},
      {"an unselected artifact named ..",
       [](Release& r) { r.metadata["artifacts"].push_back(testing::artifact_json("https://x/..", "..", 1, std::string(64, 'b'), "windows")); },
       "invalid update artifact file name"},
      {"an unselected artifact name with a slash",
       [](Release& r) { r.metadata["artifacts"].push_back(testing::artifact_json("https://x/a/b", "a/b", 1, std::string(64, 'b'), "linux")); },
       "invalid update artifact file name"},
      {"no artifact for this machine", [](Release& r) { r.metadata["artifacts"][0]["arch"] = "x86_64"; },
       "matching update artifact not found"},
      {"two identical matching artifacts",
       [](Release& r) { r.metadata["artifacts"].push_back(r.metadata["artifacts"][0]); },
       "multiple matching update artifacts found"},
      {"artifact URL with an empty query",
       [](Release& r) { r.metadata["artifacts"][0]["url"] = std::string(kPrefix) + "Corvalis-1.5.5.dmg?"; },
       "update artifact URL must not contain query or fragment"},
      {"artifact URL in another folder of the server",
       [](Release& r) { r.metadata["artifacts"][0]["url"] = "https://releases.example/corvalis/corvalis/releases/download/1.5.4/Corvalis-1.5.5.dmg"; },
       "update artifact URL is outside expected release prefix"},
      {"artifact URL in a subfolder of the release prefix",
       [](Release& r) { r.metadata["artifacts"][0]["url"] = std::string(kPrefix) + "sub/Corvalis-1.5.5.dmg"; },
       "update artifact URL is outside expected release prefix"},
      {"sha256 in capital letters", [](Release& r) { r.metadata["artifacts"][0]["sha256"] = std::string(64, 'A'); }, ""},
      {"sha256 of 63 digits", [](Release& r) { r.metadata["artifacts"][0]["sha256"] = std::string(63, 'a'); },
       "invalid update artifact sha256"},
  };
  // The rows with an artifact named ".." or "a/b" use another platform, yet they must fail: names
  // are checked for the whole list, not just for the artifact that gets chosen. Two matching
  // artifacts are refused even when identical, and a subfolder below the release prefix counts as
  // outside it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so changes do not add up.
    Release release = good_release();
    row.change(release);
    auto result = verify(release);
    if (row.error.empty()) {
      // A failed ASSERT leaves the whole test, so later rows do not run; SCOPED_TRACE names the
      // row that stopped it.
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->version, "1.5.5");
      EXPECT_EQ(result->url, std::string(kPrefix) + "Corvalis-1.5.5.dmg");
      EXPECT_EQ(result->file_name, "Corvalis-1.5.5.dmg");
      EXPECT_EQ(result->size, 1234u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, row.error);
    }
  }
}

TEST_F(VerifyUpdateMetadataTest, ReaderAndDecoderFailuresKeepTheirCause) {
  Release release = good_release();
  release.signature_edit = [](ordered_json& s) { s.erase("key_id"); };
  auto result = verify(release);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "invalid update signature JSON");
  // The message is the fixed text for this kind of error, while the cause carries the detail, here
  // the name of the missing member.
  EXPECT_NE(result.error().cause.find("key_id"), std::string::npos) << result.error().cause;

  // A new release drops the edit that removed key_id; otherwise the JSON error would come first
  // again.
  release = good_release();
  // Four characters are a proper base64 length, so the alphabet is what the decoder objects to.
  release.signature_edit = [](ordered_json& s) { s["signature"] = "!!!!"; };
  result = verify(release);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "invalid update signature base64");
  EXPECT_FALSE(result.error().cause.empty());
}

TEST_F(VerifyUpdateMetadataTest, TheBuiltInSettingsAreWellFormed) {
  // The context is part of each signed message, so changing it makes signatures over the old
  // context invalid.
  EXPECT_EQ(update_metadata_context().size(), 28u);
  // An ASSERT, because the lines below index the first key. A second built-in key would need a
  // change here.
  ASSERT_EQ(trusted_update_keys().size(), 1u);
  EXPECT_EQ(trusted_update_keys()[0].algorithm, "ed25519");
  // A release signed by a key of the tests is not trusted by the program itself.
  UpdateExpectation builtin = expectation();
  builtin.trusted_keys = trusted_update_keys();
  Release release = good_release();
  // Both files claim the built-in key id. Otherwise the unknown key or the id mismatch would be
  // reported, and the test would not reach the signature itself.
  release.signature_edit = [](ordered_json& s) { s["key_id"] = trusted_update_keys()[0].key_id; };
  release.metadata["signature_key_id"] = trusted_update_keys()[0].key_id;
  // verify() cannot be used, as it passes expectation() with the test key trusted. The steps are
  // done by hand, including the call of signature_edit, and the same string is signed and
  // verified.
  const std::string metadata = release.metadata.dump();
  ordered_json signature = signer.signature_file(metadata);
  release.signature_edit(signature);
  auto result = verify_update_metadata(metadata, signature.dump(), builtin);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "invalid update metadata signature");
}

TEST(CheckArtifactUrlTest, WithoutAPrefixOnlyHttpsWithoutCredentials) {
  struct Row {
    std::string url;
    std::string error;
  };
  // The artifact is named "a.dmg", and the last part of the URL must equal it as written:
  // "a%2Edmg" decodes to the same name but is still a mismatch, and a URL ending in a slash has an
  // empty name. A lone "#" counts as a fragment even with nothing after it, and a password without
  // a user name counts as credentials.
  const std::vector<Row> rows = {
      {"https://host.example/dir/a.dmg", ""},
      {"http://host.example/dir/a.dmg", "signed update artifact URL must be an HTTPS URL without credentials"},
      {"https://user@host.example/dir/a.dmg", "signed update artifact URL must be an HTTPS URL without credentials"},
      {"https://:pw@host.example/dir/a.dmg", "signed update artifact URL must be an HTTPS URL without credentials"},
      {"https://host.example/dir/a.dmg#", "update artifact URL must not contain query or fragment"},
      {"https://host.example/dir/", "update artifact URL basename mismatch"},
      {"https://host.example/dir/b.dmg", "update artifact URL basename mismatch"},
      {"https://host.example/dir/a%2Edmg", "update artifact URL basename mismatch"},
      {"not a url", "invalid update artifact URL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // Only the URL and the file name matter to these rows; the size of 1 and the digest are valid
    // fillers.
    UpdateArtifact artifact{"macos", "aarch64", "dmg", row.url, "a.dmg", 1, kDigest};
    auto checked = check_artifact_url(artifact, std::nullopt);
    if (row.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, row.error);
    }
  }
}

class CompareFileSha256Test : public ::testing::Test {
 protected:
  int open_with(std::string_view content) {
    const auto path = dir_ / "file";
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // file before open() below.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_;
  }
  void TearDown() override {
    // Zero is a valid descriptor, so -1 marks that nothing was opened. The fixture closes what
    // open_with() returned, and a test must not close it as well.
    if (fd_ >= 0) ::close(fd_);
  }
  test_support::TempDir dir_{"amberlyn-digest"};
  int fd_ = -1;
};

TEST_F(CompareFileSha256Test, ExpectedTextIsNormalisedAndTheOffsetRestored) {
  const std::string content = "release image bytes";
  const std::string digest = testing::sha256_hex(content);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    std::string name;
    std::string expected;
    FileDigestOutcome outcome;
  };
  // The expected text may differ in case or have white space around it. A well-formed digest of
  // other content is a mismatch, while 63 digits or the letter g make the text itself malformed,
  // which is a separate outcome.
  const std::vector<Row> rows = {
      {"lower case", digest, FileDigestOutcome::DigestMatch},
      {"upper case", upper, FileDigestOutcome::DigestMatch},
      {"white space around it", " " + digest + "\n", FileDigestOutcome::DigestMatch},
      {"another digest", std::string(64, '0'), FileDigestOutcome::DigestMismatch},
      {"63 digits", digest.substr(1), FileDigestOutcome::DigestMalformed},
      {"not hexadecimal", std::string(64, 'g'), FileDigestOutcome::DigestMalformed},
  };
  const int fd = open_with(content);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starting at offset 5 of 19 bytes shows that the whole file is hashed: a digest taken from
    // the current offset would cover 14 bytes and could not match.
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    const FileDigestCheck check = compare_file_sha256(fd, row.expected);
    EXPECT_EQ(check.outcome, row.outcome);
    if (row.outcome == FileDigestOutcome::DigestMismatch) {
      EXPECT_EQ(check.expected, std::string(64, '0'));
      EXPECT_EQ(check.actual, digest);
    }
    // After a comparison the descriptor stands at the start, ready to be read again. Malformed
    // text is refused before the offset is moved, so it is still 5.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), row.outcome == FileDigestOutcome::DigestMalformed ? 5 : 0);
  }
}

TEST_F(CompareFileSha256Test, EmptyFileAndUnreadableDescriptor) {
  const int fd = open_with("");
  // A file without bytes is no error: its digest is that of empty input.
  EXPECT_EQ(compare_file_sha256(fd, testing::sha256_hex("")).outcome, FileDigestOutcome::DigestMatch);
  // A directory can be opened for reading, but read() on it fails with EISDIR. The expected digest
  // is that of empty input, so a failed read taken for the end of the file would wrongly give a
  // match.
  const int dir = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const FileDigestCheck check = compare_file_sha256(dir, testing::sha256_hex(""));
  ::close(dir);
  EXPECT_EQ(check.outcome, FileDigestOutcome::DigestIoError);
  EXPECT_EQ(check.error, std::errc::is_a_directory);
}

}  // namespace
}  // namespace updater
