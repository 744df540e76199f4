#include "history/inspect.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "codex_home.h"
#include "file_io.h"
#include "history/sqlite_db.h"
#include "message.h"

namespace corvane {
namespace {

// SQLite puts NULL providers in one group and sorts it first, so count_state_providers meets such
// rows at its first step.
constexpr std::string_view kCountQuery =
    "SELECT model_provider, COUNT(*) FROM threads GROUP BY model_provider ORDER BY model_provider";

// Device and inode of a directory, following links; none when it is not one.
std::optional<std::pair<dev_t, ino_t>> directory_identity(const std::filesystem::path& path) {
  struct stat status {};
  // A dangling link, or any other path stat cannot resolve, counts as no directory; the walk below
  // then judges it by its extension.
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

}  // namespace

Failure session_file_failure(Failure cause, const std::filesystem::path& file) {
  return std::move(cause).wrapped(message("处理会话文件失败：{}", {display_path(file)}));
}

Failure state_db_failure(Failure cause, const std::filesystem::path& database) {
  return std::move(cause).wrapped(message("状态数据库出错：{}", {display_path(database)}));
}

namespace {

// Path order, component by component and byte-wise within a component, of paths put together
// from a directory and the names listed in it: the separator sorts before every other byte.
bool path_less(const std::string& a, const std::string& b) {
  const std::size_t size = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The session files below `directory` as plain text: a path object per file would hold each of
// its components apart, several times the memory.
Result<std::vector<std::string>> collect_jsonl_names(const std::filesystem::path& directory) {
  std::vector<std::string> files;
  std::set<std::pair<dev_t, ino_t>> visited;
  if (const auto identity = directory_identity(directory)) visited.insert(*identity);
  std::vector<std::filesystem::path> pending{directory};
  while (!pending.empty()) {
    const std::filesystem::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    std::filesystem::directory_iterator entries(current, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
      const std::filesystem::path& path = entries->path();
      if (const auto identity = directory_identity(path)) {
        if (visited.insert(*identity).second) pending.push_back(path);
      } else if (path.extension() == ".jsonl") {
        files.push_back(path.native());
      }
    }
    if (error)
      return fail(
          Failure::system(error).wrapped(message("无法列出目录：{}", {display_path(current)})));
  }
  std::sort(files.begin(), files.end(), path_less);
  return files;
}

}  // namespace

Result<std::vector<std::filesystem::path>> collect_jsonl_files(
    const std::filesystem::path& directory) {
  CORVANE_TRY_LET(names, collect_jsonl_names(directory));
  return std::vector<std::filesystem::path>(names->begin(), names->end());
}

namespace {

// Scans one file into `session` (its path set): no regular file, or its metadata; the failure to
// read it is given.
Status scan_one(SessionFile& session) {
  struct stat status {};
  if (::stat(session.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    session.not_a_file = true;
    return {};
  }
  CORVANE_TRY_LET(fd, open_regular_file(session.path));
  if (::fstat(fd->get(), &status) != 0) return fail(Failure::last_system_error());
  session.read_as = {status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size),
                     modified_ns(status)};
  CORVANE_TRY_LET(first, read_first_line(fd->get()));
  CORVANE_TRY_LET(meta, parse_session_meta(first->line, &session.depth));
  session.meta = std::move(*meta);
  return {};
}

}  // namespace

// The first lines are read and parsed on a few threads (parsing is most of the time); the files
// keep their order, and the first failure in that order is the one reported.
Result<std::vector<SessionFile>> scan_session_files(const std::filesystem::path& codex_home) {
  std::vector<std::vector<std::string>> found;
  std::size_t count = 0;
  for (const std::string_view name : {names::kSessions, names::kArchivedSessions}) {
    const std::filesystem::path directory = codex_home / name;
    if (!directory_identity(directory)) continue;
    CORVANE_TRY_LET(files, collect_jsonl_names(directory));
    count += files->size();
    found.push_back(std::move(*files));
  }
  // Sized once: a home of many conversations is never held twice while the list grows.
  std::vector<SessionFile> sessions;
  sessions.reserve(count);
  for (auto& files : found) {
    for (auto& file : files)
      sessions.push_back({std::move(file), std::nullopt, false, {}, 0});
    std::vector<std::string>().swap(files);
  }
  std::mutex failures_guard;
  std::map<std::size_t, Failure> failures;  // by the file's place
  {
    constexpr std::size_t kPerThread = 64;
    const std::size_t threads = std::clamp<std::size_t>(sessions.size() / kPerThread, 1, 4);
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < sessions.size();) {
        if (auto scanned = scan_one(sessions[i]); !scanned) {
          const std::lock_guard lock(failures_guard);
          failures.emplace(i, std::move(scanned.error()));
        }
      }
    };
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t)
      workers.emplace_back(work);
    work();
  }
  if (!failures.empty()) {
    auto& [index, failure] = *failures.begin();
    return fail(session_file_failure(std::move(failure), sessions[index].path));
  }
  return sessions;
}

Result<std::vector<ProviderCount>> count_state_providers(const std::filesystem::path& database) {
  // Read-only: inspection must never change the database, not even by a checkpoint.
  CORVANE_TRY_LET(db, Database::open(database, Database::Mode::kReadOnly, std::chrono::seconds(5)));
  CORVANE_TRY_LET(query, db->prepare(kCountQuery));
  std::vector<ProviderCount> counts;
  for (;;) {
    CORVANE_TRY_LET(row, query->step());
    if (!*row) return counts;
    auto provider = query->text(0);
    // A NULL provider has no name to report it under, so the whole count fails rather than
    // dropping those rows.
    if (!provider) return fail("threads 表中有 model_provider 为 NULL 的行");
    counts.push_back({std::move(*provider), static_cast<std::uint64_t>(query->integer(1))});
  }
}

Result<InspectReport> inspect_scanned(const std::filesystem::path& codex_home,
                                      const std::vector<SessionFile>& sessions) {
  InspectReport report;
  report.codex_home = display_path(codex_home);
  std::map<std::string, std::uint64_t> per_provider;
  for (const auto& session : sessions) {
    if (session.not_a_file) {
      report.session_entries_skipped.push_back(display_path(session.path));
      continue;
    }
    ++report.session_files;
    if (session.meta) ++per_provider[session.meta->provider];
  }
  for (auto& [provider, count] : per_provider)
    report.session_provider_counts.push_back({provider, count});

  const std::filesystem::path database = codex_home / names::kStateDb;
  report.state_db_exists = something_exists_at(database);
  if (report.state_db_exists) {
    auto counts = count_state_providers(database);
    if (!counts) return fail(state_db_failure(std::move(counts.error()), database));
    report.state_provider_counts = std::move(*counts);
  }
  return report;
}

Result<InspectReport> inspect_codex_home(const std::filesystem::path& codex_home) {
  CORVANE_TRY_LET(sessions, scan_session_files(codex_home));
  return inspect_scanned(codex_home, *sessions);
}

}  // namespace corvane
