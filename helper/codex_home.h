// Names of the files the helper uses inside the Codex home, and how paths are shown.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

namespace names {
inline constexpr std::string_view kConfig = "config.toml";
inline constexpr std::string_view kAuth = "auth.json";
inline constexpr std::string_view kLock = ".corvane-config.lock";
inline constexpr std::string_view kEnv = ".env";
inline constexpr std::string_view kEnvBackup = ".env.corvane-bak";
inline constexpr std::string_view kGatewayKey = "corvane.key";
inline constexpr std::string_view kGatewayToken = "corvane-token";
inline constexpr std::string_view kModelCatalog = "corvane-model-catalog.json";
inline constexpr std::string_view kStateDb = "state_5.sqlite";
inline constexpr std::string_view kSessions = "sessions";
inline constexpr std::string_view kArchivedSessions = "archived_sessions";
inline constexpr std::string_view kPluginCache = "plugins/cache";
}  // namespace names

// Kinds of `config.toml` copies; each gives the name `config.toml.<kind><stamp>`.
namespace backup_kind {
inline constexpr std::string_view kBackup = "corvane-backup-";
inline constexpr std::string_view kFailed = "corvane-failed-";
inline constexpr std::string_view kNativeSwitch = "corvane-native-switch-";
}  // namespace backup_kind

// The path as the system gives it, invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

inline std::filesystem::path config_path(const std::filesystem::path& codex_home) {
  return codex_home / names::kConfig;
}

// `config.toml` → `config.toml.<kind><fresh stamp>` beside it.
std::filesystem::path stamped_copy_path(const std::filesystem::path& config, std::string_view kind);

// `config.toml` → `config.tmp-<pid>-<fresh stamp>`; a name without extension gets it appended.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// A fresh temporary name in `folder` that does not depend on any file's name:
// `.corvane-<n>.tmp-<pid>-<stamp>`, n counting up within the process.
std::filesystem::path short_temporary_path(const std::filesystem::path& folder);

// The file name of every temporary of `target` up to the pid: `config.toml` → `config.tmp-`.
std::string temporary_name_prefix(const std::filesystem::path& target);

}  // namespace corvane
