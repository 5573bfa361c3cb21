/*
 * Checks how texts, argument lists and variant values are masked before they are logged. Secrets
 * become three asterisks, while peer IDs, key names and ordinary text stay readable. Table rows
 * cover single texts and launch links, and separate tests cover argument lists and the number and
 * key format of JSON. Expected strings are compared whole, so a change in spacing, key order or
 * number format fails as surely as a leaked secret.
 */
#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include "base/log_redaction.h"

namespace {

struct RedactCase {
  const char* input;
  const char* expected;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.input; }


// The parameterized tests are registered under Texts/Redaction, so the plain TESTs below can use
// the suite name Redaction without clashing with this fixture.
class Redaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redaction, SecretsAreMasked) {
  EXPECT_EQ(ui::redact_for_log(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().expected);
}

// JSON keys match in either case and at any depth shown, as with Password inside an array. A query
// key without a value still gets a mask, so &relay becomes &relay=***. Text that only resembles
// JSON or a query, such as {not json, comes back unchanged. Tests are named case_0 to case_8 by
// index, because gtest names cannot hold the punctuation of the inputs.
INSTANTIATE_TEST_SUITE_P(
    Texts, Redaction,
    ::testing::Values(
        RedactCase{R"({"id":"123","password":"hunter2"})", R"({"id":"123","password":"***"})"},
        RedactCase{R"({"connToken":"t","type":1})", R"({"connToken":"***","type":1})"},
        RedactCase{R"({"a":{"access_token":"tok"},"b":[{"Password":"x"}]})",
                   R"({"a":{"access_token":"***"},"b":[{"Password":"***"}]})"},
        RedactCase{R"({"url":"amberlyn://connect/123?password=pw"})", R"({"url":"amberlyn://connect/123?password=***"})"},
        RedactCase{"amberlyn://connect/123?password=pw&relay", "amberlyn://connect/123?password=***&relay=***"},
        RedactCase{"amberlyn://123/r", "amberlyn://123/r"},
        RedactCase{"--connect", "--connect"},
        RedactCase{"{not json", "{not json"},
        RedactCase{"what? nothing", "what? nothing"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST(Redaction, TheValueAfterPasswordIsMaskedInArgumentLists) {
  // The secret is an argument of its own here and nothing in pw marks it, so it is masked because
  // of the --password before it. The flag itself and the arguments after the value are kept.
  const QStringList args{"--connect", "123", "--password", "pw", "--relay"};
  EXPECT_EQ(ui::redact_args_for_log(args).toStdString(), "[--connect, 123, --password, ***, --relay]");
  // An argument that is JSON is masked by its own keys, without a flag before it. It is also
  // written anew with sorted keys, which puts password ahead of type.
  EXPECT_EQ(ui::redact_args_for_log({"multi_window", "1", R"({"type":1,"password":"pw"})"}).toStdString(),
            R"([multi_window, 1, {"password":"***","type":1}])");
}

// Window messages are logged in the form their sender wrote them: whole
// numbers without a fraction, keys in order, texts inside masked too.
TEST(Redaction, MaskedJsonKeepsTheNumbersAndOrderOfTheMessage) {
  // display comes last in the input and first in the output because keys are sorted. 1.0 and 0.0
  // lose their fraction, 1920.5 keeps it, and the nested object follows the same rule.
  EXPECT_EQ(ui::redact_for_log(R"({"window_id":1.0,"screen_rect":{"l":0.0,"r":1920.5},"password":"pw","display":-1})")
                .toStdString(),
            R"({"display":-1,"password":"***","screen_rect":{"l":0,"r":1920.5},"window_id":1})");
  // A text value that itself holds JSON is masked inside and escaped again, so the outer message
  // remains valid JSON. An array at the top level is handled like an object, and 2.0 becomes 2.
  EXPECT_EQ(ui::redact_for_log(R"([{"note":"{\"connToken\":\"t\"}"},2.0])").toStdString(),
            R"([{"note":"{\"connToken\":\"***\"}"},2])");
  // The same output rules hold for a value that was never JSON text: the real number 1.0 is
  // written as 1 and the password entry is masked by its key.
  EXPECT_EQ(ui::redact_value_for_log(QVariantMap{{"id", 3}, {"scale", 1.0}, {"password", QStringLiteral("pw")}}).toStdString(),
            R"({"id":3,"password":"***","scale":1})");
  // List items have no key to name a secret, so the link is recognized from its own text.
  EXPECT_EQ(ui::redact_value_for_log(QVariantList{QStringLiteral("amberlyn://1?password=pw"), 0.5}).toStdString(),
            R"(["amberlyn://1?password=***",0.5])");
}

// A link as the only launch argument, in every form the link parsing takes:
// its secrets masked, every peer ID (all digits, with a relay mark, with a
// key) kept as it was written.
TEST(Redaction, LaunchLinksOfEveryFormKeepTheirIdsAndLoseTheirSecrets) {
  struct Row {
    const char* link;
    const char* logged;
  };
  const Row rows[] = {
      {"amberlyn://password/S3cret-pw", "amberlyn://password/***"},
      {"amberlyn://Password/S3cret%2Dpw?x=1", "amberlyn://Password/***?x=***"},
      {"amberlyn://password", "amberlyn://password"},
      {"amberlyn://config/=02bj5SZsJXZq5SY", "amberlyn://config/***"},
      {"amberlyn://123456789?password=S3cret-pw&relay", "amberlyn://123456789?password=***&relay=***"},
      {"amberlyn://123456789", "amberlyn://123456789"},
      {"amberlyn://123456789/r?password=S3cret-pw", "amberlyn://123456789/r?password=***"},
      {"amberlyn://123456789/r@relay.example.org:21117?PASSWORD=S3cret-pw",
       "amberlyn://123456789/r@relay.example.org:21117?PASSWORD=***"},
      {"amberlyn://0x7f000001?password=S3cret-pw", "amberlyn://0x7f000001?password=***"},
      {"amberlyn://connection/new/123456789?password=S3cret-pw",
       "amberlyn://connection/new/123456789?password=***"},
      {"amberlyn://connect/123456789?password=S3cret-pw&key=pUbK3y%3D&switch_uuid=9f0c",
       "amberlyn://connect/123456789?password=***&key=***&switch_uuid=***"},
      {"amberlyn://play/987654321?password=S3cret-pw", "amberlyn://play/987654321?password=***"},
      {"amberlyn://file-transfer/123456789?password=S3cret+pw",
       "amberlyn://file-transfer/123456789?password=***"},
      {"amberlyn://view-camera/123456789?password=S3cret-pw",
       "amberlyn://view-camera/123456789?password=***"},
      {"amberlyn://port-forward/123456789?password=S3cret-pw",
       "amberlyn://port-forward/123456789?password=***"},
      {"amberlyn://rdp/123456789?password=S3cret-pw", "amberlyn://rdp/123456789?password=***"},
      {"amberlyn://terminal/123456789?password=S3cret-pw", "amberlyn://terminal/123456789?password=***"},
      {"amberlyn://terminal-admin/123456789?request-approval=true&password=S3cret-pw",
       "amberlyn://terminal-admin/123456789?request-approval=***&password=***"},
      {"AMBERLYN://CONNECT/123456789?password=S3cret-pw#top", "AMBERLYN://CONNECT/123456789?password=***#top"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    // The link goes in as a list of one argument, which is why the expected text gets square
    // brackets around it.
    const std::string logged = ui::redact_args_for_log({QString::fromUtf8(row.link)}).toStdString();
    EXPECT_EQ(logged, std::string("[") + row.logged + "]");
    // Looks for the secret independently of the expected column, so a row whose expected text
    // contained it by mistake would still fail. The config row carries no such marker and relies
    // on the comparison above.
    EXPECT_EQ(logged.find("S3cret"), std::string::npos);
  }
}

}  // namespace
