// The report records of the helper's commands and their JSON form (keys in declaration order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

using Json = nlohmann::ordered_json;

struct ProviderCount {
  std::string provider;
  std::uint64_t count = 0;
  friend bool operator==(const ProviderCount&, const ProviderCount&) = default;
};

struct InspectReport {
  std::string codex_home;
  std::uint64_t session_files = 0;
  std::vector<ProviderCount> session_provider_counts;
  bool state_db_exists = false;
  std::vector<ProviderCount> state_provider_counts;
  // Entries named *.jsonl that are no regular file (a pipe, a dangling link …): left alone, and
  // listed only when there are any
  std::vector<std::string> session_entries_skipped;
};

struct MigrationReport {
  std::uint64_t state_models_changed = 0;
  bool dry_run = false;
  std::optional<std::string> manifest;
  std::string target_provider;
  std::vector<std::string> source_providers;
  std::uint64_t jsonl_files_changed = 0;
  std::uint64_t state_rows_changed = 0;
  InspectReport before;
  std::optional<InspectReport> after;
  // restore only: conversation files deleted since the migration, which stay deleted
  std::optional<std::vector<std::string>> jsonl_files_left_alone;
  // restore only: conversation files whose lines after the first were changed in place since the
  // migration (not only appended to); their first line goes back, those lines stay as they are
  std::optional<std::vector<std::string>> jsonl_files_edited_since;
  // migrate only: session files of a source provider whose path cannot be put on record (not
  // UTF-8); they stay as they are, listed only when there are any
  std::vector<std::string> jsonl_files_skipped;
  // migrate --all-sources only: why the conversations could not be examined (nothing was
  // changed); present only then
  std::optional<std::string> not_examined;
};

struct ConfigureReport {
  std::string config_path;
  std::string model_provider;
  std::string model;
  std::string model_catalog_path;
  bool model_catalog_applied = false;
  std::optional<std::string> backup_path;
  std::vector<std::string> skipped_extensions;
  bool proxy_bypass_added = false;
};

struct ConfigVerifyReport {
  std::string config_path;
  std::optional<std::string> model_provider;
};

// A state database that `native` could not use, and why.
struct SkippedDatabase {
  std::string path;
  std::string reason;
};

struct NativeRestoreReport {
  std::string config_path;
  std::optional<std::string> backup_path;
  std::vector<std::string> removed_files;
  std::uint64_t restored_extensions = 0;
  std::uint64_t orphaned_threads_reclaimed = 0;
  std::optional<SkippedDatabase> skipped_database;
};

struct RollbackConfigReport {
  std::string config_path;
  std::optional<std::string> restored_backup;
  std::optional<std::string> quarantined_config;
};

struct ModelCatalogReport {
  std::string output_path;
  std::string default_model;
  std::vector<std::string> model_ids;
  // The version of the Codex CLI whose bundled list the catalog was cut from; none when it was
  // cut from the models cache and the built-in template alone.
  std::optional<std::string> codex_cli_version;
};

Json to_json(const ProviderCount& report);
Json to_json(const InspectReport& report);
Json to_json(const MigrationReport& report);
Json to_json(const ConfigureReport& report);
Json to_json(const ConfigVerifyReport& report);
Json to_json(const NativeRestoreReport& report);
Json to_json(const RollbackConfigReport& report);
Json to_json(const ModelCatalogReport& report);

}  // namespace corvane
