/*
 * Gets a Codex CLI's own model list by running the program inside a throwaway home folder. The
 * list is fetched and parsed first, and the version is asked for only once at least one object
 * entry is in hand. A failed list run gives no result, while a failed version run only leaves the
 * version empty.
 */
#include "catalog/codex_cli_models.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "catalog/models_cache.h"
#include "config/host_probe.h"

namespace corvane {
namespace {

// A folder of its own under the system's temporary folder, removed with its owner.
class EmptyHome {
 public:
  EmptyHome() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/corvane-codex-cli-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so the pattern becomes the real folder
    // name. On failure path_ stays empty, which the destructor and read_codex_cli_models() both
    // test.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  EmptyHome(const EmptyHome&) = delete;
  EmptyHome& operator=(const EmptyHome&) = delete;
  ~EmptyHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::string codex_cli_version_of(std::string_view output) {
  constexpr std::string_view kPrefix = "codex-cli ";
  // Trailing spaces go too, so "codex-cli \n" shrinks to "codex-cli", no longer matches the prefix
  // and gives an empty version.
  while (!output.empty() &&
         (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
    output.remove_suffix(1);
  if (!output.starts_with(kPrefix)) return {};
  output.remove_prefix(kPrefix.size());
  if (output.empty()) return {};
  // One character outside this set rejects the whole text: "0.177.3 (x)" fails at its space.
  for (const char c : output) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
    if (!allowed) return {};
  }
  return std::string(output);
}

std::optional<CodexCliModels> read_codex_cli_models(const std::filesystem::path& program,
                                                    std::chrono::milliseconds limit) {
  // Declared first so that the folder outlives both runs; every return removes it.
  const EmptyHome home;
  if (home.path().empty()) return std::nullopt;
  // The npm package's `codex` is a Node script: it finds node through PATH.
  const char* path = std::getenv("PATH");
  const std::vector<std::string> environment = {
      "PATH=" + std::string(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + home.path().string(), "CODEX_HOME=" + home.path().string(), "LANG=C.UTF-8"};
  const auto listed =
      capture_output(program.string(), {"debug", "models", "--bundled"}, limit, environment);
  if (!listed) return std::nullopt;
  const auto parsed = parse_models_cache(*listed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const SortedJson& document = *parsed;
  const auto models = document.find("models");
  if (models == document.end() || !models->is_array()) return std::nullopt;
  CodexCliModels found{{}, SortedJson::array()};
  for (const auto& entry : *models) {
    if (entry.is_object()) found.models.push_back(entry);
  }
  if (found.models.empty()) return std::nullopt;
  // This run gets the full limit again, so with the default the two may take 40 seconds together.
  if (const auto version = capture_output(program.string(), {"--version"}, limit, environment))
    found.version = codex_cli_version_of(*version);
  return found;
}

}  // namespace corvane
