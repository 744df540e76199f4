// Order of a real run, chosen so that it changes everything or nothing: everything that can be
// checked is checked first (options, session metadata, the database and its columns, processes
// writing to a conversation, folders and room on disk); then the database is changed in one
// transaction that holds the write lock, and the manifest is written before any file is
// replaced, listing every session file to rewrite with the provider's slot it will have (its
// original first line where it can have none) and every row; then the session files are swapped
// into place in batches (see SessionBatch) and the manifest is written again with what was done;
// the transaction commits last. Memory does not grow with the history: each conversation is held
// as its path and metadata, the manifest's entries stream through unlinked logs, and each first
// line is parsed once, by the scan. A failure at any step takes
// every file back, rolls the database back and removes the backup directory; only when taking a
// file back fails does the manifest stay, named in the error with the restore command. A run
// killed among the files still leaves every file it may have rewritten on record, and
// restorable. Told to take every provider it finds, a run chooses its sources from the scan; a
// scan or count that fails then ends it before anything changes, with the cause in its report.
#include "history/migrate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "codex_home.h"
#include "file_io.h"
#include "history/history_leftovers.h"
#include "history/inspect.h"
#include "history/live_writers.h"
#include "history/manifest.h"
#include "history/migration_files.h"
#include "history/other_providers.h"
#include "history/provider_slot.h"
#include "history/room_check.h"
#include "history/session_batch.h"
#include "history/session_meta.h"
#include "history/session_rewrite.h"
#include "history/slot_batch.h"
#include "history/sqlite_backup.h"
#include "history/sqlite_db.h"
#include "history/state_migration.h"
#include "message.h"
#include "path_rules.h"
#include "stamp.h"
#include "utf8.h"

