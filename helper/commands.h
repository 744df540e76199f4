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

}  // namespace corvane
