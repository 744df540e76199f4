#include "commands.h"

#include <cstdlib>

#include "catalog/model_catalog.h"
#include "config/configure.h"
#include "config/native.h"
#include "config/rollback.h"
#include "config/validation.h"
#include "history/inspect.h"
#include "history/migrate.h"
#include "history/restore.h"
#include "json_output.h"
#include "message.h"
#include "options.h"

namespace corvane {
namespace {

constexpr std::string_view kUnknownCommand =
    "未知命令 {}，可用命令：inspect、migrate、restore、configure、verify、native、rollback-config、"
    "model-catalog（migrate/restore 仅用于人工修复，不会由客户端自动调用）";

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

template <typename Report>
Result<Json> as_json(Result<Report> report) {
  if (!report) return std::unexpected(std::move(report.error()));
  return to_json(*report);
}

Result<Json> run_inspect(const Arguments& args) {
  auto codex_home = args.value("--codex-home");
  if (!codex_home) return std::unexpected(codex_home.error());
  return as_json(inspect_codex_home(*codex_home));
}

Result<Json> run_migrate(const Arguments& args) {
  MigrationOptions options;
  for (auto [name, field] : {std::pair{"--codex-home", &options.codex_home},
                             std::pair{"--backup-root", &options.backup_root}}) {
    auto value = args.value(name);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  auto target = args.value("--target");
  if (!target) return std::unexpected(target.error());
  options.target = *target;
  options.sources = args.list("--sources");
  options.dry_run = args.flag("--dry-run");
  options.available_models = args.list("--available-models");
  options.default_model = args.optional_value("--default-model").value_or("");
  options.include_sessions = !args.flag("--skip-sessions");
  return as_json(migrate_provider_bucket(options));
}

Result<Json> run_restore(const Arguments& args) {
  auto manifest = args.value("--manifest");
  if (!manifest) return std::unexpected(manifest.error());
  return as_json(restore_provider_bucket(*manifest));
}

Result<Json> run_configure(const Arguments& args) {
  ConfigureOptions options;
  const std::pair<const char*, std::string*> text_fields[] = {{"--gateway", &options.gateway},
                                                              {"--env-key", &options.env_key},
                                                              {"--target", &options.target},
                                                              {"--model", &options.model}};
  auto codex_home = args.value("--codex-home");
  if (!codex_home) return std::unexpected(codex_home.error());
  options.codex_home = *codex_home;
  for (const auto& [name, field] : text_fields) {
    auto value = args.value(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  auto catalog = args.value("--catalog");
  if (!catalog) return std::unexpected(catalog.error());
  options.catalog = *catalog;
  options.requires_openai_auth = args.flag("--requires-openai-auth");
  options.bearer_token = args.optional_value("--bearer-token");
  // Keys passed through the environment stay out of the process list.
  if (!options.bearer_token) options.bearer_token = environment_value("CORVANE_BEARER_TOKEN");
  return as_json(configure_codex(options));
}

Result<Json> run_verify(const Arguments& args) {
  auto codex_home = args.value("--codex-home");
  if (!codex_home) return std::unexpected(codex_home.error());
  const auto target = args.optional_value("--target");
  const auto env_key = args.optional_value("--env-key");
  std::optional<ProviderExpectation> expectation;
  if (target && env_key) expectation = ProviderExpectation{*target, *env_key};
  return as_json(verify_codex_config(*codex_home, expectation));
}

Result<Json> run_native(const Arguments& args) {
  auto codex_home = args.value("--codex-home");
  if (!codex_home) return std::unexpected(codex_home.error());
  auto our_auth_key = args.optional_value("--our-auth-key");
  if (!our_auth_key) our_auth_key = environment_value("CORVANE_OUR_AUTH_KEY");
  return as_json(restore_native_codex_with_key(*codex_home, our_auth_key));
}

Result<Json> run_rollback_config(const Arguments& args) {
  auto codex_home = args.value("--codex-home");
  if (!codex_home) return std::unexpected(codex_home.error());
  const auto backup = args.optional_value("--backup");
  return as_json(rollback_config(
      *codex_home, backup ? std::optional<std::filesystem::path>(*backup) : std::nullopt));
}

Result<Json> run_model_catalog(const Arguments& args) {
  auto cache = args.value("--cache");
  if (!cache) return std::unexpected(cache.error());
  auto output = args.value("--output");
  if (!output) return std::unexpected(output.error());
  // Looked up as a required option, but both of its failures mean an empty list.
  auto models = args.value("--models");
  const auto model_ids = models ? split_list(*models) : std::vector<std::string>{};
  return as_json(generate_model_catalog(*cache, *output, model_ids));
}

}  // namespace

Result<Json> run_command(const Arguments& args) {
  if (args.size() < 2) return fail("缺少命令");
  using Runner = Result<Json> (*)(const Arguments&);
  static constexpr std::pair<std::string_view, Runner> kCommands[] = {
      {"inspect", run_inspect},
      {"migrate", run_migrate},
      {"restore", run_restore},
      {"configure", run_configure},
      {"verify", run_verify},
      {"native", run_native},
      {"rollback-config", run_rollback_config},
      {"model-catalog", run_model_catalog},
  };
  for (const auto& [word, runner] : kCommands) {
    if (args[1] == word) return runner(args);
  }
  return fail(message(kUnknownCommand, {args[1]}));
}

RunOutput render_outcome(const Result<Json>& outcome) {
  if (outcome) return {pretty_json(*outcome) + "\n", "", kExitSuccess};
  return {"", "Error: " + outcome.error().text() + "\n", kExitFailure};
}

}  // namespace corvane
