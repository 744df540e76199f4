// The option records the command frame builds for the operations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct ConfigureOptions {
  std::filesystem::path codex_home;
  std::string gateway;
  std::string env_key;
  std::string target;
  std::string model;
  std::filesystem::path catalog;
  bool requires_openai_auth = false;
  std::optional<std::string> bearer_token;
};

struct MigrationOptions {
  std::filesystem::path codex_home;
  std::filesystem::path backup_root;
  std::string target;
  std::vector<std::string> sources;
  // The sources are every provider the scan finds other than the target; a home whose
  // conversations cannot be examined is then left as it is, and the report says why.
  bool all_sources = false;
  bool dry_run = false;
  std::vector<std::string> available_models;
  std::string default_model;
  bool include_sessions = true;
};

// What a configuration must select: `model_provider = target` and that table's `env_key`.
struct ProviderExpectation {
  std::string target;
  std::string env_key;
};

}  // namespace corvane
