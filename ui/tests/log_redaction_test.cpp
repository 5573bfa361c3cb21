#include <gtest/gtest.h>

#include "base/log_redaction.h"

namespace {

struct RedactCase {
  const char* input;
  const char* expected;
};
// Names the row in test lists and failure messages.
[[maybe_unused]] void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.input; }


class Redaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redaction, SecretsAreMasked) {
  EXPECT_EQ(ui::redact_for_log(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().expected);
}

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
  const QStringList args{"--connect", "123", "--password", "pw", "--relay"};
  EXPECT_EQ(ui::redact_args_for_log(args).toStdString(), "[--connect, 123, --password, ***, --relay]");
  EXPECT_EQ(ui::redact_args_for_log({"multi_window", "1", R"({"type":1,"password":"pw"})"}).toStdString(),
            R"([multi_window, 1, {"password":"***","type":1}])");
}

}  // namespace
