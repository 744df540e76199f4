// The pinned real Codex CLI (installed by scripts/setup.sh), run inside a Sandbox.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "timed_process.h"

namespace corvane::test {

// The CLI under test: CORVANE_TEST_CODEX_CLI when set (CTest sets it for the runs against each
// supported version), else the pinned one given at configure time (CORVANE_CODEX_CLI).
std::filesystem::path codex_cli();

// Its version as `codex --version` prints it ("0.177.3"); empty when it prints none.
std::string codex_cli_version();

// Empty when the CLI can be run, else why not (for GTEST_SKIP).
std::string codex_cli_missing_reason();

// The whole environment Codex runs with: nothing but PATH, HOME and CODEX_HOME (both in the
// sandbox), LANG, and CORVANE_API_KEY when `api_key` is given; no proxy variables, no OpenAI or
// Codex settings of the machine.
std::vector<std::string> codex_environment(
    const Sandbox& sandbox, const std::optional<std::string>& api_key = std::nullopt);

// Runs the CLI in the sandbox's working folder with codex_environment(). Killed after 120 s.
TimedResult run_codex(const Sandbox& sandbox, const std::vector<std::string>& args,
                      const std::optional<std::string>& api_key = std::nullopt);

}  // namespace corvane::test
