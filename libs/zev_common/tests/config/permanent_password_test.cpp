/*
 * Checks how the permanent password is stored, replaced, removed and judged usable, together with
 * the salt its hash depends on. A store call hashes the password with the salt and seals the
 * result; the tests then compare the in-memory storage pair with the file on disk, since the two
 * must agree after a store. Preset settings act as a password of their own while storage is empty,
 * and a built-in switch can forbid changes.
 */
#include "zev_common/config/permanent_password/permanent_password.h"

#include <sodium.h>

#include "zev_common/base64.h"
#include "zev_common/config/config_file.h"
#include "config_test_support.h"

namespace zev_common::config::testing {
namespace {

using PermanentPasswordTest = ConfigTest;

// Decodes the file itself instead of asking for the current config, so a test can tell what was
// really written. A file that cannot be read gives a default Config, whose password and salt are
// empty.
Config on_disk(const std::filesystem::path& path) {
  auto table = read_config_toml(path);
  DroppedEntries dropped;
  return table ? decode_config(*table, dropped) : Config{};
}

TEST_F(PermanentPasswordTest, StoredFormIsTheSealedSaltedHash) {
  // Passwords of 1, 28 and 200 characters must give the same stored length, 118 including the "01"
  // prefix, because a hash is stored and not the text.
  for (const std::string& password :
       std::vector<std::string>{"a", "correct horse battery staple", std::string(200, 'p')}) {
    SCOPED_TRACE(password.size());
    ASSERT_TRUE(store_permanent_password(password));
    const auto [stored, salt] = get_permanent_password_storage();
    EXPECT_EQ(salt.size(), kSaltLength);
    EXPECT_EQ(salt.find_first_not_of(kSaltAlphabet), std::string::npos);
    EXPECT_TRUE(stored.starts_with("01"));
    EXPECT_EQ(stored.size(), 118u);
    const auto hash = decode_hashed_password_storage(stored);
    ASSERT_TRUE(hash);
    const auto expected = hash_permanent_password(password, salt);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), hash->begin()));
    EXPECT_EQ(on_disk(main_file()).password, stored);  // the hashed form is written as it is
    EXPECT_TRUE(permanent_password_is_set());
  }
}

TEST_F(PermanentPasswordTest, EmptyPasswordRemovesItAndKeepsTheSalt) {
  // Clearing when nothing is stored succeeds. The next check allows either no file or a file with
  // an empty password.
  EXPECT_TRUE(store_permanent_password(""));
  EXPECT_FALSE(std::filesystem::exists(main_file()) && !on_disk(main_file()).password.empty());
  ASSERT_TRUE(store_permanent_password("secret"));
  const std::string salt = get_permanent_password_storage().second;
  ASSERT_TRUE(store_permanent_password(""));
  // The salt outlives the password, so a later store can use it again.
  EXPECT_EQ(get_permanent_password_storage(), std::pair(std::string(), salt));
  EXPECT_EQ(on_disk(main_file()).password, "");
  EXPECT_EQ(on_disk(main_file()).salt, salt);
  EXPECT_FALSE(permanent_password_is_set());
}

TEST_F(PermanentPasswordTest, ChangeDisabledOnlyByTheExactSwitch) {
  // The lowercase "y" does not count as the switch, so this store goes through and gives the file
  // content that the refused store must leave untouched.
  BUILTIN_SETTINGS().insert("disable-change-permanent-password", "y");
  EXPECT_TRUE(store_permanent_password("one"));
  const std::string before = read_file(main_file());
  BUILTIN_SETTINGS().insert("disable-change-permanent-password", "Y");
  EXPECT_FALSE(store_permanent_password("two"));
  EXPECT_EQ(read_file(main_file()), before);
}

TEST_F(PermanentPasswordTest, PresetPasswordStandsInUntilAnotherIsStored) {
  PRESET_SETTINGS().insert("password", "preset-pw");
  EXPECT_TRUE(preset_password_exists());
  EXPECT_TRUE(permanent_password_is_preset());
  // Storing the text that is already the preset succeeds without writing it: storage stays empty
  // and the preset keeps supplying the password.
  EXPECT_TRUE(store_permanent_password("preset-pw"));
  EXPECT_EQ(get_permanent_password_storage().first, "");
  EXPECT_TRUE(permanent_password_is_set());

  // Once another password is stored, the shortcut no longer applies. Storing the preset text again
  // must write a real hash, or "other" would stay in force.
  ASSERT_TRUE(store_permanent_password("other"));
  EXPECT_FALSE(permanent_password_is_preset());
  ASSERT_TRUE(store_permanent_password("preset-pw"));
  const auto [stored, salt] = get_permanent_password_storage();
  const auto expected = hash_permanent_password("preset-pw", salt);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                         decode_hashed_password_storage(stored)->begin()));
}

