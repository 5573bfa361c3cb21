// Every test program of the core runs with HOME in a fresh temporary folder, so that options and
// peers go to real files that no other run sees.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace core_test {

class TempHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "core-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path home_;
};

// Registered before main runs any test.
inline TempHomeEnvironment* const temp_home =
    static_cast<TempHomeEnvironment*>(::testing::AddGlobalTestEnvironment(new TempHomeEnvironment));

}  // namespace core_test
