// Dispatch from the command word to the operation, and the printed outcome of a run.
#pragma once

#include <string>

#include "args.h"
#include "failure.h"
#include "reports.h"

namespace corvane {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Fetches the selected command's options and runs its operation; the report as JSON on success.
Result<Json> run_command(const Arguments& args);

struct RunOutput {
  std::string out;
  std::string err;
  int exit_status = kExitSuccess;
};

// What the process prints and its exit status, for any outcome of `run_command`.
RunOutput render_outcome(const Result<Json>& outcome);

// What the process prints for a whole command line: the help or the version when that is all it
// asks for (`--help`, `--version` alone), the command's outcome otherwise.
RunOutput run(const Arguments& args);

// Every command with its options, generated from the tables the commands read their options by.
std::string help_text();

}  // namespace corvane
