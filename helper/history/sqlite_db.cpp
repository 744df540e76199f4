/*
 * Turns SQLite's C calls into results that carry either a value or a failure with SQLite's text. A
 * Database owns the connection. Statements and transactions only point into it, so it has to
 * outlive their use, and a Database must not be moved while a Transaction refers to it.
 */
#include "history/sqlite_db.h"

namespace corvane {
namespace {

// The connection's message is more precise but describes its latest error, so it is used only when
// that error has the same code; otherwise the general text for the code is given.
Failure sqlite_failure(sqlite3* db, int code) {
  if (db != nullptr && sqlite3_errcode(db) == code) return Failure(sqlite3_errmsg(db));
  return Failure(sqlite3_errstr(code));
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path, Mode mode,
                                std::chrono::milliseconds busy_timeout) {
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use one
  // Database at the same time.
  const int flags = (mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) return fail(sqlite_failure(raw, rc));
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));
  return db;
}

Result<Statement> Database::prepare(std::string_view sql) const {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so `sql` needs no terminating zero. Only the first statement in it is
  // compiled.
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(db_.get(), raw);
  if (rc != SQLITE_OK) return fail(sqlite_failure(db_.get(), rc));
  return statement;
}

Status Database::execute(const char* sql) const {
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_failure(db_.get(), rc));
  return {};
}

std::uint64_t Database::changes() const {
  return static_cast<std::uint64_t>(sqlite3_changes64(db_.get()));
}

Failure Database::error() const {
  return Failure(sqlite3_errmsg(db_.get()));
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go once this returns.
  // A statement that has been stepped must be reset before it is bound again.
  const int rc = sqlite3_bind_text(statement_.get(), index, text.data(),
                                   static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return fail(sqlite_failure(db_, rc));
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_failure(db_, rc));
}

std::optional<std::string> Statement::text(int index) const {
  const auto* bytes = sqlite3_column_text(statement_.get(), index);
  if (bytes == nullptr) return std::nullopt;
  // The size is asked for after sqlite3_column_text, which may convert the value and so change its
  // length.
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), index)));
}

std::int64_t Statement::integer(int index) const {
  return sqlite3_column_int64(statement_.get(), index);
}

Status Statement::reset() {
  // SQLite repeats the error of the last failed step here. Bound values survive a reset.
  const int rc = sqlite3_reset(statement_.get());
  if (rc != SQLITE_OK) return fail(sqlite_failure(db_, rc));
  return {};
}

Result<Transaction> Transaction::begin_deferred(const Database& db) {
  CORVANE_TRY(db.execute("BEGIN DEFERRED"));
  return Transaction(&db);
}

Result<Transaction> Transaction::begin_immediate(const Database& db) {
  CORVANE_TRY(db.execute("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->execute("ROLLBACK");
}

Status Transaction::commit() {
  CORVANE_TRY(db_->execute("COMMIT"));
  // Cleared only once COMMIT succeeded, so after a failed commit the destructor still rolls back.
  // With the pointer gone, commit must not be called again.
  db_ = nullptr;
  return {};
}

}  // namespace corvane
