/*
 * Moves `threads` rows from one provider to another in two phases: begin() opens the connection,
 * takes the write lock and runs the update, and commit() makes it final. The object carries the
 * connection, the open transaction and the row count from one call to the other.
 * reclaim_orphaned_threads runs both phases back to back.
 */
#include "history/thread_reclaim.h"

#include "file_io.h"

namespace corvane {

Result<ThreadReclaim> ThreadReclaim::begin(const std::filesystem::path& database,
                                           std::string_view from, std::string_view to) {
  ThreadReclaim reclaim;
  // Without a database the object holds no transaction, so commit() succeeds and rows() is 0.
  if (!something_exists_at(database)) return reclaim;
  CORVANE_TRY_LET(db,
                  Database::open(database, Database::Mode::kReadWrite, std::chrono::seconds(5)));
  reclaim.db_ = std::make_unique<Database>(std::move(*db));
  // The write lock first: a read left open before a write makes SQLite answer busy at once
  // instead of waiting.
  CORVANE_TRY_LET(transaction, Transaction::begin_immediate(*reclaim.db_));
  reclaim.transaction_.emplace(std::move(*transaction));

  {
    // The block ends the query's statement before the update is prepared.
    CORVANE_TRY_LET(
        tables,
        reclaim.db_->prepare(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'threads'"));
    CORVANE_TRY_LET(row, tables->step());
    if (!*row || tables->integer(0) < 1) return reclaim;
  }
  auto update =
      reclaim.db_->prepare("UPDATE threads SET model_provider = ?1 WHERE model_provider = ?2");
  if (!update) return fail(std::move(update.error()));
  CORVANE_TRY(update->bind(1, to));
  CORVANE_TRY(update->bind(2, from));
  CORVANE_TRY(update->step());
  // Read straight after the update, before another statement can alter the connection's change
  // count.
  reclaim.rows_ = reclaim.db_->changes();
  return reclaim;
}

Status ThreadReclaim::commit() {
  // Also makes a second commit() a no-op.
  if (!transaction_) return {};
  Status committed = transaction_->commit();
  transaction_.reset();
  return committed;
}

Result<std::uint64_t> reclaim_orphaned_threads(const std::filesystem::path& database,
                                               std::string_view from, std::string_view to) {
  CORVANE_TRY_LET(reclaim, ThreadReclaim::begin(database, from, to));
  CORVANE_TRY(reclaim->commit());
  return reclaim->rows();
}

}  // namespace corvane
