#include "config/env_key_line.h"

#include <algorithm>
#include <vector>

#include "atomic_file.h"
#include "codex_home.h"
#include "config/lines.h"
#include "file_io.h"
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

std::string_view assigned_value(std::string_view line) {
  return trim(line.substr(line.find('=') + 1));
}

bool is_marker(std::string_view line) {
  return trim(line) == kEnvKeyMarker;
}

std::string joined_with_final_newline(const std::vector<std::string_view>& lines) {
  std::string text = join_lines(lines);
  if (!lines.empty()) text.push_back('\n');
  return text;
}

// Drops every marker line, and the assignments of `env_key` that `drop` picks.
template <typename Pick>
std::vector<std::string_view> without(std::string_view text, std::string_view env_key, Pick drop) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_marker(lines[i])) continue;
    const bool marked = i > 0 && is_marker(lines[i - 1]);
    const auto key = assigned_key(lines[i]);
    if (key == env_key && drop(lines[i], marked)) continue;
    kept.push_back(lines[i]);
  }
  return kept;
}

}  // namespace

EnvEdit set_env_key_line(std::string_view text, std::string_view env_key,
                         const std::optional<std::string>& token) {
  if (!token || is_blank(*token)) return remove_env_key_line(text, env_key, std::nullopt);
  std::vector<std::string_view> lines =
      without(text, env_key, [](std::string_view, bool) { return true; });
  const std::string line = std::string(env_key) + "=" + *token;
  lines.push_back(kEnvKeyMarker);
  lines.push_back(line);
  EnvEdit edit{joined_with_final_newline(lines), false};
  edit.changed = edit.text != text;
  return edit;
}

EnvEdit remove_env_key_line(std::string_view text, std::string_view env_key,
                            const std::optional<std::string>& key) {
  const auto lines = without(text, env_key, [&](std::string_view line, bool marked) {
    return marked || (key && !key->empty() && assigned_value(line) == *key);
  });
  const bool had_marker = std::ranges::any_of(split_lines(text), is_marker);
  if (lines.size() == split_lines(text).size() && !had_marker) return {std::string(text), false};
  return {joined_with_final_newline(lines), true};
}

Result<bool> update_env_file(const std::filesystem::path& codex_home,
                             EnvEdit (*edit)(std::string_view, std::string_view,
                                             const std::optional<std::string>&),
                             std::string_view env_key, const std::optional<std::string>& value,
                             bool backup_taken) {
  const std::filesystem::path env = codex_home / names::kEnv;
  const bool existed = something_exists_at(env);
  std::string text;
  if (existed) {
    auto bytes = read_file_bytes(env);
    if (!bytes) return fail(std::move(bytes.error()).wrapped("无法读取 " + display_path(env)));
    text = std::move(*bytes);
  }

  const EnvEdit result = edit(text, env_key, value);
  if (!result.changed) return false;
  if (existed && !backup_taken) {
    if (auto copied = atomic_write(codex_home / names::kEnvBackup, text, kOwnerOnlyMode); !copied) {
      return fail(copied.error());
    }
  }
  if (auto written = atomic_write(env, result.text, kOwnerOnlyMode); !written) {
    return fail(written.error());
  }
  return true;
}

}  // namespace corvane
