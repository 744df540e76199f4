/*
 * Copies a live SQLite database page by page onto a destination whose permissions are settled
 * beforehand. The source is opened first, then the destination file is created or narrowed, and
 * only then does SQLite open it and run the backup steps. The handles are owned by smart pointers,
 * so an early return finishes the backup before the connections close.
 */
#include "history/sqlite_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "history/sqlite_db.h"
#include "unique_fd.h"

namespace corvane {
namespace {

constexpr int kPagesPerStep = 64;
constexpr auto kRetryPause = std::chrono::milliseconds(10);
constexpr auto kBusyTimeout = std::chrono::seconds(5);

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

struct FinishBackup {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};
using Backup = std::unique_ptr<sqlite3_backup, FinishBackup>;

Failure database_failure(int code) {
  return Failure(sqlite3_errstr(code));
}

bool is_busy(int code) {
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Steps until done; a busy source is waited for, but not for ever.
Status run_steps(sqlite3_backup* backup) {
  auto last_progress = std::chrono::steady_clock::now();
  for (;;) {
    // The mask reduces extended result codes to their primary code, so SQLITE_BUSY_SNAPSHOT (517)
    // becomes 5, SQLITE_BUSY, and is retried.
    const int rc = sqlite3_backup_step(backup, kPagesPerStep) & 0xff;
    if (rc == SQLITE_DONE) return {};
    if (rc == SQLITE_OK) {
      last_progress = std::chrono::steady_clock::now();
      continue;
    }
    if (!is_busy(rc)) return fail(database_failure(rc));
    // The limit counts from the last successful step, not from the start, so a long copy may take
    // far longer than five seconds while it advances.
    if (std::chrono::steady_clock::now() - last_progress >= kBusyTimeout)
      return fail(database_failure(rc));
    std::this_thread::sleep_for(kRetryPause);
  }
}

// The copy is never readable by more than the source: a new file is created with the source's
// mode (less the umask), an existing one is narrowed to it, before SQLite writes a page. A link at
// the destination is never followed.
Status prepare_destination(const std::filesystem::path& destination, mode_t source_mode) {
  const UniqueFd fd(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, source_mode));
  if (!fd) return fail(Failure::last_system_error());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail(Failure::last_system_error());
  // Bits are only removed: an existing 0664 file with a 0600 source becomes 0600, while a 0600
  // file with a 0644 source stays 0600.
  const mode_t narrowed = status.st_mode & source_mode & 0777;
  if (narrowed != (status.st_mode & 0777) && ::fchmod(fd.get(), narrowed) != 0)
    return fail(Failure::last_system_error());
  return {};
}

}  // namespace

Status backup_sqlite(const std::filesystem::path& source,
                     const std::filesystem::path& destination) {
  std::error_code error;
  if (destination.has_parent_path()) {
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) return fail(Failure::system(error));
  }
  // Opened before the destination is touched, so a missing source leaves no empty destination file
  // behind.
  CORVANE_TRY_LET(from, Database::open(source, Database::Mode::kReadWrite, kBusyTimeout));
  struct stat source_status {};
  if (::stat(source.c_str(), &source_status) != 0) return fail(Failure::last_system_error());
  // The descriptor used here is closed again before SQLite opens the file; closing it later would
  // drop the POSIX locks this process holds on it.
  CORVANE_TRY(prepare_destination(destination, source_status.st_mode & 0666));

  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(destination.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before the result is checked, because a failed open usually still yields a handle that
  // must be closed and holds the error text.
  Connection to(raw);
  if (opened != SQLITE_OK)
    return fail(raw != nullptr ? Failure(sqlite3_errmsg(raw)) : database_failure(opened));

  Backup backup(sqlite3_backup_init(to.get(), "main", from->handle(), "main"));
  if (!backup) return fail(Failure(sqlite3_errmsg(to.get())));
  CORVANE_TRY(run_steps(backup.get()));
  // release() keeps the deleter from finishing the backup a second time; finishing by hand lets
  // its result be checked.
  if (const int rc = sqlite3_backup_finish(backup.release()); rc != SQLITE_OK)
    return fail(database_failure(rc));
  return {};
}

}  // namespace corvane
