// The hardware-codec configuration: its JSON form, the stored file, and the
// once-per-process check run as a child process.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "handler_harness.h"
#include "scrap/hwcodec.h"
#include "service_test_support.h"
#include "zev_common/config/options.h"
#include "zev_common/config/paths.h"

namespace service::testing {
namespace {

namespace hw = scrap::hwcodec;
namespace fs = std::filesystem;

// What an empty object must be written back as: every field appears, even at its default.
constexpr std::string_view kDefaultJson = R"({"signature":0,"ram_encode":[],"ram_decode":[]})";
// One codec in its canonical member order and without mc_name, as both the object and the array
// form of the input must come out.
constexpr std::string_view kCodec =
    R"({"name":"hevc","format":"H265","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"})";

// Each row is parsed and written again. Comparing the written text checks the defaults, the member
// order and the skipping of unknown members in one step.
TEST(HwCodecJson, ReadsByTheRulesAndWritesCanonically) {
  struct Row {
    std::string name;
    std::string json;
    std::optional<std::string> canonical;  // nullopt: refused
  };
  const std::string codec(kCodec);
  // The numbers sit at the limits: 18446744073709551615 is the largest unsigned 64-bit value and
  // is kept, while 2147483648 is one past the largest signed 32-bit value and is refused as a
  // priority. An array may leave out trailing fields of the configuration, but not of a codec.
  const std::vector<Row> rows = {
      {"empty object", "{}", std::string(kDefaultJson)},
      {"not json", "nope", std::nullopt},
      {"codec without priority", R"({"ram_encode":[{"name":"a","format":"H264","hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})", std::nullopt},
      {"format in small letters", R"({"ram_decode":[{"name":"a","format":"h264","priority":1,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})", std::nullopt},
      {"negative signature", R"({"signature":-1})", std::nullopt},
      {"largest signature", R"({"signature":18446744073709551615})",
       R"({"signature":18446744073709551615,"ram_encode":[],"ram_decode":[]})"},
      {"priority too big", R"({"ram_encode":[{"name":"a","format":"VP9","priority":2147483648,"hwdevice":"AV_HWDEVICE_TYPE_NONE"}]})", std::nullopt},
      {"duplicate member", R"({"signature":1,"signature":2})", std::nullopt},
      {"members in any order, unknown ones skipped",
       R"({"x":[1,{"y":2}],"ram_decode":[{"hwdevice":"AV_HWDEVICE_TYPE_VIDEOTOOLBOX","priority":1,"mc_name":"m","format":"H265","name":"hevc"}]})",
       R"({"signature":0,"ram_encode":[],"ram_decode":[)" + codec + "]}"},
      {"array form stopping early", R"([7,[]])", R"({"signature":7,"ram_encode":[],"ram_decode":[]})"},
      {"codec as array, enumeration as object",
       R"({"ram_encode":[["hevc",{"H265":null},1,"AV_HWDEVICE_TYPE_VIDEOTOOLBOX"]]})",
       R"({"signature":0,"ram_encode":[)" + codec + R"(],"ram_decode":[]})"},
      {"codec array too short", R"({"ram_encode":[["hevc","H265",1]]})", std::nullopt},
      {"trailing text", "{} {}", std::nullopt},
  };
  for (const auto& row : rows) {
    auto parsed = hw::parse_hwcodec_config(row.json);
    if (!row.canonical) {
      EXPECT_FALSE(parsed) << row.name;
      continue;
    }
    ASSERT_TRUE(parsed) << row.name << ": " << parsed.error().message;
    EXPECT_EQ(hw::hwcodec_config_to_json(*parsed), *row.canonical) << row.name;
    // Matters for the row that gives mc_name as "m": the value is accepted in the input but must
    // not be kept. Rows without a decoder pass because the first half is false.
    EXPECT_FALSE(parsed->ram_decode.empty() == false && parsed->ram_decode[0].mc_name) << row.name;
  }
}

class HwCodecTest : public HandlerTest {
 protected:
  fs::path stored_file() const { return zev_common::config::config_file_path("_hwcodec"); }
};

// A report that cannot be parsed still counts as received, so the cache goes from empty to the
// default value instead of staying empty.
TEST_F(HwCodecTest, BadReportIsStoredAndCachedAsTheDefault) {
  EXPECT_FALSE(hw::cached_hwcodec_config());
  hw::set_hwcodec_config("{\"signature\": \"x\"}");
  ASSERT_TRUE(hw::cached_hwcodec_config());
  EXPECT_EQ(*hw::cached_hwcodec_config(), hw::HwCodecConfig{});
  EXPECT_TRUE(hw::hwcodec_config_received());

  // A second, valid report replaces the default, and its stored form is read back from the file.
  hw::set_hwcodec_config(R"({"signature":3,"ram_encode":[)" + std::string(kCodec) + "]}");
  // The file is TOML with the whole configuration as one JSON string under "config", indented,
  // unlike the compact form the parsing test compares.
  auto table = toml::parse_file(stored_file().native());
  const auto stored = table["config"].value<std::string>();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored,
            "{\n"
            "  \"signature\": 3,\n"
            "  \"ram_encode\": [\n"
            "    {\n"
            "      \"name\": \"hevc\",\n"
            "      \"format\": \"H265\",\n"
            "      \"priority\": 1,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"\n"
            "    }\n"
            "  ],\n"
            "  \"ram_decode\": []\n"
            "}");
  // Only the file's owner may read or write it.
  EXPECT_EQ(facts_of(stored_file()).mode, 0600u);
  // One line for each of the two reports, the unreadable one included.
  EXPECT_EQ(log_count("set hwcodec config"), 2u);
}

