/*
 * Maps a TimedRun onto the options of run_process, which does the actual running, and words the
 * result for failure messages.
 */
#include "timed_process.h"

namespace corvane::test {

TimedResult run_timed(const TimedRun& run) {
  ProcessOptions options;
  options.exact_environment = run.environment;
  if (!run.working_directory.empty()) options.working_directory = run.working_directory;
  options.own_group = true;
  options.limit = run.limit;
  return run_process(run.program, run.args, options);
}

std::string describe(const TimedResult& result) {
  // The timeout is tested first, so a run killed at its limit is not reported as an ordinary
  // signal.
  std::string text = result.timed_out     ? "timed out and was killed"
                     : result.signal != 0 ? "ended by signal " + std::to_string(result.signal)
                                          : "exit status " + std::to_string(result.exit_code);
  return text + "\n--- stdout ---\n" + result.out + "\n--- stderr ---\n" + result.err;
}

}  // namespace corvane::test
