// corvane-helper: one command on the Codex home per run; a JSON report or "Error: …".
// `--help` and `--version` alone print the usage and the version.
#include <cstdio>

#include "commands.h"

int main(int argc, char** argv) {
  const corvane::RunOutput output = corvane::run({argc, argv});
  std::fwrite(output.out.data(), 1, output.out.size(), stdout);
  std::fwrite(output.err.data(), 1, output.err.size(), stderr);
  if (std::fflush(stdout) != 0) return corvane::kExitFailure;
  return output.exit_status;
}
