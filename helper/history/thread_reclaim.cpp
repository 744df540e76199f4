#include "history/thread_reclaim.h"

#include "file_io.h"

namespace corvane {

Result<ThreadReclaim> ThreadReclaim::begin(const std::filesystem::path& database,
                                           std::string_view from, std::string_view to) {
  ThreadReclaim reclaim;
  if (!something_exists_at(database)) return reclaim;
  auto db = Database::open(database, Database::Mode::kReadWrite, std::chrono::seconds(5));
  if (!db) return fail(std::move(db.error()));
  reclaim.db_ = std::make_unique<Database>(std::move(*db));
  // The write lock first: a read left open before a write makes SQLite answer busy at once
  // instead of waiting.
  auto transaction = Transaction::begin_immediate(*reclaim.db_);
  if (!transaction) return fail(std::move(transaction.error()));
  reclaim.transaction_.emplace(std::move(*transaction));

  {
    auto tables = reclaim.db_->prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'threads'");
    if (!tables) return fail(std::move(tables.error()));
    auto row = tables->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row || tables->integer(0) < 1) return reclaim;
  }
  auto update =
      reclaim.db_->prepare("UPDATE threads SET model_provider = ?1 WHERE model_provider = ?2");
  if (!update) return fail(std::move(update.error()));
  if (auto bound = update->bind(1, to); !bound) return fail(bound.error());
  if (auto bound = update->bind(2, from); !bound) return fail(bound.error());
  if (auto done = update->step(); !done) return fail(std::move(done.error()));
  reclaim.rows_ = reclaim.db_->changes();
  return reclaim;
}

Status ThreadReclaim::commit() {
  if (!transaction_) return {};
  Status committed = transaction_->commit();
  transaction_.reset();
  return committed;
}

Result<std::uint64_t> reclaim_orphaned_threads(const std::filesystem::path& database,
                                               std::string_view from, std::string_view to) {
  auto reclaim = ThreadReclaim::begin(database, from, to);
  if (!reclaim) return fail(std::move(reclaim.error()));
  if (auto committed = reclaim->commit(); !committed) return fail(committed.error());
  return reclaim->rows();
}

}  // namespace corvane
