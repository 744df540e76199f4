/*
 * Chooses the Codex CLI binary and runs it through run_timed with an environment built from
 * scratch instead of the inherited one. The version query, the check for a missing CLI and
 * run_codex each ask codex_cli() anew, so they agree only while CORVANE_TEST_CODEX_CLI stays
 * unchanged.
 */
#include "codex_cli.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace corvane::test {

std::filesystem::path codex_cli() {
  // A variable set to an empty string counts as unset.
  if (const char* chosen = std::getenv("CORVANE_TEST_CODEX_CLI"); chosen != nullptr && *chosen)
    return chosen;
  return CORVANE_CODEX_CLI;
}

std::string codex_cli_version() {
  const char* path = std::getenv("PATH");
  const TimedResult result =
      run_timed({codex_cli().string(),
                 {"--version"},
                 {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"), "LANG=C.UTF-8"},
                 std::filesystem::current_path(),
                 std::chrono::seconds(30)});
  constexpr std::string_view kPrefix = "codex-cli ";
  // Without a newline find() gives npos and the whole output is the line. "codex-cli 0.177.3"
  // becomes "0.177.3".
  std::string line = result.out.substr(0, result.out.find('\n'));
  if (result.exit_code != 0 || !line.starts_with(kPrefix)) return {};
  return line.substr(kPrefix.size());
}

std::string codex_cli_missing_reason() {
  const std::filesystem::path cli = codex_cli();
  if (cli.empty()) return "no Codex CLI configured (CORVANE_CODEX_CLI); run scripts/setup.sh";
  // Tests execute permission only; the CLI is not started here.
  if (::access(cli.c_str(), X_OK) != 0) {
    return "the Codex CLI is not installed at " + cli.string() +
           "; run scripts/setup.sh (it installs @openai/codex there)";
  }
  return {};
}

std::vector<std::string> codex_environment(const Sandbox& sandbox,
                                           const std::optional<std::string>& api_key) {
  const char* path = std::getenv("PATH");  // the CLI's launcher script finds node through it
  std::vector<std::string> environment = {
      "PATH=" + std::string(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + sandbox.home().string(), "CODEX_HOME=" + sandbox.codex_home().string(),
      "LANG=C.UTF-8"};
  // Without a key the variable is absent, not empty; an empty string passed as the key still sets
  // it.
  if (api_key) environment.push_back("CORVANE_API_KEY=" + *api_key);
  // The test's login session goes along: a launcher under test tells its own Codex processes from
  // other sessions' by these.
  for (const char* marker :
       {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "CORVANE_PRIVATE_SESSION"}) {
    // Unset markers are left out. The parentheses below make a std::string first, as two C strings
    // cannot be joined with +.
    if (const char* value = std::getenv(marker))
      environment.push_back(marker + ("=" + std::string(value)));
  }
  return environment;
}

TimedResult run_codex(const Sandbox& sandbox, const std::vector<std::string>& args,
                      const std::optional<std::string>& api_key) {
  return run_timed({codex_cli().string(), args, codex_environment(sandbox, api_key), sandbox.work(),
                    std::chrono::seconds(120)});
}

}  // namespace corvane::test
