/*
 * Checks how short secrets are sealed for storage with a key taken from the machine, and how they
 * are opened again. encrypt_versioned_string() puts the version 00 before the Base64 of the sealed
 * bytes, and decrypt_versioned_string() returns the text, whether it was decrypted and whether it
 * ought to be stored again. The key comes from the machine's UUID, or from the public key of the
 * stored key pair when no UUID answers. What was looked up is kept, so tests call reset_all() or
 * reset_machine_key_state() to act as a new process.
 */
#include "zev_common/config/machine_key.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zev_common/base64.h"
#include "config_test_support.h"

namespace zev_common::config::testing {
namespace {

using MachineKeyTest = ConfigTest;

// n counts bytes before encoding. The result is valid Base64 but, being random, does not open with
// the machine's key.
std::string random_b64(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  randombytes_buf(bytes.data(), n);
  return base64_encode(bytes);
}

std::array<uint8_t, 32> key_of(std::string_view uid) {
  std::array<uint8_t, 32> key{};
  std::copy_n(uid.begin(), std::min<std::size_t>(32, uid.size()), key.begin());
  return key;
}

TEST_F(MachineKeyTest, SealedTextOpensAndEverySealingDiffers) {
  const std::string a = encrypt_versioned_string("secret word");
  const std::string b = encrypt_versioned_string("secret word");
  EXPECT_TRUE(a.starts_with("00"));
  EXPECT_NE(a, b);
  for (const auto& sealed : {a, b}) {
    auto opened = decrypt_versioned_string(sealed, "00");
    EXPECT_EQ(opened.text, "secret word");
    EXPECT_TRUE(opened.decrypted);
    EXPECT_FALSE(opened.store_again);
  }
  // 0x01 + 24-byte nonce + 16-byte tag + plaintext.
  EXPECT_EQ(base64_decode(a.substr(2))->size(), 11u + 41u);
  EXPECT_TRUE(decrypt_versioned_string(a, "01").store_again);
}

TEST_F(MachineKeyTest, EncryptionEdgeCases) {
  // Version plus Base64 of 20 bytes passes for a sealed text; 10 bytes are too few, less than the
  // 16-byte tag alone.
  const std::string sealed_shape = "00" + random_b64(20);
  struct Case {
    std::string name;
    std::string input;
    enum { Sealed, Empty, Unchanged } outcome;
  };
  // The limit counts characters: 128 times the two-byte sequence is 256 bytes and is sealed, while
  // 129 single bytes give an empty text.
  const std::vector<Case> cases = {
      {"empty", "", Case::Empty},
      {"128 characters", std::string(128, 'x'), Case::Sealed},
      {"129 characters", std::string(129, 'x'), Case::Empty},
      {"128 two-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
         return s;
       }(),
       Case::Sealed},
      {"00 and not Base64", "00not-base64!", Case::Sealed},
      {"00 and Base64 of 10 bytes", "00" + random_b64(10), Case::Sealed},
      {"looks sealed", sealed_shape, Case::Unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    const std::string out = encrypt_versioned_string(c.input);
    switch (c.outcome) {
      case Case::Empty:
        EXPECT_EQ(out, "");
        break;
      case Case::Unchanged:
        EXPECT_EQ(out, c.input);
        EXPECT_EQ(count_logged("Duplicate encryption!"), 1);
        break;
      case Case::Sealed:
        EXPECT_EQ(decrypt_versioned_string(out, "00").text, c.input);
        break;
    }
  }
  const std::string sealed = encrypt_versioned_string("x");
  EXPECT_EQ(encrypt_versioned_string(sealed), sealed);
}

TEST_F(MachineKeyTest, DecryptionOfTextsThatDoNotOpen) {
  struct Case {
    std::string input;
    bool store_again;
  };
  const std::string twenty = "00" + random_b64(20);
  const std::string ten = "00" + random_b64(10);
  // Texts that do not open come back unchanged. Those without the sealed shape count as plain and
  // are to be stored again, whereas twenty may have been sealed elsewhere and is left alone.
  const std::vector<Case> cases = {{"word", true}, {twenty, false}, {ten, true}, {"00", true}};
  for (const auto& c : cases) {
    auto out = decrypt_versioned_string(c.input, "00");
    EXPECT_EQ(out.text, c.input);
    EXPECT_FALSE(out.decrypted);
    EXPECT_EQ(out.store_again, c.store_again) << c.input;
  }
  auto empty = decrypt_versioned_string("", "00");
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.decrypted);
  EXPECT_FALSE(empty.store_again);
}

TEST_F(MachineKeyTest, LegacyFormOpensAndAlteredNonceDoesNot) {
  const auto key = key_of(*platform_->uuid);
  const std::string plain = "legacy secret";
  // The legacy form is the bare secretbox output under an all-zero nonce: 13 bytes of text and a
  // 16-byte tag make 29 bytes, with no 0x01 or nonce in front.
  std::vector<uint8_t> box(plain.size() + crypto_secretbox_MACBYTES);
  const std::array<uint8_t, crypto_secretbox_NONCEBYTES> zero{};
  crypto_secretbox_easy(box.data(), reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                        zero.data(), key.data());
  auto opened = decrypt_versioned_string("00" + base64_encode(box), "00");
  EXPECT_TRUE(opened.decrypted);
  EXPECT_EQ(opened.text, plain);

  auto sealed = *base64_decode(encrypt_versioned_string(plain).substr(2));
  // Byte 0 is the 0x01 marker and bytes 1 to 24 are the nonce, so this flips a bit of the nonce
  // and the tag no longer matches.
  sealed[5] ^= 0x01;
  EXPECT_FALSE(machine_key_crypt(sealed, false));
  EXPECT_FALSE(decrypt_versioned_string("00" + base64_encode(sealed), "00").decrypted);
}

TEST_F(MachineKeyTest, InvalidUtf8PlaintextIsReplaced) {
  const std::vector<uint8_t> bytes = {'a', 0xFF, 'b'};
  auto sealed = machine_key_crypt(bytes, true);
  // 0xFF is not valid UTF-8 and turns into U+FFFD, the bytes EF BF BD. The literal is split
  // because b is a hex digit and would join the \xBD escape.
  EXPECT_EQ(decrypt_versioned_string("00" + base64_encode(*sealed), "00").text,
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(MachineKeyTest, UidRetriesAtStartDependOnTheUser) {
  // A key pair already on disk: without it the fallback would store a new pair
  // on a background thread whose own UUID look-ups race with the counts below.
  (void)load_or_create_key_pair();
  wait_for_key_pair_stores();
  struct Case {
    std::optional<std::string> user;
    int attempts;
  };
  for (const auto& c : std::vector<Case>{{"root", 16}, {"alice", 8}, {std::nullopt, 8}}) {
    SCOPED_TRACE(c.user.value_or("unknown"));
    reset_all();
    clear_log();
    platform_->user = c.user;
    platform_->uuid.reset();
    platform_->uuid_calls = 0;
    platform_->sleeps = 0;
    (void)machine_id_bytes();
    // Root gets 16 sleeps and 17 look-ups, logged as retry #0 to #15; an unknown user gets the
    // same 8 sleeps as alice.
    EXPECT_EQ(platform_->sleeps, c.attempts);
    EXPECT_EQ(platform_->uuid_calls, c.attempts + 1);
    EXPECT_EQ(count_logged("Failed to get machine uid in macOS retry #0: "), 1);
    EXPECT_EQ(count_logged(fmt::format("retry #{}: ", c.attempts - 1)), 1);
    EXPECT_EQ(count_logged(fmt::format("retry #{}: ", c.attempts)), 0);
  }
}

TEST_F(MachineKeyTest, WithoutUidThePublicKeyStandsInAndFailuresAreLoggedThirtyTimes) {
  platform_->uuid.reset();
  std::vector<uint8_t> first;
  for (int i = 0; i < 40; ++i) {
    auto bytes = machine_id_bytes();
    if (i == 0) first = bytes;
    EXPECT_EQ(bytes, first);
  }
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first, load_or_create_key_pair().public_key);
  EXPECT_EQ(count_logged("Failed to get machine uid: "), 30);
}

TEST_F(MachineKeyTest, ValueSealedWithThePublicKeyOpensOnceTheUidIsBack) {
  platform_->uuid.reset();
  const std::string sealed = encrypt_versioned_string("pin 1234");
  wait_for_key_pair_stores();  // the generated pair reaches the file
  reset_all();                 // a new process in which the UUID answers
  platform_->uuid = "UUID-NOW-AVAILABLE";
  // The UUID now gives another key, so opening has to try the public key of the stored pair as
  // well.
  auto opened = decrypt_versioned_string(sealed, "00");
  EXPECT_TRUE(opened.decrypted);
  EXPECT_EQ(opened.text, "pin 1234");
}

TEST_F(MachineKeyTest, KeepStoredReusesTextThatStillOpensToTheValue) {
  const std::string stored = encrypt_versioned_string("v1");
  // Sealing anew would pick another nonce and change the text, so an equal value keeps what is
  // stored.
  EXPECT_EQ(encrypt_or_keep_stored("v1", stored), stored);
  const std::string changed = encrypt_or_keep_stored("v2", stored);
  EXPECT_NE(changed, stored);
  EXPECT_EQ(decrypt_versioned_string(changed, "00").text, "v2");
  EXPECT_EQ(encrypt_or_keep_stored("", stored), "");
}

TEST_F(MachineKeyTest, SecretThatLooksSealedIsNeverKeptInClear) {
  // encrypt_versioned_string() returns a text of this shape unchanged, so encrypt_or_keep_stored()
  // cannot just pass it on.
  const std::string looks = "00" + random_b64(24);
  // A new value with the shape of a sealed text is still sealed ...
  const std::string written = encrypt_or_keep_stored(looks, "");
  EXPECT_NE(written, looks);
  EXPECT_EQ(decrypt_versioned_string(written, "00").text, looks);
  // ... while a sealed text from elsewhere that is already on disk goes back unchanged.
  EXPECT_EQ(encrypt_or_keep_stored(looks, looks), looks);
}

// Seals `plain` in a child running as `uid`; the sealed text, or nothing when
// the child failed.
std::optional<std::string> sealed_by_uid(uid_t uid, const std::string& plain) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  // The child leaves through _exit(), which skips exit handlers and does not flush output buffers
  // copied from the parent.
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Groups go first and the uid last, since giving up root takes away the right to change the
    // others.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(1);
    }
    // fork() copied whatever id the parent had looked up as root; the child has to find its own.
    reset_machine_key_state();
    const std::string sealed = encrypt_versioned_string(plain);
    const bool written =
        ::write(pipe_fds[1], sealed.data(), sealed.size()) == static_cast<ssize_t>(sealed.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  // The parent's write end is closed before reading; while it stayed open, read() would wait
  // instead of reporting the end.
  std::string sealed;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) sealed.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return sealed;
}

