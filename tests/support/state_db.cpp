/*
 * Builds, reads and alters SQLite databases for tests. Each public function opens its own
 * connection and closes it on return or throw, so nothing but the file carries state from one call
 * to the next. Failures to open and failing SQL passed to exec surface as std::runtime_error.
 */
#include "state_db.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "process.h"

namespace corvane::test {
namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>;

Connection open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned before the result is checked, because SQLite usually hands back a handle even when
  // opening fails, and that handle must still be closed.
  Connection db(raw, &sqlite3_close_v2);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
  return db;
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied first, since sqlite3_free releases the message that the exception needs.
    const std::string text = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("SQL failed: " + text);
  }
}

}  // namespace

void create_state_db(const std::filesystem::path& path, const std::vector<ThreadRow>& rows) {
  auto db = open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // WAL mode is stored in the database file, so later connections use it too.
  exec(db.get(), "PRAGMA journal_mode=WAL");
  exec(db.get(), read_file(CORVANE_FIXTURES_DIR "/codex/threads_schema.sql"));
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(
      db.get(),
      "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, "
      "model_provider, model, cwd, title, sandbox_policy, approval_mode, "
      "has_user_event) VALUES (?1, '/r', 1, 1, 'cli', ?2, ?3, '/', 't', 'p', 'a', 1)",
      -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> insert(raw, &sqlite3_finalize);
  for (const auto& row : rows) {
    sqlite3_bind_text(raw, 1, row.id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(raw, 2, row.provider.c_str(), -1, SQLITE_TRANSIENT);
    if (row.model) {
      sqlite3_bind_text(raw, 3, row.model->c_str(), -1, SQLITE_TRANSIENT);
    } else {
      // Bindings survive sqlite3_reset: without this, a row with no model following one with model
      // "a" would be inserted with "a".
      sqlite3_bind_null(raw, 3);
    }
    if (sqlite3_step(raw) != SQLITE_DONE) throw std::runtime_error("insert failed");
    sqlite3_reset(raw);
  }
}

std::vector<ThreadRow> read_threads(const std::filesystem::path& path) {
  // Read-only without the create flag, so a missing database throws instead of reading as empty.
  auto db = open(path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db.get(), "SELECT id, model_provider, model FROM threads ORDER BY id", -1,
                     &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> select(raw, &sqlite3_finalize);
  std::vector<ThreadRow> rows;
  while (sqlite3_step(raw) == SQLITE_ROW) {
    const auto text = [&](int column) -> std::optional<std::string> {
      const auto* value = sqlite3_column_text(raw, column);
      if (value == nullptr) return std::nullopt;
      // Copied because SQLite's text pointer is only valid until the next step or finalize.
      return std::string(reinterpret_cast<const char*>(value));
    };
    // A NULL model stays nullopt, distinct from an empty string.
    rows.push_back({*text(0), *text(1), text(2)});
  }
  return rows;
}

void execute_sql(const std::filesystem::path& path, const std::string& sql) {
  auto db = open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  exec(db.get(), sql);
}

}  // namespace corvane::test
