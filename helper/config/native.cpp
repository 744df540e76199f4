#include "config/native.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "atomic_file.h"
#include "codex_home.h"
#include "config/backup_retention.h"
#include "config/config_write.h"
#include "config/env_key_line.h"
#include "config/lines.h"
#include "config/managed_blocks.h"
#include "config/offline_skip.h"
#include "config/set_aside.h"
#include "config/toml_check.h"
#include "config/validation.h"
#include "config_lock.h"
#include "file_io.h"
#include "history/gateway_conversations.h"
#include "history/thread_reclaim.h"
#include "stamp.h"
#include "undo_log.h"
#include "utf8.h"

namespace corvane {
namespace {

constexpr std::array<std::string_view, 3> kGatewayFiles = {names::kGatewayKey, names::kGatewayToken,
                                                           names::kModelCatalog};

// Root keys that would point nowhere once the managed blocks are gone.
std::vector<std::string_view> dangling_root_keys(const ConfigFacts& facts,
                                                 const std::filesystem::path& codex_home) {
  std::vector<std::string_view> keys;
  if (facts.model_provider && !facts.providers.contains(*facts.model_provider) &&
      !is_codex_builtin_provider(*facts.model_provider)) {
    keys.push_back("model_provider");
  }
  if (facts.model_catalog_json) {
    const std::filesystem::path named = *facts.model_catalog_json;
    const std::filesystem::path path = named.is_absolute() ? named : codex_home / named;
    const bool gateway_file = std::ranges::any_of(kGatewayFiles, [&](std::string_view file) {
      return path.lexically_normal() == (codex_home / file).lexically_normal();
    });
    std::error_code error;
    if (gateway_file || !std::filesystem::exists(path, error)) keys.push_back("model_catalog_json");
  }
  return keys;
}

// config.toml without the gateway's traces, checked before anything is written.
Result<std::string> native_config_text(const std::filesystem::path& codex_home,
                                       NativeRestoreReport& report) {
  CORVANE_TRY_LET(bytes, read_file_bytes(config_path(codex_home)));
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");

  // A root key outside the blocks that would point nowhere goes; then the user's own lines from
  // before the gateway come back exactly as they were written, wherever they point.
  std::string text = strip_managed_blocks(*bytes);
  if (auto facts = read_config_facts(text)) {
    const auto keys = dangling_root_keys(*facts, codex_home);
    if (!keys.empty()) text = strip_root_keys_named(text, keys);
  }
  text = restore_set_aside_lines(text);
  ReenableResult reenabled = reenable_marked(text);
  report.restored_extensions = reenabled.count;
  const std::string_view trimmed = trim(reenabled.text);
  if (auto valid = validate_config_text(trimmed, std::nullopt); !valid) {
    return fail(std::move(valid.error()).wrapped("恢复原生配置后校验未通过，config.toml 未被修改"));
  }
  return trimmed.empty() ? std::string() : std::string(trimmed) + "\n";
}

Status write_native_config(const std::filesystem::path& codex_home, const std::string& content,
                           NativeRestoreReport& report, UndoLog& undo) {
  const std::filesystem::path config = config_path(codex_home);
  CORVANE_TRY_LET(backup, back_up_config(config, backup_kind::kNativeSwitch));
  const auto verify = [&]() -> Status {
    CORVANE_TRY(verify_codex_config(codex_home, std::nullopt));
    return {};
  };
  CORVANE_TRY(write_checked_config(config, content, std::nullopt, *backup, verify,
                                   {"恢复原生配置后校验失败，已回退到切换前配置",
                                    "恢复原生配置后校验失败，且回退到切换前配置也失败"}));
  undo.push([config, backup = *backup] { return undo_config_edit(config, backup); });
  if (backup->copy) report.backup_path = display_path(*backup->copy);
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(Failure::last_system_error());
  return {};
}

// A removed auth.json is set aside, never destroyed while it may be the user's own API-key login;
// one that is surely the gateway's (marked, or holding the key given) goes once all is done.
Status set_aside_gateway_auth(const std::filesystem::path& codex_home,
                              const std::optional<std::string>& key, NativeRestoreReport& report,
                              UndoLog& undo, std::vector<std::filesystem::path>& discard) {
  const std::filesystem::path auth = codex_home / names::kAuth;
  auto bytes = read_file_bytes(auth);
  if (!bytes) return {};
  const nlohmann::json document = nlohmann::json::parse(*bytes, nullptr, false);
  if (document.is_discarded() || !is_gateway_auth(document, key)) return {};
  std::filesystem::path kept = auth;
  kept += ".corvane-removed-" + std::to_string(millisecond_stamp());
  CORVANE_TRY(rename_file(auth, kept));
  ::chmod(kept.c_str(), kOwnerOnlyMode);
  undo.push([auth, kept] { return rename_file(kept, auth); });
  report.removed_files.push_back(display_path(auth));
  const auto mark = document.find("corvane_managed");
  const bool marked = mark != document.end() && mark->is_boolean() && mark->get<bool>();
  if (marked || (key && !key->empty())) discard.push_back(kept);
  return {};
}

// Logins set aside earlier (`auth.json.corvane-removed-*`) that surely hold the gateway's key:
// marked for the gateway, or holding the key given.
void remove_gateway_logins_set_aside(const std::filesystem::path& codex_home,
                                     const std::optional<std::string>& key) {
  const std::string prefix = std::string(names::kAuth) + ".corvane-removed-";
  std::error_code error;
  for (std::filesystem::directory_iterator it(codex_home, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    const auto bytes = read_file_bytes(it->path());
    if (!bytes) continue;
    const nlohmann::json document = nlohmann::json::parse(*bytes, nullptr, false);
    if (!document.is_object()) continue;
    const auto mark = document.find("corvane_managed");
    const bool marked = mark != document.end() && mark->is_boolean() && mark->get<bool>();
    const auto api_key = document.find("OPENAI_API_KEY");
    const bool holds_key = key && !key->empty() && api_key != document.end() &&
                           api_key->is_string() && api_key->get<std::string>() == *key;
    if (marked || holds_key) ::unlink(it->path().c_str());
  }
}

// The gateway's own files are moved aside first and deleted only once everything else is done.
Status set_aside_gateway_files(const std::filesystem::path& codex_home, NativeRestoreReport& report,
                               UndoLog& undo, std::vector<std::filesystem::path>& discard) {
  for (const std::string_view name : kGatewayFiles) {
    const std::filesystem::path path = codex_home / name;
    if (!something_exists_at(path)) continue;
    const std::filesystem::path aside = temporary_path(path);
    CORVANE_TRY(rename_file(path, aside));
    undo.push([path, aside] { return rename_file(aside, path); });
    discard.push_back(aside);
    report.removed_files.push_back(display_path(path));
  }
  return {};
}

Result<NativeRestoreReport> restore_locked(const std::filesystem::path& codex_home,
                                           const std::optional<std::string>& key) {
  NativeRestoreReport report;
  report.config_path = display_path(config_path(codex_home));

  // Everything that can be refused is read and checked before the first change.
  std::optional<std::string> config_text;
  if (something_exists_at(config_path(codex_home))) {
    CORVANE_TRY_LET(text, native_config_text(codex_home, report));
    config_text = std::move(*text);
  }
  // The key line configure put into .env would keep overriding Codex's own login. An unreadable
  // .env is unreadable for Codex too: it is left alone.
  const EnvSnapshot env = read_env_snapshot(codex_home);
  const EnvEdit env_edit = env.text ? remove_env_key_lines(*env.text, key) : EnvEdit{};
  // Conversations filed under the gateway go back to Codex's own provider; the rows change only
  // when the files below have changed too.
  CORVANE_TRY_LET(reclaim, ThreadReclaim::begin(codex_home / names::kStateDb));

  UndoLog undo;
  std::vector<std::filesystem::path> discard;
  if (config_text) {
    if (auto written = write_native_config(codex_home, *config_text, report, undo); !written) {
      return undo.fail_after_undo(std::move(written.error()));
    }
  }
  if (env_edit.changed) {
    if (auto written = write_env(env, env_edit.text); !written) {
      return undo.fail_after_undo(std::move(written.error()));
    }
    undo.push([&env] { return restore_env(env); });
  }
  if (auto moved = set_aside_gateway_auth(codex_home, key, report, undo, discard); !moved) {
    return undo.fail_after_undo(std::move(moved.error()));
  }
  if (auto moved = set_aside_gateway_files(codex_home, report, undo, discard); !moved) {
    return undo.fail_after_undo(std::move(moved.error()));
  }
  if (auto committed = reclaim->commit(); !committed) {
    return undo.fail_after_undo(std::move(committed.error()));
  }
  undo.commit();
  report.orphaned_threads_reclaimed = reclaim->rows();
  if (auto moved = return_gateway_conversations(codex_home); !moved)
    return fail(std::move(moved.error()).wrapped("已切回原生配置，但网关下开始的对话未能移回"));

  // Done: what is left is clean-up of the gateway's traces, which never undoes the switch. A
  // login set aside by a run that was stopped before it finished goes too, when it is surely ours.
  for (const auto& path : discard)
    ::unlink(path.c_str());
  remove_gateway_logins_set_aside(codex_home, key);
  if (auto redacted = redact_gateway_keys(codex_home, key); !redacted) {
    return fail(std::move(redacted.error()).wrapped("已切回原生配置，但清除备份中的网关密钥失败"));
  }
  prune_config_backups(codex_home);
  return report;
}

bool contains_chatgpt(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("chatgpt") != std::string::npos;
}

}  // namespace

bool is_chatgpt_login(const nlohmann::json& auth) {
  if (!auth.is_object()) return false;
  const auto mode = auth.find("auth_mode");
  if (mode != auth.end() && mode->is_string() && contains_chatgpt(mode->get<std::string>())) {
    return true;
  }
  const auto tokens = auth.find("tokens");
  return tokens != auth.end() && tokens->is_object() && !tokens->empty();
}

bool is_gateway_auth(const nlohmann::json& auth, const std::optional<std::string>& key) {
  if (!auth.is_object()) return false;
  const auto mark = auth.find("corvane_managed");
  if (mark != auth.end() && mark->is_boolean() && mark->get<bool>()) return true;
  if (is_chatgpt_login(auth)) return false;
  const auto api_key = auth.find("OPENAI_API_KEY");
  if (api_key == auth.end() || !api_key->is_string()) return false;
  const std::string& value = api_key->get_ref<const std::string&>();
  return !value.empty() && (!key || *key == value);
}

Result<NativeRestoreReport> restore_native_codex_with_key(const std::filesystem::path& codex_home,
                                                          const std::optional<std::string>& key) {
  std::error_code error;
  std::filesystem::create_directories(codex_home, error);
  if (error) return fail(Failure::system(error));
  CORVANE_TRY_LET(lock, ConfigLock::acquire(codex_home));
  auto report = restore_locked(codex_home, key);
  if (!report && key && !key->empty()) return fail(report.error().redacted(*key));
  return report;
}

}  // namespace corvane