TEST_F(MachineKeyTest, SecretSealedByAUserOpensInTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another uid";
  constexpr int kNoNamespace = 77;
  set_config_platform(nullptr);
  // In a private mount namespace, a machine that also has a DMI product UUID,
  // readable by root alone as the kernel makes it.
  const pid_t service = ::fork();
  ASSERT_GE(service, 0);
  if (service == 0) {
    // Mounts are made private before the tmpfs covers /sys/class, or the mount could spread
    // outside the new namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/sys/class", "tmpfs", 0, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    std::filesystem::create_directories("/sys/class/dmi/id");
    write_file("/sys/class/dmi/id/product_uuid", "4C4C4544-0031-3210-8052-B4C04F564432\n");
    ::chmod("/sys/class/dmi/id/product_uuid", 0400);
    // Uid 65534 cannot read the product UUID but root can, so the text sealed here also has to
    // open for a process that finds that UUID.
    auto sealed = sealed_by_uid(65534, "permanent password");
    if (!sealed) ::_exit(2);
    reset_machine_key_state();
    const auto opened = decrypt_versioned_string(*sealed, "00");
    ::_exit(opened.decrypted && opened.text == "permanent password" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(service, &status, 0), service);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 is kept apart from the results 1 and 2, so a machine without the needed rights skips the
  // test instead of failing.
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: sealed text did not open, 2: child failed";
}

}  // namespace
}  // namespace zev_common::config::testing
