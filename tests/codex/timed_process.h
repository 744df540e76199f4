// Runs a program with an exact environment and a hard time limit, for tests of real tools that
// might hang. The child leads its own process group; the whole group is killed at the limit and
// once the child has exited, so no stray descendant outlives the run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace corvane::test {

// The outcome, as run_process gives it.
using TimedResult = ProcessResult;

struct TimedRun {
  std::string program;
  std::vector<std::string> args;         // without position 0
  std::vector<std::string> environment;  // "NAME=value" entries: the child's whole environment
  std::filesystem::path working_directory;
  std::chrono::seconds limit{120};
};

// Standard input is /dev/null. Throws std::runtime_error when the program cannot be started.
TimedResult run_timed(const TimedRun& run);

// The result as text for a failure message: status, then both outputs.
std::string describe(const TimedResult& result);

}  // namespace corvane::test
