#include "commands.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "catalog/model_catalog.h"
#include "config/configure.h"
#include "config/native.h"
#include "config/rollback.h"
#include "config/validation.h"
#include "corvane_version.h"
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
    "model-catalog";

// A variable that is set but empty gives an empty string; only an unset one gives nullopt. The
// value is copied because later changes to the environment may overwrite what getenv points to.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Lets every runner end the same way: a failure passes through with its error unchanged, and a
// report goes to the to_json overload for its type.
template <typename Report>
Result<Json> as_json(Result<Report> report) {
  if (!report) return std::unexpected(std::move(report.error()));
  return to_json(*report);
}

// Where an option's value goes in a command's record; nowhere for an option that is accepted and
// not used.
template <typename Record>
using Field = std::variant<std::monostate, std::filesystem::path Record::*, std::string Record::*,
                           std::optional<std::string> Record::*, bool Record::*,
                           std::vector<std::string> Record::*>;

// One table row, tying an option's name and kind to the member of the record that receives its
// value. Member pointers keep the tables constexpr, so fits can check them while compiling.
template <typename Record>
struct Option {
  OptionName option;
  Field<Record> field;
  bool inverted = false;  // a flag that clears its field
};

// The names a command accepts, in table order: what it refuses others by and what its help lists.
template <typename Record, std::size_t N>
constexpr std::array<OptionName, N> names_of(const Option<Record> (&table)[N]) {
  // N is deduced from the table, so the array has exactly one name per row and needs no count to
  // be kept in step.
  std::array<OptionName, N> names{};
  for (std::size_t i = 0; i < N; ++i)
    names[i] = table[i].option;
  return names;
}

// Fills `record` in table order: the first failing required option stops, then any argument the
// table does not name is refused. A value read into a text field that the lookup did not find
// leaves the field empty.
template <typename Record, std::size_t N>
Result<Record> read_options(const Arguments& args, const Option<Record> (&table)[N]) {
  // Value-initialised, so a member that no row mentions keeps the default its record declares.
  Record record{};
  for (const auto& [option, field, inverted] : table) {
    const std::string_view name = option.name;
    std::optional<std::string> text;
    // Required and optional values leave the switch through break and are stored below. Flags and
    // lists store their value right here and continue with the next row, since they have no text
    // to assign.
    switch (option.kind) {
      case OptionKind::kRequired: {
        CORVANE_TRY_LET(value, args.value(name));
        text = std::move(*value);
        break;
      }
      case OptionKind::kOptional:
        text = args.optional_value(name);
        break;
      case OptionKind::kFlag:
        // For "--skip-sessions", which is inverted, a given flag yields true != true, so
        // include_sessions becomes false; without the flag, false != true makes it true. The field
        // is written either way, so a default in the record does not survive.
        if (auto* target = std::get_if<bool Record::*>(&field))
          record.*(*target) = args.flag(name) != inverted;
        continue;
      case OptionKind::kList:
        if (auto* target = std::get_if<std::vector<std::string> Record::*>(&field))
          record.*(*target) = args.list(name);
        continue;
    }
    // An optional field keeps "not given" apart from an empty value, which plain strings and paths
    // cannot do. A monostate field matches none of the branches, so its text is dropped.
    if (auto* target = std::get_if<std::optional<std::string> Record::*>(&field)) {
      record.*(*target) = std::move(text);
    } else if (auto* target = std::get_if<std::string Record::*>(&field)) {
      record.*(*target) = text.value_or("");
    } else if (auto* target = std::get_if<std::filesystem::path Record::*>(&field)) {
      record.*(*target) = text.value_or("");
    }
  }
  // The names come from the same table, so an option that is accepted but unused passes too. It
  // runs after the lookups, which means a missing required option is reported ahead of an unknown
  // one.
  CORVANE_TRY(args.refuse_unknown(names_of(table)));
  return record;
}

using enum OptionKind;

