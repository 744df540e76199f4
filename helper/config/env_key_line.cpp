#include "config/env_key_line.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "atomic_file.h"
#include "codex_home.h"
#include "config/lines.h"
#include "file_io.h"
#include "message.h"
#include "utf8.h"

namespace corvane {
namespace {

// The key of an assignment line (text before the first "=", trimmed), or nothing.
std::optional<std::string_view> assigned_key(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return trim(line.substr(0, equals));
}

// The value as dotenv reads it when it needs no unescaping: inside one pair of single or double
// quotes, or the trimmed text (an older helper wrote the key line unquoted).
std::string_view assigned_value(std::string_view line) {
  const std::string_view value = trim(line.substr(line.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool is_marker(std::string_view line) {
  return trim(line) == kEnvKeyMarker;
}

std::string joined_with_final_newline(const std::vector<std::string_view>& lines) {
  std::string text = join_lines(lines);
  if (!lines.empty()) text.push_back('\n');
  return text;
}

// Drops every marker line, and the assignments that `drop` picks (`marked`: right below one).
template <typename Pick>
std::vector<std::string_view> without(std::string_view text, Pick drop) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_marker(lines[i])) continue;
    const bool marked = i > 0 && is_marker(lines[i - 1]);
    const auto key = assigned_key(lines[i]);
    if (key && drop(*key, assigned_value(lines[i]), marked)) continue;
    kept.push_back(lines[i]);
  }
  return kept;
}

EnvEdit edit_of(std::string_view before, std::string after) {
  const bool changed = after != before;
  return {changed ? std::move(after) : std::string(before), changed};
}

}  // namespace

EnvEdit set_env_key_line(std::string_view text, std::string_view env_key,
                         const std::optional<std::string>& token) {
  if (!token || is_blank(*token)) return remove_env_key_lines(text);
  std::vector<std::string_view> lines =
      without(text, [&](std::string_view key, std::string_view, bool marked) {
        return marked || key == env_key;
      });
  // Single quotes: dotenv takes the value literally, expanding no `${VAR}` or `$VAR`.
  const std::string line = std::string(env_key) + "='" + *token + "'";
  lines.push_back(kEnvKeyMarker);
  lines.push_back(line);
  return edit_of(text, joined_with_final_newline(lines));
}

EnvEdit remove_env_key_lines(std::string_view text) {
  const auto lines =
      without(text, [](std::string_view, std::string_view, bool marked) { return marked; });
  if (lines.size() == split_lines(text).size()) return {std::string(text), false};
  return {joined_with_final_newline(lines), true};
}

EnvSnapshot read_env_snapshot(const std::filesystem::path& codex_home) {
  EnvSnapshot snapshot;
  snapshot.path = codex_home / names::kEnv;
  snapshot.exists = something_exists_at(snapshot.path);
  if (!snapshot.exists) {
    snapshot.text = std::string();
    return snapshot;
  }
  auto bytes = read_file_bytes(snapshot.path);
  if (bytes) {
    snapshot.text = std::move(*bytes);
  } else {
    snapshot.read_error =
        std::move(bytes.error()).wrapped(message("无法读取 {}", {display_path(snapshot.path)}));
  }
  return snapshot;
}

Status write_env(const EnvSnapshot& before, std::string_view text) {
  if (!before.text) return fail(*before.read_error);
  if (before.exists) {
    const std::filesystem::path backup = before.path.parent_path() / names::kEnvBackup;
    CORVANE_TRY(atomic_write(backup, *before.text, kOwnerOnlyMode));
  }
  return atomic_write(before.path, text, kOwnerOnlyMode);
}

Status restore_env(const EnvSnapshot& before) {
  if (!before.text) return {};  // never written
  if (before.exists) return atomic_write(before.path, *before.text, kOwnerOnlyMode);
  if (::unlink(before.path.c_str()) != 0 && errno != ENOENT) {
    return fail(Failure::last_system_error());
  }
  return {};
}

}  // namespace corvane
