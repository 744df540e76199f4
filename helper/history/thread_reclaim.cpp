#include "history/thread_reclaim.h"

#include "file_io.h"
#include "history/sqlite_db.h"

namespace corvane {

Result<std::uint64_t> reclaim_orphaned_threads(const std::filesystem::path& database,
                                               std::string_view from, std::string_view to) {
  if (!something_exists_at(database)) return 0;
  auto db = Database::open(database, Database::Mode::kReadWrite, std::chrono::seconds(5));
  if (!db) return fail(std::move(db.error()));
  auto tables =
      db->prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'threads'");
  if (!tables) return fail(std::move(tables.error()));
  auto row = tables->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row || tables->integer(0) < 1) return 0;

  auto update = db->prepare("UPDATE threads SET model_provider = ?1 WHERE model_provider = ?2");
  if (!update) return fail(std::move(update.error()));
  if (auto bound = update->bind(1, to); !bound) return fail(bound.error());
  if (auto bound = update->bind(2, from); !bound) return fail(bound.error());
  if (auto done = update->step(); !done) return fail(std::move(done.error()));
  return db->changes();
}

}  // namespace corvane
