#include "reports.h"

namespace corvane {
namespace {

// An empty string stays "" and only a missing one becomes null. Both branches spell out Json
// because a conditional expression needs one common type.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json texts(const std::vector<std::string>& values) {
  // Created explicitly as an array: a default Json is null, so an empty list would otherwise print
  // as null instead of [].
  Json array = Json::array();
  for (const auto& value : values)
    array.push_back(value);
  return array;
}

// Keeps the vector's order, with one object per provider; an empty vector gives [].
Json counts(const std::vector<ProviderCount>& values) {
  Json array = Json::array();
  for (const auto& value : values)
    array.push_back(to_json(value));
  return array;
}

}  // namespace

Json to_json(const ProviderCount& report) {
  Json json = Json::object();
  json["provider"] = report.provider;
  json["count"] = report.count;
  return json;
}

Json to_json(const InspectReport& report) {
  Json json = Json::object();
  json["codex_home"] = report.codex_home;
  json["session_files"] = report.session_files;
  json["session_provider_counts"] = counts(report.session_provider_counts);
  json["state_db_exists"] = report.state_db_exists;
  json["state_provider_counts"] = counts(report.state_provider_counts);
  if (!report.session_entries_skipped.empty())
    json["session_entries_skipped"] = texts(report.session_entries_skipped);
  return json;
}

Json to_json(const MigrationReport& report) {
  Json json = Json::object();
  json["state_models_changed"] = report.state_models_changed;
  json["dry_run"] = report.dry_run;
  json["manifest"] = optional_text(report.manifest);
  json["target_provider"] = report.target_provider;
  json["source_providers"] = texts(report.source_providers);
  json["jsonl_files_changed"] = report.jsonl_files_changed;
  json["state_rows_changed"] = report.state_rows_changed;
  json["before"] = to_json(report.before);
  json["after"] = report.after ? to_json(*report.after) : Json(nullptr);
  if (report.jsonl_files_left_alone)
    json["jsonl_files_left_alone"] = texts(*report.jsonl_files_left_alone);
  if (report.jsonl_files_edited_since)
    json["jsonl_files_edited_since"] = texts(*report.jsonl_files_edited_since);
  if (!report.jsonl_files_skipped.empty())
    json["jsonl_files_skipped"] = texts(report.jsonl_files_skipped);
  if (report.not_examined) json["not_examined"] = *report.not_examined;
  return json;
}

Json to_json(const ConfigureReport& report) {
  Json json = Json::object();
  json["config_path"] = report.config_path;
  json["model_provider"] = report.model_provider;
  json["model"] = report.model;
  json["model_catalog_path"] = report.model_catalog_path;
  json["model_catalog_applied"] = report.model_catalog_applied;
  json["backup_path"] = optional_text(report.backup_path);
  json["skipped_extensions"] = texts(report.skipped_extensions);
  json["proxy_bypass_added"] = report.proxy_bypass_added;
  return json;
}

Json to_json(const ConfigVerifyReport& report) {
  Json json = Json::object();
  json["config_path"] = report.config_path;
  // Null means the record holds no provider, which differs from a provider with an empty name.
  json["model_provider"] = optional_text(report.model_provider);
  return json;
}

Json to_json(const NativeRestoreReport& report) {
  Json json = Json::object();
  json["config_path"] = report.config_path;
  json["backup_path"] = optional_text(report.backup_path);
  json["removed_files"] = texts(report.removed_files);
  json["restored_extensions"] = report.restored_extensions;
  json["orphaned_threads_reclaimed"] = report.orphaned_threads_reclaimed;
  json["skipped_database"] = nullptr;
  if (report.skipped_database) {
    Json skipped = Json::object();
    skipped["path"] = report.skipped_database->path;
    skipped["reason"] = report.skipped_database->reason;
    json["skipped_database"] = std::move(skipped);
  }
  return json;
}

Json to_json(const RollbackConfigReport& report) {
  Json json = Json::object();
  json["config_path"] = report.config_path;
  // This value and the next are independent, so either can be null without the other.
  json["restored_backup"] = optional_text(report.restored_backup);
  json["quarantined_config"] = optional_text(report.quarantined_config);
  return json;
}

Json to_json(const ModelCatalogReport& report) {
  Json json = Json::object();
  json["output_path"] = report.output_path;
  json["default_model"] = report.default_model;
  json["model_ids"] = texts(report.model_ids);
  if (report.codex_cli_version) json["codex_cli_version"] = *report.codex_cli_version;
  return json;
}

}  // namespace corvane
