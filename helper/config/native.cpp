#include "config/native.h"

#include <sqlite3.h>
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
#include "config/proxy_bypass.h"
#include "config/room_check.h"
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
struct NativeConfig {
  std::string text;
  // Whether the file was valid TOML with a sound provider selection before: the result is held to
  // that, and no higher. A file that was already invalid (or too large to judge) is never a
  // reason to keep the user on the gateway.
  bool judged = true;
};

Result<NativeConfig> native_config_text(const std::filesystem::path& codex_home,
                                        NativeRestoreReport& report) {
  CORVANE_TRY_LET(bytes, read_file_bytes(config_path(codex_home)));
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  const BomSplit split = split_bom(*bytes);
  NativeConfig result;
  result.judged = validate_config_text(*bytes, std::nullopt).has_value();

  // Exactly our lines go, and whatever Codex or the user wrote among them stays. A root key
  // outside the blocks that would point nowhere goes; then the user's own lines from before the
  // gateway come back exactly as they were written, wherever they point.
  std::string text = remove_managed_lines(split.body);
  if (auto facts = read_config_facts(text)) {
    const auto keys = dangling_root_keys(*facts, codex_home);
    if (!keys.empty()) text = strip_root_keys_named(text, keys);
  }
  text = take_out_set_aside_copies(restore_set_aside_lines(text), LostSetAside::kRestore);
  ReenableResult reenabled = reenable_marked(text);
  report.restored_extensions = reenabled.count;
  const std::string_view trimmed = trim(reenabled.text);
  if (auto valid = validate_config_text(trimmed, std::nullopt); !valid && result.judged) {
    return fail(std::move(valid.error()).wrapped("恢复原生配置后校验未通过，config.toml 未被修改"));
  }
  // The byte order mark stays where it was.
  result.text = std::string(split.bom);
  if (!trimmed.empty()) result.text += std::string(trimmed) + "\n";
  return result;
}