namespace corvane {
namespace {

constexpr std::string_view kBackupPrefix = "provider-migration-";

Status validate(const MigrationOptions& options) {
  if (options.all_sources && !options.sources.empty())
    return fail("--sources 与 --all-sources 不能同时给出");
  if (!options.all_sources && options.sources.empty() && options.available_models.empty())
    return fail("至少需要一个 source provider 或一组可用模型");
  if (is_valid_utf8(options.target) && is_blank(options.target))
    return fail("target provider 不能为空");
  if (std::find(options.sources.begin(), options.sources.end(), options.target) !=
      options.sources.end())
    return fail("target provider 不能同时作为 source provider");
  return {};
}

Status check_home(const MigrationOptions& options) {
  std::error_code error;
  if (!std::filesystem::is_directory(options.codex_home, error))
    return fail(message("Codex 目录不存在：{}", {display_path(options.codex_home)}));
  return {};
}

// Copies below a session directory would be found and shown as conversations of their own.
Status check_backup_root(const MigrationOptions& options) {
  for (const std::string_view name : {names::kSessions, names::kArchivedSessions})
    if (lies_within(options.backup_root, options.codex_home / name))
      return fail(message("备份目录不能放在会话目录中：{}", {display_path(options.backup_root)}));
  return {};
}

// A fresh "provider-migration-<stamp>" directory in the backup root; a name already taken (two
// migrations in one millisecond) is never shared, the next millisecond is tried instead.
// Every folder made is made durable in its parent, the backup root's own missing parents included.
Result<std::filesystem::path> create_backup_directory(const std::filesystem::path& backup_root) {
  std::error_code error;
  const std::filesystem::path root =
      std::filesystem::absolute(backup_root, error).lexically_normal();
  if (error) return fail(Failure::system(error));
  const std::filesystem::path existing = existing_folder(root);
  std::filesystem::create_directories(root, error);
  if (error) return fail(Failure::system(error));
  for (std::filesystem::path made = root; made != existing && made.has_relative_path();
       made = made.parent_path())
    CORVANE_TRY(sync_folder(made.parent_path()));
  for (;;) {
    const std::filesystem::path directory =
        root / (std::string(kBackupPrefix) + std::to_string(millisecond_stamp()));
    // Owner-only: the copies hold whole conversations.
    if (::mkdir(directory.c_str(), 0700) == 0) {
      CORVANE_TRY(sync_folder(root));
      return directory;
    }
    if (errno != EEXIST) return fail(Failure::last_system_error());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Status make_directory(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0) return fail(Failure::last_system_error());
  return {};
}

// The one writer of a migration's manifest: the plan, written before anything changes (every
// planned file with what restore needs to give it back, and the rows), then what was done. The
// entries stream from logs on disk.
class ManifestRecord {
 public:
  ManifestRecord(std::filesystem::path path, MigrationManifest manifest, EntryLog rows,
                 EntryLog planned, EntryLog done)
      : path_(std::move(path)),
        manifest_(std::move(manifest)),
        rows_(std::move(rows)),
        planned_(std::move(planned)),
        done_(std::move(done)) {}

  MigrationManifest& manifest() { return manifest_; }
  EntryLog& rows() { return rows_; }
  EntryLog& done_log() { return done_; }
  const std::filesystem::path& path() const { return path_; }

  Status plan() { return write(planned_); }
  // The files rewritten, in place of the plan's list.
  Status done() { return write(done_); }

 private:
  Status write(EntryLog& files) {
    if (auto written = write_manifest(path_, manifest_, files, rows_); !written)
      return fail(std::move(written.error())
                      .wrapped(message("无法写入迁移清单：{}", {display_path(path_)})));
    return {};
  }

  std::filesystem::path path_;
  MigrationManifest manifest_;
  EntryLog rows_;
  EntryLog planned_;
  EntryLog done_;
};

// The room a run needs before its first change: the session folders writable, and on each file
// system the largest batch with its undo, the database's copy and its growth, the manifest
// (`first_lines` the bytes of original first lines it keeps).
Status check_run_room(const std::vector<PlannedFile>& files,
                      const std::vector<SessionFile>& sessions, std::uint64_t first_lines,
                      const std::filesystem::path& database, bool with_database,
                      const std::filesystem::path& backup_root) {
  std::set<std::filesystem::path> folders;
  std::vector<std::uint64_t> sizes;
  std::filesystem::path first_folder;
  for (const auto& file : files) {
    // A slot overwritten in place needs no room and no folder.
    if (file.in_place) continue;
    const std::filesystem::path& path = sessions[file.scan].path;
    folders.insert(path.parent_path());
    if (first_folder.empty()) first_folder = path.parent_path();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
      return fail(session_file_failure(Failure::last_system_error(), path));
    sizes.push_back(static_cast<std::uint64_t>(status.st_size));
  }
  const std::filesystem::path backups = existing_folder(backup_root);
  folders.insert(backups);
  CORVANE_TRY(check_writable({folders.begin(), folders.end()}));
  std::vector<RoomNeed> needs;
  // Batches span folders: the largest is bounded by all the files' sizes in order.
  if (!sizes.empty()) needs.push_back(batch_room(first_folder, sizes));
  // The manifest, written twice, and the logs its entries stream from.
  std::uint64_t manifest = 4096 + 2 * first_lines + 2048 * static_cast<std::uint64_t>(files.size());
  std::uint64_t database_bytes = 0;
  if (with_database) {
    for (const char* suffix : {"", "-wal"}) {
      struct stat status {};
      std::filesystem::path side = database;
      side += suffix;
      if (::stat(side.c_str(), &status) == 0)
        database_bytes += static_cast<std::uint64_t>(status.st_size);
    }
    // The copy, and the rows on record in the manifest (never more than the database holds).
    manifest += database_bytes;
    // The changed pages go to the write-ahead log first.
    needs.push_back({database.parent_path(), database_bytes, 2});
  }
  needs.push_back({backups, manifest + database_bytes, 8});
  return check_room(needs);
}

// A failed run's backup directory, once everything it recorded has been taken back.
void remove_run_directory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  (void)sync_folder(directory.parent_path());
}

}  // namespace

Result<MigrationReport> migrate_provider_bucket(const MigrationOptions& given) {
  CORVANE_TRY(validate(given));
  // Told to find its sources, a run first looks (a missing home holds nothing to move); else the
  // home must be there before anything is looked at.
  if (!given.all_sources) CORVANE_TRY(check_home(given));
  MigrationOptions options = given;
  MigrationReport report;
  report.dry_run = options.dry_run;
  report.target_provider = options.target;
  auto sessions = scan_session_files(options.codex_home);
  // The inspection before any change, taken once.
  std::optional<InspectReport> examined;
  if (options.all_sources) {
    Result<InspectReport> inspected =
        sessions ? inspect_scanned(options.codex_home, *sessions)
                 : Result<InspectReport>(std::unexpected(std::move(sessions.error())));
    if (!inspected) {
      report.before.codex_home = display_path(options.codex_home);
      report.not_examined = inspected.error().text();
      return report;
    }
    options.sources = other_providers(*inspected, options.target);
    examined = std::move(*inspected);
    // Nothing to move: no run, no manifest.
    if (options.sources.empty() && options.available_models.empty()) {
      report.before = *examined;
      if (!options.dry_run) report.after = std::move(*examined);
      return report;
    }
  }
  if (options.all_sources) CORVANE_TRY(check_home(options));
  if (!sessions) return fail(std::move(sessions.error()));
  report.source_providers = options.sources;
  const auto take_before = [&]() -> Status {
    if (examined) {
      report.before = std::move(*examined);
      return {};
    }
    CORVANE_TRY_LET(before, inspect_scanned(options.codex_home, *sessions));
    report.before = std::move(*before);
    return {};
  };
  if (options.dry_run) {
    CORVANE_TRY(take_before());
    return report;
  }

  CORVANE_TRY(check_backup_root(options));
  remove_history_leftovers(options.codex_home, options.backup_root);
  // The database is counted once the room is known: SQLite creates its side files at once.
  std::vector<SessionFile>& scanned = *sessions;
  CORVANE_TRY_LET(files, plan_files(options, scanned, report.jsonl_files_skipped));
  // The entries of the plan stream to a log beside the backups (unlinked at once), not memory.
  const std::filesystem::path log_folder = existing_folder(options.backup_root);
  const auto untouched = [](Failure failure) -> Failure {
    return std::move(failure).wrapped("迁移失败，未做任何改动");
  };
  auto planned = EntryLog::create(log_folder);
  if (!planned) return fail(untouched(std::move(planned.error())));
  // What was done: slots overwritten in place are on record as planned, whole rewrites as made.
  auto done_log = EntryLog::create(log_folder);
  if (!done_log) return fail(untouched(std::move(done_log.error())));
  std::uint64_t first_lines = 0;
  for (auto& file : *files) {
    const SessionFile& session = scanned[file.scan];
    auto entry = planned_entry(file, session, options.codex_home, options.target);
    if (!entry) return fail(session_file_failure(std::move(entry.error()), session.path));
    if (entry->original_first_line) first_lines += entry->original_first_line->size();
    auto appended = planned->append(*entry);
    if (appended && file.in_place) appended = done_log->append(*entry);
    if (!appended) return fail(untouched(std::move(appended.error())));
  }
  std::error_code error;
  const std::filesystem::path home = std::filesystem::absolute(options.codex_home, error);
  if (error) return fail(Failure::system(error));
  const std::filesystem::path database = options.codex_home / names::kStateDb;
  const bool with_database = something_exists_at(database);
  // A running Codex keeps writing into the file it has open: nothing is replaced under it.
  if (!files->empty()) CORVANE_TRY(refuse_session_writers(options.codex_home));
  // Before the database is opened: SQLite creates its side files at once.
  CORVANE_TRY(
      check_run_room(*files, scanned, first_lines, database, with_database, options.backup_root));
  std::optional<StateMigration> state;
  if (with_database) {
    auto prepared = StateMigration::prepare(database, options);
    if (!prepared) return fail(state_db_failure(std::move(prepared.error()), database));
    state.emplace(std::move(*prepared));
  }
  CORVANE_TRY(take_before());

  auto backup_dir = create_backup_directory(options.backup_root);
  if (!backup_dir)
    return fail(std::move(backup_dir.error())
                    .wrapped(message("无法创建备份目录：{}", {display_path(options.backup_root)})));
  // From here on a failure takes back everything the run changed and its backup directory.
  const auto unchanged = [&](Failure failure) -> Failure {
    remove_run_directory(*backup_dir);
    return std::move(failure).wrapped("迁移失败，未做任何改动");
  };
  if (auto made = make_directory(*backup_dir / "state"); !made)
    return fail(unchanged(std::move(made.error())));
  if (auto synced = sync_folder(*backup_dir); !synced)
    return fail(unchanged(std::move(synced.error())));
  MigrationManifest manifest;
  manifest.codex_home = display_path(home);
  manifest.target_provider = options.target;
  manifest.source_providers = options.sources;
  manifest.created_at_ms = millisecond_stamp();
  manifest.backup_root = display_path(*backup_dir);
  auto rows = EntryLog::create(*backup_dir);
  if (!rows) return fail(unchanged(std::move(rows.error())));
  ManifestRecord record(*backup_dir / "manifest.json", std::move(manifest), std::move(*rows),
                        std::move(*planned), std::move(*done_log));

  // The database changes wait in one transaction, holding the write lock, until every file is in
  // place; the plan on record lists them and every file before the first is replaced.
  std::optional<Transaction> transaction;
  if (state) {
    auto begun = Transaction::begin_immediate(state->database());
    if (!begun) return fail(unchanged(state_db_failure(std::move(begun.error()), database)));
    transaction.emplace(std::move(*begun));
    const std::filesystem::path copy = *backup_dir / "state" / names::kStateDb;
    if (auto copied = backup_sqlite(database, copy); !copied)
      return fail(unchanged(state_db_failure(std::move(copied.error()), database)));
    record.manifest().state_db_backup = display_path(copy);
    auto counts = state->apply(record.rows());
    if (!counts) return fail(unchanged(state_db_failure(std::move(counts.error()), database)));
    report.state_rows_changed = counts->rows_changed;
    report.state_models_changed = counts->models_changed;
  }
  if (state || !files->empty()) {
    if (auto planned_on_record = record.plan(); !planned_on_record)
      return fail(unchanged(std::move(planned_on_record.error())));
  }

  SessionBatch sessions_done(*backup_dir);
  SlotBatch slots(*backup_dir);
  std::size_t changed = 0;
  Status rewritten;
  for (std::size_t at = 0; at < files->size() && rewritten;) {
    PlannedFile& file = (*files)[at];
    const SessionFile& session = scanned[file.scan];
    if (file.in_place) {
      const std::string before = *slot_bytes(session.meta->provider, file.width);
      const std::string after = *slot_bytes(options.target, file.width);
      rewritten = slots.write({session.path, file.offset, before, after});
      if (rewritten) file.done = true;
      ++at;
      continue;
    }
    std::vector<std::size_t> window;
    // Never past the batch's count of files: a file is read no sooner than the files of the
    // batches before it are in place.
    const std::size_t most = std::min(kPrepareWindow, sessions_done.room());
    for (; at < files->size() && !(*files)[at].in_place && window.size() < most; ++at)
      window.push_back(at);
    auto prepared = prepare_window(window, *files, scanned, options.codex_home, options.target);
    for (std::size_t i = 0; i < window.size() && rewritten; ++i) {
      PlannedFile& whole = (*files)[window[i]];
      if (!prepared[i]) {
        rewritten = fail(std::move(prepared[i].error()));
        break;
      }
      rewritten = add_rewrite(sessions_done, record.done_log(), whole, scanned[whole.scan],
                              std::move(*prepared[i]));
    }
  }
  if (rewritten) rewritten = sessions_done.flush();
  if (rewritten) rewritten = slots.flush();
  changed = sessions_done.done() + slots.done();
  // Slots switched in place are on record as planned: when nothing else was planned, the plan
  // on record is what was done.
  const bool as_planned = changed == files->size() && sessions_done.done() == 0;
  if (rewritten && !as_planned) rewritten = record.done();
  if (rewritten && transaction) {
    rewritten = transaction->commit();
    if (!rewritten) rewritten = fail(state_db_failure(std::move(rewritten.error()), database));
  }
  if (!rewritten) {
    Failure failure = std::move(rewritten.error());
    transaction.reset();  // rolled back
    auto undone = slots.undo();
    if (auto whole = sessions_done.undo(); undone && !whole) undone = std::move(whole);
    if (!undone) {
      // The plan on record still lists every file and row: restore takes back what is left.
      const std::string manifest_path = display_path(record.path());
      return fail(
          std::move(failure).wrapped(message("迁移失败，且未能撤销已做的改动（{}）。改动记录在 {}，"
                                             "可运行 corvane-helper restore --codex-home {} "
                                             "--manifest {} 撤销",
                                             {undone.error().text(), manifest_path,
                                              display_path(options.codex_home), manifest_path})));
    }
    return fail(unchanged(std::move(failure)));
  }
  (void)sync_folder(*backup_dir);
  (void)sync_folder(backup_dir->parent_path());

  report.jsonl_files_changed = changed;
  report.manifest = display_path(record.path());
  // The files as scanned, those moved now under the target: no first line is parsed twice.
  for (const auto& file : *files)
    if (file.done) scanned[file.scan].meta->provider = options.target;
  CORVANE_TRY_LET(after, inspect_scanned(options.codex_home, scanned));
  report.after = std::move(*after);
  return report;
}

}  // namespace corvane
