/*
 * Finds writers by walking /proc: each process's descriptor links are compared as text with the
 * paths of the session folders, and only for a match is the descriptor's fdinfo read to learn its
 * access mode. The refusal turns a non-empty list into one failure, so it belongs before the first
 * change to the home.
 */
#include "history/live_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "codex_home.h"
#include "message.h"

namespace corvane {
namespace {

const std::filesystem::path kProc = "/proc";

// Only a positive number filling the whole name is a process; entries such as "self" or "meminfo"
// give none.
std::optional<pid_t> pid_of(const std::string& name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Whether the descriptor's open flags (fdinfo "flags:", octal) allow writing.
bool opened_for_writing(const std::filesystem::path& fdinfo) {
  std::ifstream in(fdinfo);
  std::string key;
  while (in >> key) {
    // The rest of another key's line is dropped, so that its value is not taken for the next key.
    if (key != "flags:") {
      std::string skipped;
      std::getline(in, skipped);
      continue;
    }
    std::string octal;
    in >> octal;
    const int flags = static_cast<int>(std::strtol(octal.c_str(), nullptr, 8));
    // The mask strips the other open flags: octal 0100001 leaves 1, write-only, and counts;
    // 0100000 leaves 0, read-only, and does not.
    return (flags & O_ACCMODE) != O_RDONLY;
  }
  // An fdinfo that cannot be read, as when the descriptor has just been closed, counts as not
  // writing.
  return false;
}

std::string command_name(const std::filesystem::path& process) {
  std::ifstream in(process / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The slash test keeps siblings out: for "/h/sessions", "/h/sessions/a.jsonl" lies in it,
// "/h/sessions-old/a.jsonl" and the folder itself do not.
bool lies_in(const std::string& target, const std::string& folder) {
  return target.size() > folder.size() && target.starts_with(folder) &&
         target[folder.size()] == '/';
}

}  // namespace

std::vector<SessionWriter> session_writers(const std::filesystem::path& codex_home) {
  std::vector<std::string> folders;
  for (const std::string_view name : {names::kSessions, names::kArchivedSessions}) {
    std::error_code error;
    // /proc shows targets with links resolved, hence the canonical path; the absolute one is added
    // even when this fails. Two equal entries do no harm.
    const auto canonical = std::filesystem::canonical(codex_home / name, error);
    if (!error) folders.push_back(canonical.native());
    const auto absolute = std::filesystem::absolute(codex_home / name, error).lexically_normal();
    if (!error) folders.push_back(absolute.native());
  }
  std::vector<SessionWriter> writers;
  if (folders.empty()) return writers;
  std::error_code error;
  for (std::filesystem::directory_iterator it(kProc, error), end; !error && it != end;
       it.increment(error)) {
    const auto pid = pid_of(it->path().filename().native());
    if (!pid || *pid == ::getpid()) continue;
    // Kept apart from `error`, so a process whose descriptors cannot be listed is passed over
    // without ending the outer walk.
    std::error_code fd_error;
    for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_error), fd_end;
         !fd_error && fd != fd_end; fd.increment(fd_error)) {
      std::error_code link_error;
      const std::string target = std::filesystem::read_symlink(fd->path(), link_error).native();
      if (link_error) continue;
      if (std::none_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return lies_in(target, folder); }))
        continue;
      if (!opened_for_writing(it->path() / "fdinfo" / fd->path().filename())) continue;
      writers.push_back({*pid, command_name(it->path())});
      // One match is enough: a process is listed once however many files it holds.
      break;
    }
  }
  std::sort(writers.begin(), writers.end(),
            [](const SessionWriter& a, const SessionWriter& b) { return a.pid < b.pid; });
  return writers;
}

Status refuse_session_writers(const std::filesystem::path& codex_home) {
  const auto writers = session_writers(codex_home);
  if (writers.empty()) return {};
  std::string listed;
  for (const auto& writer : writers) {
    if (!listed.empty()) listed += "、";
    listed += std::to_string(writer.pid);
    // The name is empty when `comm` could not be read; the list then shows the pid alone, as in
    // "812 foo、900".
    if (!writer.name.empty()) listed += " " + writer.name;
  }
  return fail(
      message("会话文件正被其他进程写入（pid {}），未做任何改动。请先退出这些 Codex 会话后重试。",
              {listed}));
}

}  // namespace corvane
