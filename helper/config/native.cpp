#include "config/native.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "atomic_file.h"
#include "codex_home.h"
#include "config/config_write.h"
#include "config/env_key_line.h"
#include "config/lines.h"
#include "config/managed_blocks.h"
#include "config/offline_skip.h"
#include "config/toml_check.h"
#include "config/validation.h"
#include "config_lock.h"
#include "file_io.h"
#include "history/thread_reclaim.h"
#include "stamp.h"
#include "utf8.h"

namespace corvane {
namespace {

constexpr std::array<std::string_view, 3> kGatewayFiles = {names::kGatewayKey, names::kGatewayToken,
                                                           names::kModelCatalog};
// The variable the launcher names as env_key when it configures Codex.
constexpr std::string_view kLauncherEnvKey = "CORVANE_API_KEY";

// Root keys that would point nowhere once the managed blocks are gone.
std::vector<std::string_view> dangling_root_keys(const ConfigFacts& facts,
                                                 const std::filesystem::path& codex_home) {
  std::vector<std::string_view> keys;
  if (facts.model_provider && !facts.providers.contains(*facts.model_provider)) {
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

// Rewrites config.toml without the gateway's traces; returns the backup.
Result<std::filesystem::path> restore_config(const std::filesystem::path& codex_home,
                                             NativeRestoreReport& report) {
  const std::filesystem::path config = config_path(codex_home);
  auto bytes = read_file_bytes(config);
  if (!bytes) return fail(std::move(bytes.error()));
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  auto backup = back_up_config(config, backup_kind::kNativeSwitch);
  if (!backup) return fail(std::move(backup.error()));

  std::string text = strip_managed_blocks(*bytes);
  if (auto facts = read_config_facts(text)) {
    const auto keys = dangling_root_keys(*facts, codex_home);
    if (!keys.empty()) text = strip_root_keys_named(text, keys);
  }
  ReenableResult reenabled = reenable_marked(text);
  report.restored_extensions = reenabled.count;
  const std::string_view trimmed = trim(reenabled.text);
  if (auto valid = validate_config_text(trimmed, std::nullopt); !valid) {
    return fail(std::move(valid.error()).wrapped("恢复原生配置后校验未通过，config.toml 未被修改"));
  }
  const std::string content = trimmed.empty() ? std::string() : std::string(trimmed) + "\n";
  const auto verify = [&]() -> Status {
    if (auto verified = verify_codex_config(codex_home, std::nullopt); !verified) {
      return fail(std::move(verified.error()));
    }
    return {};
  };
  if (auto written = write_checked_config(config, content, std::nullopt, **backup, verify,
                                          {"恢复原生配置后校验失败，已回退到切换前配置",
                                           "恢复原生配置后校验失败，且回退到切换前配置也失败"});
      !written) {
    return fail(written.error());
  }
  return **backup;
}

// A removed auth.json is set aside, never destroyed: it may be the user's own API-key login.
Status remove_gateway_auth(const std::filesystem::path& codex_home,
                           const std::optional<std::string>& key, NativeRestoreReport& report) {
  const std::filesystem::path auth = codex_home / names::kAuth;
  auto bytes = read_file_bytes(auth);
  if (!bytes) return {};
  const nlohmann::json document = nlohmann::json::parse(*bytes, nullptr, false);
  if (document.is_discarded() || !is_gateway_auth(document, key)) return {};
  std::filesystem::path kept = auth;
  kept += ".corvane-removed-" + std::to_string(millisecond_stamp());
  if (std::rename(auth.c_str(), kept.c_str()) != 0) return fail(Failure::last_system_error());
  ::chmod(kept.c_str(), kOwnerOnlyMode);
  report.removed_files.push_back(display_path(auth));
  return {};
}

Status remove_gateway_files(const std::filesystem::path& codex_home, NativeRestoreReport& report) {
  for (const std::string_view name : kGatewayFiles) {
    const std::filesystem::path path = codex_home / name;
    if (!something_exists_at(path)) continue;
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) return fail(Failure::system(error));
    report.removed_files.push_back(display_path(path));
  }
  return {};
}

Result<NativeRestoreReport> restore_locked(const std::filesystem::path& codex_home,
                                           const std::optional<std::string>& key) {
  NativeRestoreReport report;
  report.config_path = display_path(config_path(codex_home));
  if (something_exists_at(config_path(codex_home))) {
    auto backup = restore_config(codex_home, report);
    if (!backup) return fail(std::move(backup.error()));
    report.backup_path = display_path(*backup);
  }
  if (auto removed = remove_gateway_auth(codex_home, key, report); !removed) {
    return fail(removed.error());
  }
  if (auto removed = remove_gateway_files(codex_home, report); !removed) {
    return fail(removed.error());
  }
  // The key line configure put into .env would keep overriding Codex's own login.
  if (auto env = update_env_file(codex_home, remove_env_key_line, kLauncherEnvKey, key, false);
      !env) {
    return fail(std::move(env.error()));
  }
  auto reclaimed = reclaim_orphaned_threads(codex_home / names::kStateDb);
  if (!reclaimed) return fail(std::move(reclaimed.error()));
  report.orphaned_threads_reclaimed = *reclaimed;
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
  auto lock = ConfigLock::acquire(codex_home);
  if (!lock) return fail(std::move(lock.error()));
  auto report = restore_locked(codex_home, key);
  if (!report && key && !key->empty()) return fail(report.error().redacted(*key));
  return report;
}

}  // namespace corvane