// Each kind lands in a field that can hold what its lookup gives.
template <typename Record, std::size_t N>
constexpr bool fits(const Option<Record> (&table)[N]) {
  // read_options silently skips a row whose field type does not suit its kind, because get_if
  // gives null there. The static_assert after each table turns such a row into a compile error, so
  // a new table needs one as well.
  for (const auto& [option, field, inverted] : table) {
    const bool text = std::holds_alternative<std::string Record::*>(field) ||
                      std::holds_alternative<std::filesystem::path Record::*>(field);
    bool fitting = false;
    switch (option.kind) {
      case kRequired:
        // A required value must land somewhere, so monostate is not accepted, and an optional
        // field would only suggest that the value may be missing.
        fitting = text;
        break;
      case kOptional:
        fitting = text || std::holds_alternative<std::optional<std::string> Record::*>(field) ||
                  std::holds_alternative<std::monostate>(field);
        break;
      case kFlag:
        fitting = std::holds_alternative<bool Record::*>(field);
        break;
      case kList:
        fitting = std::holds_alternative<std::vector<std::string> Record::*>(field);
        break;
    }
    // Inversion is applied to flags alone; on another kind the mark would have no effect, so it is
    // refused.
    if (!fitting || (inverted && option.kind != kFlag)) return false;
  }
  return true;
}

struct HomeOnly {
  std::filesystem::path codex_home;
};
constexpr Option<HomeOnly> kInspectOptions[] = {
    {{"--codex-home", kRequired}, &HomeOnly::codex_home},
};
static_assert(fits(kInspectOptions));

constexpr Option<MigrationOptions> kMigrateOptions[] = {
    {{"--codex-home", kRequired}, &MigrationOptions::codex_home},
    {{"--backup-root", kRequired}, &MigrationOptions::backup_root},
    {{"--target", kRequired}, &MigrationOptions::target},
    {{"--sources", kList}, &MigrationOptions::sources},
    {{"--all-sources", kFlag}, &MigrationOptions::all_sources},
    {{"--dry-run", kFlag}, &MigrationOptions::dry_run},
    {{"--available-models", kList}, &MigrationOptions::available_models},
    {{"--default-model", kOptional}, &MigrationOptions::default_model},
    {{"--skip-sessions", kFlag}, &MigrationOptions::include_sessions, true},
};
static_assert(fits(kMigrateOptions));

struct RestoreArgs {
  std::filesystem::path manifest;
  std::filesystem::path codex_home;
};
constexpr Option<RestoreArgs> kRestoreOptions[] = {
    {{"--manifest", kRequired}, &RestoreArgs::manifest},
    // The home to restore: the manifest must have been written for it.
    {{"--codex-home", kRequired}, &RestoreArgs::codex_home},
};
static_assert(fits(kRestoreOptions));

constexpr Option<ConfigureOptions> kConfigureOptions[] = {
    {{"--codex-home", kRequired}, &ConfigureOptions::codex_home},
    {{"--gateway", kRequired}, &ConfigureOptions::gateway},
    {{"--env-key", kRequired}, &ConfigureOptions::env_key},
    {{"--target", kRequired}, &ConfigureOptions::target},
    {{"--model", kRequired}, &ConfigureOptions::model},
    {{"--catalog", kRequired}, &ConfigureOptions::catalog},
    {{"--requires-openai-auth", kFlag}, &ConfigureOptions::requires_openai_auth},
    {{"--bearer-token", kOptional}, &ConfigureOptions::bearer_token},
};
static_assert(fits(kConfigureOptions));

// The last two members stay optional so that run_verify can see whether both were given.
struct VerifyArgs {
  std::filesystem::path codex_home;
  std::optional<std::string> target;
  std::optional<std::string> env_key;
};
constexpr Option<VerifyArgs> kVerifyOptions[] = {
    {{"--codex-home", kRequired}, &VerifyArgs::codex_home},
    {{"--target", kOptional}, &VerifyArgs::target},
    {{"--env-key", kOptional}, &VerifyArgs::env_key},
};
static_assert(fits(kVerifyOptions));

struct NativeArgs {
  std::filesystem::path codex_home;
  // Empty when the option gave no value, which is what makes run_native look at the environment.
  std::optional<std::string> our_auth_key;
};
constexpr Option<NativeArgs> kNativeOptions[] = {
    {{"--codex-home", kRequired}, &NativeArgs::codex_home},
    {{"--our-auth-key", kOptional}, &NativeArgs::our_auth_key},
};
static_assert(fits(kNativeOptions));

struct RollbackArgs {
  std::filesystem::path codex_home;
  // Holds text rather than a path, so that an absent option stays distinct from an empty one.
  std::optional<std::string> backup;
};
constexpr Option<RollbackArgs> kRollbackOptions[] = {
    {{"--codex-home", kRequired}, &RollbackArgs::codex_home},
    {{"--backup", kOptional}, &RollbackArgs::backup},
};
static_assert(fits(kRollbackOptions));

