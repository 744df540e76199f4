// The `<env_key>='<token>'` line that lets Codex find the gateway key in CODEX_HOME/.env however
// it is started. A line is ours when the marker comment stands right above it, whatever its name
// and however its value is quoted (older helpers wrote it unquoted).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "undo_log.h"

namespace corvane {

inline constexpr std::string_view kEnvKeyMarker = "# corvane: gateway key line (managed)";
// Right above the marker: the mode `.env` had before it held the key ("0644"), or "none" when it
// was made for the key line; `.env` gets it back once the key line is gone.
inline constexpr std::string_view kEnvModeMarker =
    "# corvane: mode of this file without the key line: ";
inline constexpr std::string_view kEnvMadeForKey = "none";

// What the mode line of `text` records, when it has one.
std::optional<std::string> recorded_env_mode(std::string_view text);

// "0644" for 0644; and back. Only three or four octal digits read as a mode.
std::string mode_text(mode_t mode);
std::optional<mode_t> mode_of_text(std::string_view text);

struct EnvEdit {
  std::string text;
  bool changed = false;
};

// With a token: every marked line (an earlier env key's too) and every line assigning `env_key`
// give way to one marked line at the end, its value in single quotes (the token is one that
// configure accepted: no quote in it). Without: as remove_env_key_lines.
// With `own_mode` (what recorded_env_mode gives back later), the mode line goes above the marker.
EnvEdit set_env_key_line(std::string_view text, std::string_view env_key,
                         const std::optional<std::string>& token,
                         std::optional<std::string_view> own_mode = std::nullopt);

// Removes every marked line (and the mode line) and nothing else: the key is never a pattern over
// the user's lines.
EnvEdit remove_env_key_lines(std::string_view text);

// `.env` of the Codex home as it was before an edit, read once so that nothing is written when
// it cannot be read, and so that the edit can be undone.
struct EnvSnapshot {
  std::filesystem::path path;
  bool exists = false;
  mode_t mode = 0;                    // its permission bits, when it exists
  std::optional<std::string> text;    // none when it exists but cannot be read
  std::optional<Failure> read_error;  // why it could not be read
};

EnvSnapshot read_env_snapshot(const std::filesystem::path& codex_home);

// Writes `text` to `.env` with exactly `mode`, after copying the old text to `.env.corvane-bak`
// (owner-only). Undo steps go on `undo`; they rename the copies back and need no free space. An
// older `.env.corvane-bak` is copied aside meanwhile: put back by the undo, or named in `discard`
// for the caller to remove once everything is done.
Status write_env(const EnvSnapshot& before, std::string_view text, mode_t mode, UndoLog& undo,
                 std::vector<std::filesystem::path>& discard);

// Takes away a `.env` that was made for the key line alone and holds nothing else now: it is set
// aside (undo renames it back) and named in `discard`.
Status remove_env(const EnvSnapshot& before, UndoLog& undo,
                  std::vector<std::filesystem::path>& discard);

}  // namespace corvane
