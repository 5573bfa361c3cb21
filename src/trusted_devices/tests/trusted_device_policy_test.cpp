/*
 * Checks how a policy is derived from a password, a salt and an option map: the password hash, the
 * two-factor secret, the enabled flag, the expiry period and the scope digest. The scope is the
 * SHA-256 of a JSON array of the first four inputs, so the tests compare both the text and its
 * digest. The expiry period stays outside it, which lets the period change without invalidating
 * grants.
 */
#include "trusted_devices/trusted_device_policy.h"

#include "trusted_device_test_support.h"

namespace trusted_devices::testing {
namespace {

namespace config = zev_common::config;

class PolicyTest : public TrustedDeviceTest {};

TEST_F(PolicyTest, ScopeTextWithoutPasswordAndItsDigest) {
  const PasswordView view{"", "abc"};
  const auto policy = trusted_device_policy(view, {{"enable-trusted-devices", "Y"}}, false);
  EXPECT_EQ(trusted_device_scope_text(policy.password_hash, policy.salt, policy.two_factor,
                                      policy.enabled),
            R"([null,"abc","",true])");
  // Pins the digest to a literal: a change in spacing, member order or escaping would alter it,
  // and grants stored under the old one would no longer match.
  EXPECT_EQ(hex(policy.scope), "961e06e1e8da627ed2b394371bd316937e5fa9137654f0d3dae252f451bdb3aa");
  EXPECT_FALSE(policy.password_hash);
  EXPECT_EQ(policy.expiration_days, 90u);
}

TEST_F(PolicyTest, ScopeTextWithPasswordHashEscapesAndCoversEveryMember) {
  Digest hash{};
  hash[0] = 7;
  hash[2] = 255;
  std::string expected = "[[7,0,255";
  for (int i = 3; i < 32; ++i) expected += ",0";
  expected += R"(],"s\"q","x\\y",false])";
  EXPECT_EQ(trusted_device_scope_text(hash, "s\"q", "x\\y", false), expected);

  // A plain stored password is hashed with its salt; every member moves the digest.
  const PasswordView view{"secret", "salt1"};
  const auto base = trusted_device_policy(view, {{"2fa", "k"}}, false);
  ASSERT_TRUE(base.password_hash);
  EXPECT_EQ(*base.password_hash, config::hash_permanent_password("secret", "salt1"));
  EXPECT_EQ(base.scope,
            sha256_of(trusted_device_scope_text(base.password_hash, "salt1", "k", true)));
  // Varies password, salt, two-factor secret and enabled flag one at a time, so a member left out
  // of the scope text would show up as an equal digest.
  const Digest others[] = {
      trusted_device_policy({"secret2", "salt1"}, {{"2fa", "k"}}, false).scope,
      trusted_device_policy({"secret", "salt2"}, {{"2fa", "k"}}, false).scope,
      trusted_device_policy(view, {{"2fa", "k2"}}, false).scope,
      trusted_device_policy(view, {{"2fa", "k"}, {"enable-trusted-devices", "N"}}, false).scope,
  };
  for (const auto& other : others) EXPECT_NE(hex(other), hex(base.scope));
  // The expiry period is not part of the scope.
  EXPECT_EQ(
      trusted_device_policy(view, {{"2fa", "k"}, {"trusted-device-expiration-days", "7"}}, false)
          .scope,
      base.scope);
}

// Without escaping, different settings could give one text: salt a","b with secret c and salt a
// with secret b","c would both read "a","b","c".
TEST_F(PolicyTest, QuoteInSaltIsEscapedSoTheDigestDiffersFromTheRawText) {
  const auto policy = trusted_device_policy({"", "a\"b"}, {}, false);
  EXPECT_EQ(policy.scope, sha256_of(R"([null,"a\"b","",true])"));
  EXPECT_NE(policy.scope, sha256_of(R"([null,"a"b","",true])"));
}

TEST_F(PolicyTest, StoredFormOpensASealedLegacyPassword) {
  const std::string sealed = config::encrypt_versioned_string("old-password");
  ASSERT_TRUE(sealed.starts_with("00"));
  // The last argument says that the password is in its stored form and may be sealed. With false
  // the sealed text itself is hashed as the password, which gives another scope.
  const auto from_file = trusted_device_policy({sealed, "s"}, {}, true);
  const auto from_memory = trusted_device_policy({"old-password", "s"}, {}, false);
  EXPECT_EQ(from_file.scope, from_memory.scope);
  EXPECT_NE(trusted_device_policy({sealed, "s"}, {}, false).scope, from_memory.scope);
}