struct CatalogArgs {
  std::filesystem::path cache;
  std::filesystem::path output;
  std::vector<std::string> models;
  std::optional<std::string> codex_cli;
};
constexpr Option<CatalogArgs> kCatalogOptions[] = {
    {{"--cache", kRequired}, &CatalogArgs::cache},
    {{"--output", kRequired}, &CatalogArgs::output},
    // Absent or without a value: no models.
    {{"--models", kList}, &CatalogArgs::models},
    // The user's Codex CLI: the entries come from its bundled list, as that version reads them.
    {{"--codex-cli", kOptional}, &CatalogArgs::codex_cli},
};
static_assert(fits(kCatalogOptions));

Result<Json> run_inspect(const Arguments& args) {
  CORVANE_TRY_LET(read, read_options(args, kInspectOptions));
  return as_json(inspect_codex_home(read->codex_home));
}

Result<Json> run_migrate(const Arguments& args) {
  CORVANE_TRY_LET(read, read_options(args, kMigrateOptions));
  return as_json(migrate_provider_bucket(*read));
}

Result<Json> run_restore(const Arguments& args) {
  CORVANE_TRY_LET(read, read_options(args, kRestoreOptions));
  return as_json(restore_provider_bucket(read->manifest, read->codex_home));
}

Result<Json> run_configure(const Arguments& args) {
  CORVANE_TRY_LET(read, read_options(args, kConfigureOptions));
  // Keys passed through the environment stay out of the process list.
  if (!read->bearer_token) read->bearer_token = environment_value("CORVANE_BEARER_TOKEN");
  return as_json(configure_codex(*read));
}

Result<Json> run_verify(const Arguments& args) {
  CORVANE_TRY_LET(read, read_options(args, kVerifyOptions));
  std::optional<ProviderExpectation> expectation;
  // The check needs the pair. If only one of the two is given, it is dropped without an error and
  // verify_codex_config gets no expectation, just as when both are absent.
  if (read->target && read->env_key)
    expectation = ProviderExpectation{*read->target, *read->env_key};
  return as_json(verify_codex_config(read->codex_home, expectation));
}

Result<Json> run_native(const Arguments& args) {
  CORVANE_TRY_LET(read, read_options(args, kNativeOptions));
  // Same precedence as the bearer token in run_configure: the option first, then the variable,
  // else nullopt.
  if (!read->our_auth_key) read->our_auth_key = environment_value("CORVANE_OUR_AUTH_KEY");
  return as_json(restore_native_codex_with_key(read->codex_home, read->our_auth_key));
}

Result<Json> run_rollback_config(const Arguments& args) {
  CORVANE_TRY_LET(read, read_options(args, kRollbackOptions));
  std::optional<std::filesystem::path> backup;
  // Converted only when present; an empty path in place of nullopt would look like a backup the
  // user had named.
  if (read->backup) backup = *read->backup;
  return as_json(rollback_config(read->codex_home, backup));
}

Result<Json> run_model_catalog(const Arguments& args) {
  CORVANE_TRY_LET(read, read_options(args, kCatalogOptions));
  std::optional<std::filesystem::path> codex_cli;
  if (read->codex_cli) codex_cli = *read->codex_cli;
  return as_json(generate_model_catalog(read->cache, read->output, read->models, codex_cli));
}

using Runner = Result<Json> (*)(const Arguments&);

// One row serves both dispatch and help. It owns nothing: the texts are literals and the options
// are a view of an array defined elsewhere.
struct Command {
  std::string_view word;
  // A plain function pointer, so every runner needs this exact signature; what differs between
  // commands stays inside the runner.
  Runner runner;
  std::span<const OptionName> options;
  std::string_view summary;
};

// These arrays are named constants because Command keeps only a span. A span over the temporary
// returned by names_of would dangle as soon as the table was built.
constexpr auto kInspectNames = names_of(kInspectOptions);
constexpr auto kMigrateNames = names_of(kMigrateOptions);
constexpr auto kRestoreNames = names_of(kRestoreOptions);
constexpr auto kConfigureNames = names_of(kConfigureOptions);
constexpr auto kVerifyNames = names_of(kVerifyOptions);
constexpr auto kNativeNames = names_of(kNativeOptions);
constexpr auto kRollbackNames = names_of(kRollbackOptions);
constexpr auto kCatalogNames = names_of(kCatalogOptions);

