/*
 * Checks how one-time passwords are generated from options and how the permanent password in
 * effect is resolved from storage or from the preset settings, then how small TOML documents parse
 * into password and options views. The fixture tests fill option and settings maps first and then
 * call the code, so within a test each later expectation depends on the entries set above it.
 * Storage texts come from the config layer's own store and sealing functions, so the two layers
 * are checked against each other.
 */
#include "zev_common/password_security/password_security.h"

#include "zev_common/config/config_views.h"
#include "zev_common/config/options.h"
#include "config_test_support.h"

namespace zev_common::password_security {
namespace {

using config::testing::ConfigTest;
using PasswordSecurityTest = ConfigTest;

TEST_F(PasswordSecurityTest, OneTimePasswordLengthAndAlphabet) {
  struct Case {
    std::string length_option;
    std::string numeric_option;
    std::size_t length;
    std::string_view alphabet;
  };
  // Length texts outside the accepted set fall back to 6: "9" and " 8", with its leading space,
  // both give six characters. The numeric switch needs an exact "Y", so "y" still draws from
  // letters and digits.
  const std::vector<Case> cases = {
      {"", "", 6, kLettersAndDigits},    {"8", "", 8, kLettersAndDigits},
      {"10", "", 10, kLettersAndDigits}, {"9", "", 6, kLettersAndDigits},
      {"6", "Y", 6, kDigitsOnly},        {"8", "y", 8, kLettersAndDigits},
      {" 8", "", 6, kLettersAndDigits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length_option + "/" + c.numeric_option);
    config::set_option("temporary-password-length", c.length_option);
    config::set_option("allow-numeric-one-time-password", c.numeric_option);
    std::string all;
    // One password is too short to show a stray character, so 200 are joined; even at length 6
    // that gives 1200 characters to scan.
    for (int i = 0; i < 200; ++i) {
      const std::string pw = generate_temporary_password();
      EXPECT_EQ(pw.size(), c.length);
      all += pw;
    }
    EXPECT_EQ(all.find_first_not_of(c.alphabet), std::string::npos);
    // The mixed alphabet leaves out 0, 1, l and o. The digits-only case is not held to this.
    if (c.alphabet == kLettersAndDigits) {
      EXPECT_EQ(all.find_first_of("01lo"), std::string::npos);
    }
  }
}

// Repeated reads must return the same password until update_temporary_password replaces it.
// Neither reading nor renewing may create the "2" config file.
TEST_F(PasswordSecurityTest, OneTimePasswordIsKeptUntilRenewed) {
  const std::string first = get_temporary_password();
  EXPECT_EQ(get_temporary_password(), first);
  update_temporary_password();
  const std::string second = get_temporary_password();
  EXPECT_EQ(second.size(), 6u);
  EXPECT_NE(second, first);  // 32^6 possibilities
  EXPECT_FALSE(std::filesystem::exists(config::config_file_path("2")));
}

TEST_F(PasswordSecurityTest, HideCmOnlyWithAllThreeOptions) {
  config::set_option("approve-mode", "password");
  config::set_option("verification-method", "use-permanent-password");
  EXPECT_FALSE(hide_cm_enabled());
  config::set_option("allow-hide-cm", "Y");
  EXPECT_TRUE(hide_cm_enabled());
  // allow-hide-cm is still "Y" here, so the verification method alone turns the result off again.
  config::set_option("verification-method", "use-both-passwords");
  EXPECT_FALSE(hide_cm_enabled());
}

TEST_F(PasswordSecurityTest, ResolvingThePasswordInEffect) {
  const auto expect_hash = [](const PermanentPasswordHash& r, std::string_view pw,
                              std::string_view salt) {
    EXPECT_TRUE(r.present);
    EXPECT_EQ(r.hash, config::hash_permanent_password(pw, salt));
  };
  // With nothing stored and no preset there is no hash to give, so present is false rather than
  // the hash of an empty text.
  EXPECT_FALSE(resolve_permanent_password_hash("", "s", false).present);
  expect_hash(resolve_permanent_password_hash("plain", "s", false), "plain", "s");

  // The third argument decides how a sealed text is read. With true it is opened and "old" is
  // hashed; with false the sealed text itself is hashed as if it were the password.
  const std::string legacy = config::encrypt_versioned_string("old");
  expect_hash(resolve_permanent_password_hash(legacy, "s", true), "old", "s");
  auto undecrypted = resolve_permanent_password_hash(legacy, "s", false);
  EXPECT_TRUE(undecrypted.present);
  EXPECT_EQ(undecrypted.hash, config::hash_permanent_password(legacy, "s"));

  ASSERT_TRUE(config::store_permanent_password("pw"));
  const auto [stored, salt] = config::get_permanent_password_storage();
  // The stored form already contains the salted hash, so it is unpacked and not hashed a second
  // time. Without its salt that hash cannot be used, and the result is absent.
  expect_hash(resolve_permanent_password_hash(stored, salt, false), "pw", salt);
  EXPECT_FALSE(resolve_permanent_password_hash(stored, "", false).present);

  // Empty storage falls back to the preset. A plain preset is hashed with the salt the caller
  // passes, here "given".
  config::PRESET_SETTINGS().insert("password", "preset");
  expect_hash(resolve_permanent_password_hash("", "given", false), "preset", "given");
  // A preset salt means the preset password must be in hashed form. "preset" is plain text, so it
  // no longer resolves; once the hashed text is inserted it does, and the result carries "psalt"
  // instead of the caller's salt.
  config::PRESET_SETTINGS().insert("salt", "psalt");
  EXPECT_FALSE(resolve_permanent_password_hash("", "given", false).present);
  config::PRESET_SETTINGS().insert(
      "password", config::inner_hash_text(config::hash_permanent_password("preset", "psalt")));
  auto hashed_preset = resolve_permanent_password_hash("", "given", false);
  expect_hash(hashed_preset, "preset", "psalt");
  EXPECT_EQ(hashed_preset.salt, "psalt");
}

TEST_F(PasswordSecurityTest, WouldChange) {
  // With neither a stored password nor a preset, setting a password is a change and clearing it is
  // not.
  EXPECT_TRUE(permanent_password_would_change("anything"));
  EXPECT_FALSE(permanent_password_would_change(""));
  config::PRESET_SETTINGS().insert("password", "preset");
  EXPECT_FALSE(permanent_password_would_change("preset"));
  EXPECT_TRUE(permanent_password_would_change("other"));
  ASSERT_TRUE(config::store_permanent_password("other"));
  EXPECT_TRUE(permanent_password_would_change("other"));  // stored: no comparison
  EXPECT_TRUE(permanent_password_would_change(""));
  // The switch is decided before any other rule: clearing the stored password counted as a change
  // just above and no longer does.
  config::BUILTIN_SETTINGS().insert("disable-change-permanent-password", "Y");
  EXPECT_FALSE(permanent_password_would_change(""));
  EXPECT_FALSE(permanent_password_would_change("x"));
}

TEST(ConfigViewsTest, PasswordAndOptionsViews) {
  using config::parse_options_view;
  using config::parse_password_view;
  EXPECT_EQ(*parse_password_view("id = 'x'\n"), config::PasswordView{});
  EXPECT_EQ(*parse_password_view("password = 'p'\nsalt = 's'\nother = 1\n"),
            (config::PasswordView{"p", "s"}));
  EXPECT_FALSE(parse_password_view("password = 1\n"));
  // A repeated key is an error even when both values are equal. Tabs, indentation and quotes
  // around the key do not hide the repetition, and the message gives the bare name.
  struct Repeated {
    std::string text;
    std::string field;
  };
  for (const auto& c : std::vector<Repeated>{{"salt = 'a'\nsalt = 'b'\n", "salt"},
                                             {"password='a'\npassword='a'\n", "password"},
                                             {"password\t= 'a'\n  password = 'b'\n", "password"},
                                             {"\"salt\" = 'a'\nsalt='b'\n", "salt"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_password_view(c.text).error().message, "duplicate field `" + c.field + "`");
  }
  EXPECT_EQ(parse_options_view("[options]\n[ options ]\n").error().message,
            "duplicate field `options`");
  // A document without an options table is valid and gives an empty map, whereas an options entry
  // that is not a table of strings is an error.
  EXPECT_TRUE(parse_options_view("a = 1\n")->options.empty());
  EXPECT_EQ(parse_options_view("[options]\na = 'b'\n")->options,
            (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_FALSE(parse_options_view("options = { a = 1 }\n"));
  EXPECT_FALSE(parse_options_view("options = 'x'\n"));
  // The map parser also accepts an array holding one table and reads it as that table; an empty
  // array gives an empty map.
  EXPECT_EQ(*config::parse_toml_string_map("options = [{ a = 'b' }]\n"),
            (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_TRUE(config::parse_toml_string_map("options = []\n")->empty());
}

}  // namespace
}  // namespace zev_common::password_security
