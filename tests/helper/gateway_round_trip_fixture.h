// Shared by the gateway round-trip tests: a Codex home the real helper binary runs against, and
// the config people keep.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "home_snapshot.h"
#include "process.h"
#include "temp_dir.h"

namespace corvane::test {

inline const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
inline constexpr const char* kToken = "sk-gw-roundtrip-77aa";
// The tests run as root, whom no permission bits stop: a run that must meet them runs as nobody.
inline constexpr uid_t kNobody = 65534;
inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

inline std::vector<std::string> files_holding(const std::filesystem::path& root,
                                              std::string_view text) {
  std::vector<std::string> found;
  for (const auto& [name, entry] : take_snapshot(root)) {
    if (entry.kind == SnapshotEntry::Kind::File && entry.bytes.find(text) != std::string::npos)
      found.push_back(name);
  }
  return found;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

struct Home {
  TempDir dir;
  std::filesystem::path home = dir / "codex";
  std::filesystem::path config = home / "config.toml";
  std::filesystem::path catalog = dir / "catalog.json";
  // Runs the helper as nobody (hand_to_nobody first) where the test runs as root.
  bool as_nobody = false;

  Home() {
    std::filesystem::create_directories(home);
    std::filesystem::copy_file(kFixtures / "codex/model_catalog_minimal.json", catalog);
  }

  // Everything below the temporary folder becomes nobody's, so that a run as nobody can work.
  void hand_to_nobody() {
    as_nobody = ::geteuid() == 0;
    if (!as_nobody) return;
    ASSERT_EQ(::lchown(dir.path().c_str(), kNobody, kNobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }

  ProcessResult run(std::vector<std::string> args, const ProcessOptions& options) const {
    if (!as_nobody) return run_helper(args, options);
    args.insert(args.begin(),
                {"--reuid=65534", "--regid=65534", "--clear-groups", "--", CORVANE_HELPER_BINARY});
    return run_process(kSetpriv, args, options);
  }

  ProcessResult configure(const std::string& env_key = "CORVANE_API_KEY",
                          const std::string& token = kToken) const {
    return run({"configure", "--codex-home", home.string(), "--gateway", "http://127.0.0.1:9/v1",
                "--env-key", env_key, "--target", "corvane", "--model", "gpt-5.6-terra",
                "--catalog", catalog.string()},
               {{{"CORVANE_BEARER_TOKEN", token}}, {"CORVANE_BEARER_TOKEN"}, {}});
  }

  ProcessResult native(std::optional<std::string> key = kToken) const {
    ProcessOptions options{{}, {"CORVANE_OUR_AUTH_KEY"}, {}};
    if (key) options.environment["CORVANE_OUR_AUTH_KEY"] = *key;
    return run({"native", "--codex-home", home.string()}, options);
  }

  std::vector<std::string> copies(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("config.toml." + std::string(kind))) out.push_back(name);
    }
    return out;
  }
};

// A config as people keep it: comments, the three root keys the gateway takes over, a profile
// that sets its own model, extension and provider tables.
inline const std::string kEveryday = R"(# my Codex settings
model = "gpt-5.5"
model_provider = "mine"
model_catalog_json = "my-models.json"
approval_policy = "on-request"
  model_reasoning_effort = "high"

[model_providers.mine]
name = "Mine"
base_url = "https://models.example/v1"

[profiles.deep]
model = "gpt-5.5-pro"

[mcp_servers.docs]
command = "docs-mcp"
args = ["--stdio"]
)";

}  // namespace corvane::test