constexpr Command kCommands[] = {
    {"inspect", run_inspect, kInspectNames, "检查 Codex 主目录：配置、会话文件与状态库"},
    {"migrate", run_migrate, kMigrateNames,
     "把会话迁到另一个模型提供方名下，全部迁移或一处不改；Codex 正在写会话时拒绝"
     "（启动器每次切换模式时运行）。给 --all-sources 时，来源是扫描到的目标以外的每个提供方；"
     "会话无法检查时一处不改，报告的 not_examined 说明原因"},
    {"restore", run_restore, kRestoreNames,
     "在给定的 Codex 目录中按迁移清单还原会话，全部还原或一处不改（启动器每次切换模式时运行）"},
    {"configure", run_configure, kConfigureNames,
     "把 Codex 配置为经网关访问；密钥最好经环境变量 CORVANE_BEARER_TOKEN 传入"},
    {"verify", run_verify, kVerifyNames, "校验 config.toml，可同时核对所选的提供方与密钥变量"},
    {"native", run_native, kNativeNames,
     "切回原生 Codex；网关密钥最好经环境变量 CORVANE_OUR_AUTH_KEY 传入。不给密钥时，"
     "只移走标记为网关所写的 auth.json，用户自己的 API 密钥登录保留"},
    {"rollback-config", run_rollback_config, kRollbackNames,
     "用 --backup 给出的备份恢复 config.toml；不给时把 config.toml 移到一旁"
     "（config.toml.corvane-failed-<时间戳>），Codex 以默认设置启动"},
    {"model-catalog", run_model_catalog, kCatalogNames, "由 models_cache.json 生成模型目录"},
};

// How an option of this kind is written in the help: its value and whether it must be given.
std::string_view usage_of(OptionKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. The return after the switch covers values outside the enumerators.
  switch (kind) {
    case kRequired:
      return " <值>（必填）";
    case kOptional:
      return " <值>（可选）";
    case kFlag:
      return "（开关）";
    case kList:
      return " <值,值,…>（可选，逗号分隔）";
  }
  return "";
}

}  // namespace

std::string help_text() {
  std::string text = "corvane-helper " CORVANE_VERSION "：安全地修改 Codex 主目录\n\n";
  text +=
      "用法：\n"
      "  corvane-helper <命令> [参数…]\n"
      "  corvane-helper --help      显示本帮助\n"
      "  corvane-helper --version   显示版本\n\n"
      "命令：\n";
  for (const Command& command : kCommands) {
    std::string word(command.word);
    // Pads the word to 17 columns so the summaries line up: "rollback-config" has 15 characters
    // and gets 2 spaces, "inspect" has 7 and gets 10. The max keeps resize from cutting a longer
    // word, though one of 17 or more would touch its summary.
    word.resize(std::max<std::size_t>(word.size(), 17), ' ');
    text += "  " + word + std::string(command.summary) + "\n";
    for (const OptionName& option : command.options)
      text += "      " + std::string(option.name) + std::string(usage_of(option.kind)) + "\n";
  }
  text +=
      "\n成功时在标准输出打印一份 JSON 报告并以 0 退出；失败时在标准错误打印 \"Error: …\" 并以 1 "
      "退出。\n未知参数在任何改动之前就被拒绝。\n";
  return text;
}

Result<Json> run_command(const Arguments& args) {
  // The command word is at index 1, so this test must come before args[1] is read below.
  if (args.size() < 2) return fail("缺少命令");
  for (const Command& command : kCommands) {
    // The comparison is exact, including case, and neither abbreviations nor options ahead of the
    // word are recognised.
    if (args[1] == command.word) return command.runner(args);
  }
  return fail(message(kUnknownCommand, {args[1]}));
}

RunOutput run(const Arguments& args) {
  // Matches only when it is the sole argument. With anything after it, "--help" goes to
  // run_command and is refused as an unknown command; after a command word it is treated as one of
  // that command's arguments.
  if (args.size() == 2 && args[1] == "--help") return {help_text(), "", kExitSuccess};
  if (args.size() == 2 && args[1] == "--version")
    return {"corvane-helper " CORVANE_VERSION "\n", "", kExitSuccess};
  return render_outcome(run_command(args));
}

// Exactly one of the two texts is filled, so a caller can parse the first as JSON without
// filtering out messages. The exit code follows the same choice.
RunOutput render_outcome(const Result<Json>& outcome) {
  if (outcome) return {pretty_json(*outcome) + "\n", "", kExitSuccess};
  return {"", "Error: " + outcome.error().text() + "\n", kExitFailure};
}

}  // namespace corvane