Status write_native_config(const std::filesystem::path& codex_home, const NativeConfig& content,
                           NativeRestoreReport& report, UndoLog& undo) {
  const std::filesystem::path config = config_path(codex_home);
  CORVANE_TRY_LET(backup, back_up_config(config, backup_kind::kNativeSwitch));
  const auto verify = [&]() -> Status {
    if (!content.judged) return {};
    CORVANE_TRY(verify_codex_config(codex_home, std::nullopt));
    return {};
  };
  CORVANE_TRY(write_checked_config(config, content.text, std::nullopt, *backup, verify,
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

// A removed auth.json (surely the gateway's: marked, or holding the key given) is set aside first
// and goes once all is done.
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
  discard.push_back(kept);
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

// Failures that pass: Codex holding the database, or no room for its journal.
bool is_transient(const Failure& failure) {
  return std::ranges::any_of(std::array{SQLITE_BUSY, SQLITE_LOCKED, SQLITE_FULL},
                             [&](int code) { return failure.message() == sqlite3_errstr(code); });
}

// How .env goes back: without the key line and the proxy bypass entries configure added, with the
// mode it had before the key; a .env made for the key line alone goes, and so does a copy of it
// that holds nothing else.
struct EnvWriteBack {
  std::string text;
  mode_t mode = kOwnerOnlyMode;
  bool remove = false;
  bool remove_backup = false;
};

std::optional<EnvWriteBack> env_write_back(const EnvSnapshot& env) {
  if (!env.text) return std::nullopt;
  EnvWriteBack back;
  back.text = remove_env_key_lines(remove_bypass(*env.text).text).text;
  if (back.text == *env.text) return std::nullopt;
  const auto recorded = recorded_env_mode(*env.text);
  back.mode = env.mode;
  if (recorded) back.mode = mode_of_text(*recorded).value_or(env.mode);
  back.remove = recorded == kEnvMadeForKey && is_blank(back.text);
  if (back.remove) {
    const auto copy = read_file_bytes(env.path.parent_path() / names::kEnvBackup);
    back.remove_backup = copy && is_blank(remove_env_key_lines(remove_bypass(*copy).text).text);
  }
  return back;
}

Status apply_env_write_back(const EnvSnapshot& env, const EnvWriteBack& back, UndoLog& undo,
                            std::vector<std::filesystem::path>& discard) {
  if (!back.remove) return write_env(env, back.text, back.mode, undo, discard);
  if (back.remove_backup) {
    EnvSnapshot copy = env;
    copy.path = env.path.parent_path() / names::kEnvBackup;
    CORVANE_TRY(remove_env(copy, undo, discard));
  }
  return remove_env(env, undo, discard);
}

// Room for every file this run writes: the copy and the new config.toml, `.env`, its copy and
// that copy without the key, and the database's journal.
Status check_native_room(const std::filesystem::path& codex_home,
                         const std::optional<NativeConfig>& config, const EnvSnapshot& env,
                         const std::optional<EnvWriteBack>& back) {
  Room room;
  if (config) {
    std::error_code error;
    room.add_file(std::filesystem::file_size(config_path(codex_home), error));
    room.add_file(config->text.size());
  }
  if (back && !back->remove) {
    std::error_code missing;
    const auto older = std::filesystem::file_size(codex_home / names::kEnvBackup, missing);
    if (!missing) room.add_file(older);
    room.add_file(env.text->size());
    room.add_file(back->text.size());
    room.add_file(env.text->size());
  }
  std::error_code error;
  const auto database = std::filesystem::file_size(codex_home / names::kStateDb, error);
  if (!error) room.add_file(database);
  return check_room(codex_home, room);
}

Result<NativeRestoreReport> restore_locked(const std::filesystem::path& codex_home,
                                           const std::optional<std::string>& key) {
  NativeRestoreReport report;
  report.config_path = display_path(config_path(codex_home));

  // Everything that can be refused is read and checked before the first change.
  std::optional<NativeConfig> config_text;
  if (something_exists_at(config_path(codex_home))) {
    CORVANE_TRY_LET(text, native_config_text(codex_home, report));
    config_text = std::move(*text);
  }
  // The key line configure put into .env would keep overriding Codex's own login. An unreadable
  // .env is unreadable for Codex too: it is left alone.
  const EnvSnapshot env = read_env_snapshot(codex_home);
  const std::optional<EnvWriteBack> env_back = env_write_back(env);
  CORVANE_TRY(check_native_room(codex_home, config_text, env, env_back));
  // Conversations filed under the gateway go back to Codex's own provider; the rows change only
  // when the files below have changed too. A database that Codex holds (or that has no room) is
  // waited for, then refused: once Codex has quit, it works. One that cannot be used at all
  // (Codex runs with a damaged one too) is skipped, and the report says why: it never keeps the
  // user on the gateway.
  std::optional<ThreadReclaim> reclaim;
  if (auto begun = ThreadReclaim::begin(codex_home / names::kStateDb)) {
    reclaim.emplace(std::move(*begun));
  } else if (is_transient(begun.error())) {
    return fail(std::move(begun.error()));
  } else {
    report.skipped_database =
        SkippedDatabase{display_path(codex_home / names::kStateDb), begun.error().text()};
  }

  UndoLog undo;
  std::vector<std::filesystem::path> discard;
  // The database is closed (its change rolled back) before any file is put back.
  const auto failed = [&](Failure failure) {
    reclaim.reset();
    return undo.fail_after_undo(std::move(failure));
  };
  if (config_text) {
    if (auto written = write_native_config(codex_home, *config_text, report, undo); !written) {
      return failed(std::move(written.error()));
    }
  }
  if (env_back) {
    if (auto written = apply_env_write_back(env, *env_back, undo, discard); !written) {
      return failed(std::move(written.error()));
    }
  }
  if (auto moved = set_aside_gateway_auth(codex_home, key, report, undo, discard); !moved) {
    return failed(std::move(moved.error()));
  }
  if (auto moved = set_aside_gateway_files(codex_home, report, undo, discard); !moved) {
    return failed(std::move(moved.error()));
  }
  if (reclaim) {
    if (auto committed = reclaim->commit(); !committed) {
      return failed(std::move(committed.error()));
    }
    report.orphaned_threads_reclaimed = reclaim->rows();
  }
  undo.commit();
  // Conversations started on the gateway are filed under it in their session files too; with a
  // database that cannot be used they stay as they are, as its rows do.
  if (!report.skipped_database) {
    if (auto moved = return_gateway_conversations(codex_home); !moved)
      return fail(std::move(moved.error()).wrapped("已切回原生配置，但网关下开始的对话未能移回"));
  }

  // Done: what is left is clean-up of the gateway's traces, which never undoes the switch. A
  // login set aside by a run that was stopped before it finished goes too, when it is surely ours.
  for (const auto& path : discard)
    ::unlink(path.c_str());
  remove_gateway_logins_set_aside(codex_home, key);
  if (auto redacted = redact_gateway_keys(codex_home); !redacted) {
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
  // Without a key to compare, an unmarked API-key login may be the user's own: it stays.
  const std::string& value = api_key->get_ref<const std::string&>();
  return !value.empty() && key && *key == value;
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
