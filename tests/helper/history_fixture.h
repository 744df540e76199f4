// Real Codex homes for the history tests: session files from the recorded fixtures beside the
// state databases of state_db.h, and another process holding such a database.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "history/batch_limits.h"
#include "history/session_meta.h"
#include "process.h"
#include "session_slack.h"
#include "state_db.h"
#include "temp_dir.h"

namespace corvane::test {

inline const std::filesystem::path kCodexFixtures =
    std::filesystem::path(CORVANE_FIXTURES_DIR) / "codex";
inline constexpr const char* kOpenaiSession = "session_exec_openai.jsonl";
inline constexpr const char* kCorvaneSession = "session_exec_corvane.jsonl";
inline constexpr const char* kOpenaiSessionId = "01a277ee-2d8f-7492-9a45-7fb12575e179";

// A state database with `schema` instead of Codex's (odd cases), in WAL mode and without rows.
inline void create_state_db_with_schema(const std::filesystem::path& path,
                                        const std::string& schema) {
  execute_sql(path, "PRAGMA journal_mode=WAL;\n" + schema);
}

// Adds one thread holding only the columns such a schema requires: `provider` as its
// model_provider, or no value for that column at all.
inline void insert_bare_thread(const std::filesystem::path& path,
                               const std::optional<std::string>& provider) {
  execute_sql(path,
              "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, " +
                  std::string(provider ? "model_provider, " : "") +
                  "cwd, title, sandbox_policy, approval_mode) VALUES ('t', 'r', 1, 1, 'cli', " +
                  (provider ? "'" + *provider + "', " : std::string()) + "'/', 't', 's', 'a')");
}

// The answer of PRAGMA integrity_check: "ok" for a sound database.
inline std::string integrity(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
  std::string answer = "<no answer>";
  if (sqlite3_step(statement) == SQLITE_ROW)
    answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  return answer;
}

// The provider in a session file's first line, "" when it has none.
inline std::string session_provider(const std::filesystem::path& file) {
  auto meta = read_session_meta(file);
  if (!meta) throw std::runtime_error(meta.error().text());
  return *meta ? (*meta)->provider : "";
}

// The bytes with the first line's "model_provider" value `from` changed to `to`.
inline std::string with_provider(std::string bytes, const std::string& from,
                                 const std::string& to) {
  const std::string key = "\"model_provider\":\"";
  const std::size_t at = bytes.find(key + from + "\"");
  if (at == std::string::npos || at > bytes.find('\n'))
    throw std::runtime_error("no provider " + from);
  return bytes.replace(at + key.size(), from.size(), to);
}

// A Codex home with a backup root beside it.
struct CodexHome {
  TempDir dir;
  std::filesystem::path home = dir / "codex";
  std::filesystem::path backups = dir / "backups";
  std::filesystem::path database = home / "state_5.sqlite";

  CodexHome() { std::filesystem::create_directories(home); }

  std::filesystem::path add_session(const std::string& relative, const std::string& fixture) {
    return write_session(relative, read_file(kCodexFixtures / fixture));
  }
  std::filesystem::path write_session(const std::string& relative, std::string_view bytes) {
    write_file(home / relative, bytes);
    return home / relative;
  }

  // Every session file's bytes, by path below the home.
  std::vector<std::pair<std::string, std::string>> session_bytes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name : {"sessions", "archived_sessions"}) {
      if (!std::filesystem::is_directory(home / name)) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(home / name))
        if (entry.is_regular_file())
          out.emplace_back(entry.path().lexically_relative(home).string(), read_file(entry.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> migrate_args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"migrate", "--codex-home", home.string(), "--backup-root",
                                     backups.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // The one migration directory in the backup root.
  std::filesystem::path migration_dir() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(backups))
      found.push_back(entry);
    if (found.size() != 1) throw std::runtime_error("expected one migration directory");
    return found.front();
  }
};

// Another process (the sqlite3 shell) holding the write lock of a database for some seconds, with
// a real write in its transaction, as Codex does while it records a turn.
class DatabaseHolder {
 public:
  static bool available() { return std::filesystem::exists("/usr/bin/sqlite3"); }

  DatabaseHolder(const std::filesystem::path& database, int seconds, const TempDir& dir)
      : ready_(dir / ("holder-ready-" + std::to_string(seconds))),
        child_("/usr/bin/sqlite3",
               {"-cmd", "BEGIN IMMEDIATE;", "-cmd", "UPDATE threads SET title = title;", "-cmd",
                ".system touch " + ready_.string(), "-cmd",
                ".system sleep " + std::to_string(seconds), database.string(), "COMMIT;"}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(ready_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(ready_)) throw std::runtime_error("holder never took the lock");
  }
  int wait() { return child_.wait(); }

 private:
  std::filesystem::path ready_;
  ChildProcess child_;
};

// Batches of `files` files in this process, and one step of their commit failing as `hook` decides
// (migrate and restore called in the test's own process): for the failures a healthy disk never
// gives on cue. Both are taken away again at the end.
class FailingBatches {
 public:
  FailingBatches(std::size_t files, BatchStepHook hook) {
    ::setenv(kTestBatchFilesVariable, std::to_string(files).c_str(), 1);
    set_batch_step_hook_for_tests(std::move(hook));
  }
  ~FailingBatches() {
    set_batch_step_hook_for_tests({});
    ::unsetenv(kTestBatchFilesVariable);
  }
  FailingBatches(const FailingBatches&) = delete;
  FailingBatches& operator=(const FailingBatches&) = delete;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace corvane::test
