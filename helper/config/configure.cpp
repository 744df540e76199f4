#include "config/configure.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "codex_home.h"
#include "config/backup_retention.h"
#include "config/config_write.h"
#include "config/env_key_line.h"
#include "config/gateway_key.h"
#include "config/gateway_url.h"
#include "config/lines.h"
#include "config/managed_blocks.h"
#include "config/offline_skip.h"
#include "config/proxy_bypass.h"
#include "config/room_check.h"
#include "config/set_aside.h"
#include "config/toml_check.h"
#include "config/validation.h"
#include "config_lock.h"
#include "file_io.h"
#include "message.h"
#include "undo_log.h"
#include "utf8.h"

namespace corvane {
namespace {

// A key that is only white space counts as none given: no key line is written.
bool holds_key(const ConfigureOptions& options) {
  return options.bearer_token && !is_blank(*options.bearer_token);
}

Status check_options(const ConfigureOptions& options) {
  if (is_blank(options.target)) return fail("target provider 不能为空");
  if (is_blank(options.gateway)) return fail("gateway base URL 不能为空");
  if (is_blank(options.env_key)) return fail("API key 环境变量名不能为空");
  CORVANE_TRY(check_gateway_url(options.gateway));
  if (holds_key(options)) CORVANE_TRY(check_gateway_key(*options.bearer_token));
  if (!something_exists_at(options.catalog)) {
    return fail(message("模型目录不存在：{}", {display_path(options.catalog)}));
  }
  return {};
}

// The user's text as a start: a missing file counts as empty. One that cannot be read, or is not
// UTF-8 (UTF-16, a legacy code page), is refused: written over, it would be lost.
Result<std::string> current_config_text(const std::filesystem::path& config) {
  if (!something_exists_at(config)) return std::string();
  CORVANE_TRY_LET(bytes, read_file_bytes(config));
  if (!is_valid_utf8(*bytes)) {
    return fail(message("{} 不是 UTF-8 文本，Codex 无法按原样读取；config.toml 未被修改",
                        {display_path(config)}));
  }
  return std::move(*bytes);
}

// Removes an auth.json written for the gateway mode; anything else is left alone.
Status remove_managed_auth(const std::filesystem::path& codex_home) {
  const std::filesystem::path auth = codex_home / names::kAuth;
  auto bytes = read_file_bytes(auth);
  if (!bytes) return {};
  // With exceptions off, malformed JSON yields a discarded value, which is not an object, so the
  // file stays.
  const nlohmann::json document = nlohmann::json::parse(*bytes, nullptr, false);
  if (!document.is_object()) return {};
  const auto mark = document.find("corvane_managed");
  // Only a boolean true counts; the type is tested first because `get<bool>` throws on a string or
  // a number.
  if (mark == document.end() || !mark->is_boolean() || !mark->get<bool>()) return {};
  std::error_code error;
  // `remove` returns false without an error when the file has already gone, which counts as
  // success.
  if (!std::filesystem::remove(auth, error) && error) return fail(Failure::system(error));
  return {};
}

// `.env` as this run leaves it: the proxy bypass, then the key line, and the mode it is written
// with. A file that cannot be read is left alone, unless a key line must go into it: then nothing
// may change.
struct EnvPlan {
  EnvSnapshot before;
  std::string text;
  mode_t mode = kOwnerOnlyMode;
  bool bypass_added = false;
  // False for an unreadable `.env`, which keeps `configure_locked` from calling `write_env`
  // without a known old text.
  bool changes() const { return before.text && text != *before.text; }
};

Result<EnvPlan> plan_env(const ConfigureOptions& options) {
  EnvPlan plan{read_env_snapshot(options.codex_home), {}, kOwnerOnlyMode, false};
  if (!plan.before.text) {
    if (holds_key(options)) return fail(*plan.before.read_error);
    return plan;
  }
  plan.text = *plan.before.text;
  const auto host = host_of_gateway(options.gateway);
  if (host && is_valid_utf8(plan.text)) {
    // An earlier gateway's entries give way to this one's.
    BypassEdit removed = remove_bypass(plan.text);
    BypassEdit added = add_bypass(removed.text, *host);
    std::string next = added.changed ? std::move(added.text) : std::move(removed.text);
    plan.bypass_added = added.changed && next != plan.text;
    plan.text = std::move(next);
  }
  // The file is owner-only while it holds the key; the mode it had before is recorded in it (once:
  // a later run keeps the first record) and comes back when the key goes.
  const auto recorded = recorded_env_mode(plan.text);
  const std::string own_mode =
      recorded ? *recorded
               : (plan.before.exists ? mode_text(plan.before.mode) : std::string(kEnvMadeForKey));
  if (holds_key(options)) {
    plan.text = set_env_key_line(plan.text, options.env_key, options.bearer_token, own_mode).text;
  } else {
    plan.text = set_env_key_line(plan.text, options.env_key, std::nullopt).text;
    plan.mode =
        mode_of_text(own_mode).value_or(plan.before.exists ? plan.before.mode : kOwnerOnlyMode);
  }
  return plan;
}

// Room for every file this run writes: the copy and the new config.toml, `.env` and its copy.
Status check_configure_room(const std::filesystem::path& codex_home, const std::string& old_config,
                            const std::string& new_config, const EnvPlan& env) {
  Room room;
  if (!old_config.empty()) room.add_file(old_config.size());
  room.add_file(new_config.size());
  if (env.changes()) {
    std::error_code missing;
    const auto older = std::filesystem::file_size(codex_home / names::kEnvBackup, missing);
    if (!missing) room.add_file(older);
    if (env.before.exists) room.add_file(env.before.text->size());
    room.add_file(env.text.size());
  }
  return check_room(codex_home, room);
}

Result<ConfigureReport> configure_locked(const ConfigureOptions& options) {
  const std::filesystem::path config = config_path(options.codex_home);
  CORVANE_TRY_LET(current, current_config_text(config));
  // A byte order mark stays at the very start, before the blocks.
  const BomSplit split = split_bom(*current);
  const std::string user_text = set_aside_root_keys(
      take_out_set_aside_copies(remove_managed_lines(split.body), LostSetAside::kSetAside),
      {kTopBlockKeys.begin(), kTopBlockKeys.end()});

  const bool catalog_applied = catalog_qualifies(options.catalog);
  ManagedValues values{options.target,  options.model, options.gateway,
                       options.env_key, std::nullopt,  options.requires_openai_auth};
  if (catalog_applied) values.catalog = display_path(options.catalog);
  const ProviderExpectation expectation{options.target, options.env_key};

  // Everything that can be refused is checked before the first write.
  CORVANE_TRY_LET(env, plan_env(options));
  SkipResult skipped = skip_unreachable(compose_config(values, user_text), options.codex_home);
  skipped.text.insert(0, split.bom);
  if (auto valid = validate_config_text(skipped.text, expectation); !valid) {
    // A fault in the user's own file is shown where the user can find it: at its line there.
    auto own = read_config_facts(split.body);
    Failure failure = own ? std::move(valid.error())
                          : std::move(own.error()).wrapped("config.toml 不是合法的 TOML");
    return fail(std::move(failure).wrapped("生成的配置未通过校验，config.toml 未被修改"));
  }

  CORVANE_TRY(check_configure_room(options.codex_home, *current, skipped.text, *env));

  UndoLog undo;
  std::vector<std::filesystem::path> discard;
  CORVANE_TRY_LET(backup, back_up_config(config, backup_kind::kBackup));
  const auto verify = [&]() -> Status {
    CORVANE_TRY(verify_codex_config(options.codex_home, expectation));
    return {};
  };
  // config.toml holds no key: it keeps the mode the user gave it.
  CORVANE_TRY(write_checked_config(
      config, skipped.text, std::nullopt, *backup, verify,
      {"写入后校验失败，已恢复原配置", "写入后校验失败，且自动恢复原配置也失败"}));
  undo.push([&] { return undo_config_edit(config, *backup); });

  // Codex takes the key from the variable named by env_key and reads CODEX_HOME/.env at start:
  // the key line there makes the gateway work however Codex is opened.
  if (env->changes()) {
    if (auto written = write_env(env->before, env->text, env->mode, undo, discard); !written) {
      return undo.fail_after_undo(std::move(written.error()));
    }
  }
  if (auto removed = remove_managed_auth(options.codex_home); !removed) {
    return undo.fail_after_undo(std::move(removed.error()));
  }
  undo.commit();
  for (const auto& path : discard)
    ::unlink(path.c_str());
  prune_config_backups(options.codex_home);

  ConfigureReport report;
  report.config_path = display_path(config);
  report.model_provider = options.target;
  report.model = options.model;
  report.model_catalog_path = display_path(options.catalog);
  report.model_catalog_applied = catalog_applied;
  if (backup->copy) report.backup_path = display_path(*backup->copy);
  report.skipped_extensions = std::move(skipped.skipped);
  report.proxy_bypass_added = env->bypass_added && env->changes();
  return report;
}

}  // namespace

Result<ConfigureReport> configure_codex(const ConfigureOptions& options) {
  CORVANE_TRY(check_options(options));
  std::error_code error;
  std::filesystem::create_directories(options.codex_home, error);
  if (error) return fail(Failure::system(error));

  CORVANE_TRY_LET(lock, ConfigLock::acquire(options.codex_home));
  auto report = configure_locked(options);
  if (!report && holds_key(options)) {
    return fail(report.error().redacted(*options.bearer_token));
  }
  return report;
}

}  // namespace corvane
