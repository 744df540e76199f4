// Handing conversations filed under the gateway back to Codex's own provider.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "failure.h"
#include "history/sqlite_db.h"

namespace corvane {

// Rows of `threads` under one provider moved to another inside an open write transaction, so
// that the change becomes visible only with commit() and is rolled back if the object goes first.
class ThreadReclaim {
 public:
  // Waits (busy timeout 5 s) for the write lock, then updates the rows. Nothing to do without a
  // database or a `threads` table.
  [[nodiscard]] static Result<ThreadReclaim> begin(const std::filesystem::path& database,
                                                   std::string_view from = "corvane",
                                                   std::string_view to = "openai");

  std::uint64_t rows() const { return rows_; }
  Status commit();

 private:
  ThreadReclaim() = default;
  std::unique_ptr<Database> db_;  // stays put: the transaction points at it
  std::optional<Transaction> transaction_;
  std::uint64_t rows_ = 0;
};

// Both steps at once; returns the rows moved.
Result<std::uint64_t> reclaim_orphaned_threads(const std::filesystem::path& database,
                                               std::string_view from = "corvane",
                                               std::string_view to = "openai");

}  // namespace corvane
