#include "history/inspect.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "codex_home.h"
#include "file_io.h"
#include "history/sqlite_db.h"
#include "message.h"

namespace corvane {
namespace {

constexpr std::string_view kCountQuery =
    "SELECT model_provider, COUNT(*) FROM threads GROUP BY model_provider ORDER BY model_provider";

// Device and inode of a directory, following links; none when it is not one.
std::optional<std::pair<dev_t, ino_t>> directory_identity(const std::filesystem::path& path) {
  struct stat status {};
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

Result<std::vector<std::filesystem::path>> collect_jsonl_files(
    const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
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
        files.push_back(path);
      }
    }
    if (error)
      return fail(
          Failure::system(error).wrapped(message("无法列出目录：{}", {display_path(current)})));
  }
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

// What scanning one file found: no regular file, or its metadata, or the failure to read it.
struct Scanned {
  bool not_a_file = false;
  std::optional<Result<std::optional<SessionMeta>>> meta;
};

Scanned scan_one(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {true, std::nullopt};
  return {false, read_session_meta(file)};
}

}  // namespace

// The first lines are read and parsed on a few threads (parsing is most of the time); the files
// keep their order, and the first failure in that order is the one reported.
Result<std::vector<SessionFile>> scan_session_files(const std::filesystem::path& codex_home) {
  std::vector<std::filesystem::path> files;
  for (const std::string_view name : {names::kSessions, names::kArchivedSessions}) {
    const std::filesystem::path directory = codex_home / name;
    if (!directory_identity(directory)) continue;
    CORVANE_TRY_LET(found, collect_jsonl_files(directory));
    files.insert(files.end(), std::make_move_iterator(found->begin()),
                 std::make_move_iterator(found->end()));
  }
  std::vector<Scanned> scanned(files.size());
  {
    constexpr std::size_t kPerThread = 64;
    const std::size_t threads = std::clamp<std::size_t>(files.size() / kPerThread, 1, 4);
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        scanned[i] = scan_one(files[i]);
    };
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t)
      workers.emplace_back(work);
    work();
  }
  std::vector<SessionFile> sessions;
  sessions.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (scanned[i].not_a_file) {
      sessions.push_back({std::move(files[i]), std::nullopt, true});
      continue;
    }
    auto& meta = *scanned[i].meta;
    if (!meta) return fail(session_file_failure(std::move(meta.error()), files[i]));
    sessions.push_back({std::move(files[i]), std::move(*meta)});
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
