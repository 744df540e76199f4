// A thin RAII layer over SQLite: one connection, prepared statements with bound values only.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"

namespace corvane {

class Statement;

class Database {
 public:
  enum class Mode { kReadOnly, kReadWrite };

  // Opens an existing database (never creates one) with the given busy timeout.
  static Result<Database> open(const std::filesystem::path& path, Mode mode,
                               std::chrono::milliseconds busy_timeout);

  Result<Statement> prepare(std::string_view sql) const;
  // Runs statements that take no values and return no rows (BEGIN, COMMIT, PRAGMA …).
  Status execute(const char* sql) const;
  std::uint64_t changes() const;
  sqlite3* handle() const { return db_.get(); }

  // The connection's latest error as a failure.
  Failure error() const;

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
 public:
  // Binds text to the 1-based parameter `index`.
  Status bind(int index, std::string_view text);
  // True while a row is available; false when done.
  Result<bool> step();
  // Text of column `index` of the current row; none for NULL.
  std::optional<std::string> text(int index) const;
  std::int64_t integer(int index) const;
  Status reset();

 private:
  friend class Database;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// Rolls an open transaction back unless it was committed.
class Transaction {
 public:
  static Result<Transaction> begin_deferred(const Database& db);
  // Takes the write lock at once, waiting through the busy timeout: a deferred transaction that
  // reads first cannot wait for the lock when it later writes (SQLite answers busy at once).
  static Result<Transaction> begin_immediate(const Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(const Database* db) : db_(db) {}
  const Database* db_;
};

}  // namespace corvane
