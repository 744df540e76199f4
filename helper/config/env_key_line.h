// The `<env_key>='<token>'` line that lets Codex find the gateway key in CODEX_HOME/.env however
// it is started. A line is ours when the marker comment stands right above it, whatever its name
// and however its value is quoted (older helpers wrote it unquoted).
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

// With a token: every marked line (an earlier env key's too) and every line assigning `env_key`
// give way to one marked line at the end, its value in single quotes (the token is one that
// configure accepted: no quote in it). Without: as remove_env_key_lines.
EnvEdit set_env_key_line(std::string_view text, std::string_view env_key,
                         const std::optional<std::string>& token);

// Removes every marked line and nothing else: the key is never a pattern over the user's lines.
EnvEdit remove_env_key_lines(std::string_view text);

// `.env` of the Codex home as it was before an edit, read once so that nothing is written when
// it cannot be read, and so that the edit can be undone.
struct EnvSnapshot {
  std::filesystem::path path;
  bool exists = false;
  std::optional<std::string> text;    // none when it exists but cannot be read
  std::optional<Failure> read_error;  // why it could not be read
};

EnvSnapshot read_env_snapshot(const std::filesystem::path& codex_home);

// Copies the old text to `.env.corvane-bak`, then writes `text` to `.env`, both owner-only.
Status write_env(const EnvSnapshot& before, std::string_view text);

// Puts the old text back, or removes `.env` when there was none.
Status restore_env(const EnvSnapshot& before);

}  // namespace corvane
