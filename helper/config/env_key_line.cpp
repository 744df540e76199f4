#include "config/env_key_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "codex_home.h"
#include "config/lines.h"
#include "file_io.h"
#include "message.h"
#include "stamp.h"
#include "unique_fd.h"
#include "utf8.h"

namespace corvane {
namespace {

// The key of an assignment line (text before the first "=", trimmed), or nothing.
std::optional<std::string_view> assigned_key(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  // Only the first "=" separates: "A=b=c" has the key "A" and the value "b=c".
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

bool is_mode_line(std::string_view line) {
  return line.starts_with(kEnvModeMarker);
}

std::string joined_with_final_newline(const std::vector<std::string_view>& lines) {
  std::string text = join_lines(lines);
  // An empty list stays an empty text, not a lone newline.
  if (!lines.empty()) text.push_back('\n');
  return text;
}

// Drops every marker line, and the assignments that `drop` picks (`marked`: right below one).
template <typename Pick>
std::vector<std::string_view> without(std::string_view text, Pick drop) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_marker(lines[i]) || is_mode_line(lines[i])) continue;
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

std::optional<std::string> recorded_env_mode(std::string_view text) {
  for (const std::string_view line : split_lines(text)) {
    if (is_mode_line(line)) return std::string(trim(line.substr(kEnvModeMarker.size())));
  }
  return std::nullopt;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::optional<mode_t> mode_of_text(std::string_view text) {
  if (text.size() < 3 || text.size() > 4) return std::nullopt;
  mode_t mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = static_cast<mode_t>(mode * 8 + static_cast<mode_t>(c - '0'));
  }
  return mode;
}

EnvEdit set_env_key_line(std::string_view text, std::string_view env_key,
                         const std::optional<std::string>& token,
                         std::optional<std::string_view> own_mode) {
  if (!token || is_blank(*token)) return remove_env_key_lines(text);
  std::vector<std::string_view> lines =
      without(text, [&](std::string_view key, std::string_view, bool marked) {
        return marked || key == env_key;
      });
  // Single quotes: dotenv takes the value literally, expanding no `${VAR}` or `$VAR`.
  const std::string line = std::string(env_key) + "='" + *token + "'";
  const std::string mode_line = std::string(kEnvModeMarker) + std::string(own_mode.value_or(""));
  if (own_mode) lines.push_back(mode_line);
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
  struct stat status {};
  if (::stat(snapshot.path.c_str(), &status) == 0) snapshot.mode = status.st_mode & 07777;
  auto bytes = read_file_bytes(snapshot.path);
  if (bytes) {
    snapshot.text = std::move(*bytes);
  } else {
    snapshot.read_error =
        std::move(bytes.error()).wrapped(message("无法读取 {}", {display_path(snapshot.path)}));
  }
  return snapshot;
}

namespace {

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Failure::last_system_error());
  return {};
}

// A copy of the file at `path` under a temporary name, for the undo to rename back: `path` itself
// is never missing meanwhile, and a killed run leaves only a temporary, which a later run sweeps
// away. The name's stamp is over before the copy is made, so that no later temporary of this run
// can take the same name.
Result<std::filesystem::path> copy_aside(const std::filesystem::path& path) {
  CORVANE_TRY_LET(bytes, read_file_bytes(path));
  const std::uint64_t stamp = millisecond_stamp();
  const std::filesystem::path aside =
      path.parent_path() /
      (temporary_name_prefix(path) + std::to_string(::getpid()) + "-" + std::to_string(stamp));
  while (millisecond_stamp() <= stamp)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  UniqueFd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnlyMode));
  if (fd.get() < 0) return fail(Failure::last_system_error());
  for (std::string_view rest = *bytes; !rest.empty();) {
    const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const Failure failure = Failure::last_system_error();
      ::unlink(aside.c_str());
      return fail(failure);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd.get()) != 0) {
    const Failure failure = Failure::last_system_error();
    ::unlink(aside.c_str());
    return fail(failure);
  }
  return aside;
}

}  // namespace

Status write_env(const EnvSnapshot& before, std::string_view text, mode_t mode, UndoLog& undo,
                 std::vector<std::filesystem::path>& discard) {
  if (!before.text) return fail(*before.read_error);
  const std::filesystem::path backup = before.path.parent_path() / names::kEnvBackup;
  // Only a plain file is kept aside; anything else there makes the copy fail, before .env changes.
  std::error_code error;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(backup, error))) {
    CORVANE_TRY_LET(older, copy_aside(backup));
    undo.push([backup, older = *older] { return rename_path(older, backup); });
    discard.push_back(*older);
  }
  if (before.exists) {
    undo.push([backup] {
      ::unlink(backup.c_str());
      return Status();
    });
    CORVANE_TRY(atomic_write(backup, *before.text, kOwnerOnlyMode));
  }
  CORVANE_TRY_LET(file, follow_links(before.path));
  undo.push([before, backup, file = *file]() -> Status {
    if (!before.exists) {
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(Failure::last_system_error());
      return {};
    }
    // The copy is the old file byte for byte: renamed back, it needs no free space.
    if (::rename(backup.c_str(), file.c_str()) != 0) {
      if (errno != EXDEV) return fail(Failure::last_system_error());
      CORVANE_TRY(atomic_write(file, *before.text, kOwnerOnlyMode));
    }
    if (::chmod(file.c_str(), before.mode) != 0) return fail(Failure::last_system_error());
    return {};
  });
  CORVANE_TRY(atomic_write(before.path, text, mode));
  // The writer never widens a file; a mode given back once the key is gone may be wider.
  if (::chmod(file->c_str(), mode) != 0) return fail(Failure::last_system_error());
  return {};
}

Status remove_env(const EnvSnapshot& before, UndoLog& undo,
                  std::vector<std::filesystem::path>& discard) {
  CORVANE_TRY_LET(file, follow_links(before.path));
  const std::filesystem::path aside = temporary_path(*file);
  CORVANE_TRY(rename_path(*file, aside));
  undo.push([file = *file, aside] { return rename_path(aside, file); });
  discard.push_back(aside);
  return {};
}

}  // namespace corvane
