// The `<env_key>=<token>` line that lets Codex find the gateway key in CODEX_HOME/.env however it
// is started. The line is ours when the marker comment stands right above it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"

namespace corvane {

inline constexpr std::string_view kEnvKeyMarker = "# corvane: gateway key line (managed)";

struct EnvEdit {
  std::string text;
  bool changed = false;
};

// With a token: every line assigning `env_key` (and our marker) gives way to one marked line at the
// end. Without: only our marked line goes; the user's own lines stay.
EnvEdit set_env_key_line(std::string_view text, std::string_view env_key,
                         const std::optional<std::string>& token);

// Removes our marked `env_key` line, and an unmarked one only when its value equals `key`.
EnvEdit remove_env_key_line(std::string_view text, std::string_view env_key,
                            const std::optional<std::string>& key);

// Applies `edit` to `.env` of the Codex home. A changed file is written owner-only after
// `.env.corvane-bak` (owner-only too) is refreshed, unless `backup_taken` says this run already
// made it. Returns whether `.env` changed.
Result<bool> update_env_file(const std::filesystem::path& codex_home,
                             EnvEdit (*edit)(std::string_view, std::string_view,
                                             const std::optional<std::string>&),
                             std::string_view env_key, const std::optional<std::string>& value,
                             bool backup_taken);

}  // namespace corvane
