#include "zev_common/lib/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace zev_common {
namespace {

class ProcessRunner : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const fs::path file = dir_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    return file.string();
  }
  test_support::TempDir temp_{"zev-run"};
  const fs::path dir_ = temp_.path();
};

TEST_F(ProcessRunner, ArgumentsReachTheProgramVerbatim) {
  const std::string program = script("args", R"(for a in "$@"; do printf '<%s>\n' "$a"; done)");
  const std::vector<std::string> args = {"two words", "$HOME", "; touch injected", "", "'quoted'"};
  auto out = run_process(program, args);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->standard_output, "<two words>\n<$HOME>\n<; touch injected>\n<>\n<'quoted'>\n");
  EXPECT_TRUE(out->succeeded());
  EXPECT_FALSE(fs::exists("injected"));
}

TEST_F(ProcessRunner, ReportsExitCodeSignalAndBothStreams) {
  auto failed = run_process(script("fails", "echo out; echo err >&2; exit 3"), {});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(failed->standard_output, "out\n");
  EXPECT_EQ(failed->standard_error, "err\n");

  auto killed = run_process(script("killed", "kill -9 $$"), {});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_EQ(killed->signal, SIGKILL);
}

TEST_F(ProcessRunner, LargeOutputOnBothStreamsDoesNotStall) {
  auto out = run_process(script("big", "head -c 1048576 /dev/zero; head -c 1048577 /dev/zero >&2"), {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->standard_output.size(), 1048576u);
  EXPECT_EQ(out->standard_error.size(), 1048577u);
}

TEST_F(ProcessRunner, MissingProgramAndTimeLimitAreErrors) {
  auto missing = run_process("zev-no-such-program", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

  ProcessSettings settings;
  settings.time_limit = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  for (const char* body : {"exec sleep 30", "exec sleep 30 >/dev/null 2>&1"}) {
    auto slow = run_process(script("slow", body), {}, settings);
    ASSERT_FALSE(slow.has_value()) << body;
    EXPECT_EQ(slow.error().kind, ErrorKind::TimedOut) << body;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ProcessRunner, FindsProgramsOnPath) {
  script("zev-stand-in", "echo found");
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.string() + ":" + saved).c_str(), 1);
  auto out = run_process("zev-stand-in", {});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->standard_output, "found\n");
}

}  // namespace
}  // namespace zev_common