TEST_F(PolicyTest, ExpirationDays) {
  struct Case {
    std::optional<std::string> value;
    uint32_t days;
    bool warned;
  };
  // Accepted are exactly "0", "1", "7", "30" and "90". A missing or empty value gives 90 silently;
  // other texts give 90 with a warning, even "090", since the text is matched and not its number.
  const Case cases[] = {
      {std::nullopt, 90, false}, {"", 90, false},   {"0", 0, false},   {"1", 1, false},
      {"7", 7, false},           {"30", 30, false}, {"90", 90, false}, {"090", 90, true},
      {"14", 90, true},          {" 7", 90, true},  {"-1", 90, true},
  };
  for (const auto& c : cases) {
    // Clears the warning throttle as well, so that a warning in one row cannot suppress that of
    // the next.
    reset_trusted_device_state();
    clear_log();
    OptionMap options{{"other", "x"}};
    if (c.value) options["trusted-device-expiration-days"] = *c.value;
    EXPECT_EQ(trusted_device_expiration_days(options), c.days) << c.value.value_or("<missing>");
    EXPECT_EQ(
        count_logged("Invalid trusted-device expiration period; using the default of 90 days"),
        c.warned ? 1 : 0)
        << c.value.value_or("<missing>");
  }
  EXPECT_EQ(trusted_device_expiration_days({}), 90u);
}

TEST_F(PolicyTest, ExpiryWarningIsThrottledWithACount) {
  trusted_device_settings().warning_interval = std::chrono::hours(1);
  const OptionMap bad{{"trusted-device-expiration-days", "14"}};
  // The first call logs and the next two are held back by the one-hour interval. With the interval
  // at 0 the fourth call logs again and counts the two held back plus itself, hence x3.
  for (int i = 0; i < 3; ++i) trusted_device_expiration_days(bad);
  EXPECT_EQ(count_logged("Invalid trusted-device expiration period"), 1);
  trusted_device_settings().warning_interval = std::chrono::milliseconds(0);
  trusted_device_expiration_days(bad);
  EXPECT_EQ(logged("WARN").back(),
            "Invalid trusted-device expiration period; using the default of 90 days (x3)");
}

TEST_F(PolicyTest, EnabledFlag) {
  // Only the exact text "N" disables; lower case, "No" and an empty value leave the feature on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"n", true}, {"No", true}, {"Y", true}, {"", true}, {"N", false},
  };
  for (const auto& [value, enabled] : cases) {
    OptionMap options;
    if (value) options["enable-trusted-devices"] = *value;
    EXPECT_EQ(trusted_device_policy({}, options, false).enabled, enabled)
        << value.value_or("<missing>");
  }
}

TEST_F(PolicyTest, PolicyChangeComparesTwoFactorAndEnabledAsTexts) {
  struct Case {
    OptionMap current, proposed;
    bool changed;
  };
  // A missing key differs from an empty one, so adding an empty two-factor value counts as a
  // change. The expiry period and unrelated keys do not.
  const Case cases[] = {
      {{}, {{"enable-trusted-devices", "Y"}}, true},
      {{{"enable-trusted-devices", "Y"}}, {}, true},
      {{{"2fa", "a"}}, {{"2fa", "b"}}, true},
      {{{"2fa", "a"}}, {{"2fa", "a"}, {"other", "1"}}, false},
      {{}, {{"2fa", ""}}, true},
      {{}, {{"trusted-device-expiration-days", "7"}}, false},
      {{{"trusted-device-expiration-days", "90"}},
       {{"trusted-device-expiration-days", "0"}},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trusted_device_policy_changed(c.current, c.proposed), c.changed);
  }
}

TEST_F(PolicyTest, EffectiveOptionsLayerDefaultsGivenAndOverrides) {
  config::DEFAULT_SETTINGS().insert("2fa", "default");
  config::DEFAULT_SETTINGS().insert("trusted-device-expiration-days", "30");
  config::OVERRIDE_SETTINGS().insert("enable-trusted-devices", "N");
  // Given values beat defaults and overrides beat both: "given" replaces "default", "N" replaces
  // "Y", and the period comes from the defaults because the caller names none.
  const auto effective = effective_trusted_device_options(
      {{"2fa", "given"}, {"enable-trusted-devices", "Y"}, {"other", "o"}});
  EXPECT_EQ(effective.at("2fa"), "given");
  EXPECT_EQ(effective.at("trusted-device-expiration-days"), "30");
  EXPECT_EQ(effective.at("enable-trusted-devices"), "N");
  EXPECT_EQ(effective.at("other"), "o");
}

TEST_F(PolicyTest, PresetPasswordCountsWhenNothingIsStored) {
  config::PRESET_SETTINGS().insert("password", "preset-pw");
  const auto policy = trusted_device_policy({"", "s"}, {}, false);
  ASSERT_TRUE(policy.password_hash);
  EXPECT_EQ(*policy.password_hash, config::hash_permanent_password("preset-pw", "s"));
}

}  // namespace
}  // namespace trusted_devices::testing
