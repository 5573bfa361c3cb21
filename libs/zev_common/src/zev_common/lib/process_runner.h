#pragma once
// Runs a program with an argument vector (never through a shell) and
// collects what it writes. Platform commands of the service go through here,
// so tests can put stand-in scripts first on PATH.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zev_common/result.h"

namespace zev_common {

struct ProcessSettings {
  // None: wait for the child however long it runs. Otherwise the child is
  // killed when it runs longer and the run fails with TimedOut.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ProcessOutput {
  int exit_code = -1;  // -1 when the child ended by a signal
  int signal = 0;      // the signal that ended it, else 0
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return exit_code == 0; }
};

// Starts `program` (looked up on PATH unless it contains a "/") with `args`
// as argv[1..], standard input from /dev/null, and waits for it. Fails when
// the program cannot be started (NotFound, PermissionDenied, Other) or runs
// past the time limit; a non-zero exit is not a failure, the caller reads it.
Result<ProcessOutput> run_process(std::string_view program, const std::vector<std::string>& args,
                                  const ProcessSettings& settings = {});

}  // namespace zev_common
