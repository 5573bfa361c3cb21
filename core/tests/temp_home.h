// Every test program of the core runs with HOME in a fresh temporary folder, so that options and
// peers go to real files that no other run sees.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "test_support/temp_dir.h"

namespace core_test {

class TempHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<test_support::TempHome>("core-home"); }
  void TearDown() override { home_.reset(); }
  const std::filesystem::path& home() const { return home_->path(); }

 private:
  std::unique_ptr<test_support::TempHome> home_;
};

// Registered before main runs any test.
inline TempHomeEnvironment* const temp_home =
    static_cast<TempHomeEnvironment*>(::testing::AddGlobalTestEnvironment(new TempHomeEnvironment));

}  // namespace core_test