// Replaces the program that the check starts with a shell script, so that a test chooses how the
// child ends and can count how often it ran.
class HwCodecCheckTest : public HwCodecTest {
 protected:
  void SetUp() override {
    HwCodecTest::SetUp();
    runs_ = home_->path() / "runs";
    script_ = home_->path() / "probe.sh";
    hw::hwcodec_check_settings() = {};
    hw::hwcodec_check_settings().executable = script_;
    // A short interval between looks at the child keeps the tests quick.
    hw::hwcodec_check_settings().attempt_interval = std::chrono::milliseconds(20);
  }
  void TearDown() override {
    // These settings belong to the process, so the script's path would otherwise carry over into
    // later tests.
    hw::hwcodec_check_settings() = {};
    HwCodecTest::TearDown();
  }
  // The script appends its first argument to a file before it runs the given body, so one line in
  // that file stands for one run.
  void write_probe(const std::string& body) {
    write_text(script_, "#!/bin/sh\necho \"$1\" >> '" + runs_.native() + "'\n" + body);
    fs::permissions(script_, fs::perms::owner_all);
  }
  // Waits for the check's last line.
  std::string finished_log(const std::string& needle) {
    std::string text;
    // The text is assigned inside the condition, so the caller gets the very log in which the
    // needle was found, without reading it again.
    wait_until([&] { return (text = log_text()).find(needle) != std::string::npos; });
    return text;
  }

  fs::path runs_;
  fs::path script_;
};

// Three requests, made under the option values N and No, must add up to a single run of the child.
TEST_F(HwCodecCheckTest, ChildRunsOncePerProcess) {
  write_probe("exit 3\n");
  zev_common::config::set_option("enable-hwcodec", "N");
  hw::start_check_hwcodec();
  zev_common::config::set_option("enable-hwcodec", "No");
  hw::start_check_hwcodec();
  hw::start_check_hwcodec();
  const auto log = finished_log("Check hwcodec config, exit with: ");
  EXPECT_EQ(lines_with(log, "Check hwcodec config, exit with: exit status: 3").size(), 1u) << log;
  // The whole file is compared, so this checks both the argument passed and that no second run
  // added a line.
  EXPECT_EQ(read_text(runs_), "--check-hwcodec-config\n");
  // After the first check has ended, a request does nothing more.
  hw::start_check_hwcodec();
  hw::set_hwcodec_config("{}");
  EXPECT_EQ(read_text(runs_), "--check-hwcodec-config\n");
}

// The first request comes after a configuration was received and must start nothing. The reset
// forgets that configuration, so the second request does start the child. Had both started it, the
// file would hold two lines.
TEST_F(HwCodecCheckTest, ReceivedConfigurationNeedsNoCheck) {
  write_probe("exit 0\n");
  hw::set_hwcodec_config("{}");
  hw::start_check_hwcodec();
  hw::reset_hwcodec_state();
  hw::start_check_hwcodec();
  finished_log("Check hwcodec config, exit with: ");
  EXPECT_EQ(read_text(runs_), "--check-hwcodec-config\n") << "only the run after the reset";
}

TEST_F(HwCodecCheckTest, ChildThatDoesNotExitIsKilled) {
  // With exec the sleep takes over the shell's process, so a kill reaches the sleep itself and
  // leaves no orphan behind.
  write_probe("exec sleep 600\n");
  // Three looks 20 ms apart use up the patience after roughly 60 ms, far less than the 600 seconds
  // of sleep.
  hw::hwcodec_check_settings().attempts = 3;
  hw::start_check_hwcodec();
  const auto log = finished_log("Check hwcodec config, ");
  // After the kill the child's status may or may not be ready at once, so either line is a correct
  // end. The sum of 1 demands exactly one of them.
  EXPECT_EQ(lines_with(log, "Check hwcodec config, exit with: signal: 9").size() +
                lines_with(log, "Check hwcodec config, status not ready yet, let's really wait").size(),
            1u)
      << log;
}

}  // namespace
}  // namespace service::testing