TEST_F(PermanentPasswordTest, HashedPresetNeedsItsSalt) {
  // A preset salt announces a hashed preset, so the plain text next to it does not count as a
  // password at all.
  PRESET_SETTINGS().insert("salt", "presetsalt");
  PRESET_SETTINGS().insert("password", "plain");
  EXPECT_FALSE(preset_password_exists());
  PRESET_SETTINGS().insert("password",
                           inner_hash_text(hash_permanent_password("pw", "presetsalt")));
  EXPECT_TRUE(preset_password_exists());
  // "pw" is recognised by hashing it with the preset salt and comparing, so storage stays empty.
  // "not it" fails that comparison and is stored.
  EXPECT_TRUE(store_permanent_password("pw"));
  EXPECT_EQ(get_permanent_password_storage().first, "");
  EXPECT_TRUE(store_permanent_password("not it"));
  EXPECT_NE(get_permanent_password_storage().first, "");
}

TEST_F(PermanentPasswordTest, UsabilityOfStoredTexts) {
  ASSERT_TRUE(store_permanent_password("pw"));
  const std::string hashed = get_permanent_password_storage().first;
  // Has the shape of a sealed text, a "00" prefix and valid base64, but its 20 bytes were never
  // sealed with the machine key.
  const std::string looks_sealed = "00" + base64_encode(std::vector<uint8_t>(20, 3));
  // Opens correctly with the machine key, but the two bytes inside are no hash.
  const std::string sealed_not_hash =
      "01" + base64_encode(*machine_key_crypt(std::vector<uint8_t>{'x', 'y'}, true));
  struct Case {
    std::string name;
    std::string stored;
    std::size_t salt_length;
    bool usable;
    std::string message;
  };
  // A text that merely begins with "01" and does not open is usable even without a salt, just like
  // plain text. A text that looks sealed under "00" but does not open is refused, and so is a real
  // hash without its salt.
  const std::vector<Case> cases = {
      {"empty", "", 32, false, ""},
      {"hashed with salt", hashed, 32, true, ""},
      {"hashed without salt", hashed, 0, false, ""},
      {"01 that does not open", "01notopen", 0, true, ""},
      {"plain", "plain", 0, true, ""},
      {"one character 0", "0", 0, true, ""},
      {"legacy sealed", encrypt_versioned_string("old"), 0, true, ""},
      {"looks sealed, does not open", looks_sealed, 0, false,
       "Permanent password storage looks encrypted but cannot be decrypted"},
      {"01 layer without a hash", sealed_not_hash, 32, false,
       "Permanent password storage looks current but cannot be decoded as a hash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears earlier messages so that the count of one belongs to this case.
    clear_log();
    EXPECT_EQ(permanent_password_storage_is_usable(c.stored, c.salt_length), c.usable);
    if (!c.message.empty()) {
      EXPECT_EQ(count_logged(c.message), 1);
    }
  }
}

TEST_F(PermanentPasswordTest, SaltIsProtectedWhileAHashUsesIt) {
  // The first call creates the salt and writes it to the file; the second must return the same
  // one.
  const std::string salt = get_salt();
  EXPECT_EQ(get_salt(), salt);
  EXPECT_EQ(on_disk(main_file()).salt, salt);

  ASSERT_TRUE(store_permanent_password("pw"));
  const auto before = read_file(main_file());
  // A new salt would make the stored hash impossible to match, so the call leaves memory and file
  // alone and only logs the refusal.
  set_salt("another");
  EXPECT_EQ(get_permanent_password_storage().second, salt);
  EXPECT_EQ(read_file(main_file()), before);
  EXPECT_EQ(count_logged("Refusing to set salt because permanent password is hashed"), 1);

  Config config = get_config();
  // With a plain password no hash depends on the salt, and the same call now succeeds.
  config.password = "plain";
  set_config(config);
  set_salt("another");
  EXPECT_EQ(get_permanent_password_storage().second, "another");
}

TEST_F(PermanentPasswordTest, HashedPasswordWithoutSaltIsReportedAtStartAndClearedAtStore) {
  ASSERT_TRUE(store_permanent_password("pw"));
  const std::string hashed = get_permanent_password_storage().first;
  // Writes the inconsistent pair by hand, since a normal store always leaves a salt beside the
  // hash. The reset makes the next get_config start from this file.
  write_file(main_file(), "password = '" + hashed + "'\nsalt = ''\n");
  reset_all();
  // Loading keeps the hash in memory and reports the problem; the later write is what drops it
  // from the file.
  EXPECT_EQ(get_config().password, hashed);
  EXPECT_EQ(count_logged("Failed to validate or decrypt permanent password storage: "
                         "Permanent password hash storage requires a non-empty salt"),
            1);
  EXPECT_EQ(on_disk(main_file()).password, "");  // the ID store of the start wrote it
}

TEST_F(PermanentPasswordTest, RandomStringsUseOnlyTheAlphabet) {
  // 20000 draws make it practically certain that each character of the alphabet turns up, so a
  // missing one points to a biased choice.
  const std::string text = random_string_from(20000, kSaltAlphabet);
  EXPECT_EQ(text.size(), 20000u);
  for (char banned : {'l', 'o', '0', '1'}) EXPECT_EQ(text.find(banned), std::string::npos);
  for (char c : kSaltAlphabet) EXPECT_NE(text.find(c), std::string::npos) << c;
  EXPECT_NE(random_string_from(32, kSaltAlphabet), random_string_from(32, kSaltAlphabet));
}

}  // namespace
}  // namespace zev_common::config::testing
