// Order of a real run, chosen so that it changes everything or nothing: everything that can be
// checked is checked first (options, session metadata, the database and its columns, processes
// writing to a conversation, folders and room on disk); then the database is changed in one
// transaction that holds the write lock, and the manifest is written before any file is
// replaced, listing every session file to rewrite with its original first line and every row;
// then the session files are swapped into place in batches (see SessionBatch) and the manifest is
// written again with what was done; the transaction commits last. A failure at any step takes
// every file back, rolls the database back and removes the backup directory; only when taking a
// file back fails does the manifest stay, named in the error with the restore command. A run
// killed among the files still leaves every file it may have rewritten on record, and
// restorable.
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
#include "digest.h"
#include "file_io.h"
#include "history/history_leftovers.h"
#include "history/inspect.h"
#include "history/live_writers.h"
#include "history/manifest.h"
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

struct PlannedFile {
  std::filesystem::path path;
  std::filesystem::path relative;
  SessionMeta meta;
  // Set when the file already has a slot the target fits in (left by an earlier switch): only
  // the slot is overwritten.
  std::optional<SlotChange> in_place;
};

Status validate(const MigrationOptions& options) {
  if (options.sources.empty() && options.available_models.empty())
    return fail("至少需要一个 source provider 或一组可用模型");
  if (is_valid_utf8(options.target) && is_blank(options.target))
    return fail("target provider 不能为空");
  if (std::find(options.sources.begin(), options.sources.end(), options.target) !=
      options.sources.end())
    return fail("target provider 不能同时作为 source provider");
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

// The file's path below the Codex home, from the way the files were collected (home / name / …).
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& file,
                                                    const std::filesystem::path& home) {
  std::string_view rest = file.native();
  const std::string_view prefix = home.native();
  if (!rest.starts_with(prefix)) return std::nullopt;
  rest.remove_prefix(prefix.size());
  if (!prefix.empty() && prefix.back() != '/' && !rest.starts_with('/')) return std::nullopt;
  while (rest.starts_with('/'))
    rest.remove_prefix(1);
  const std::filesystem::path relative(rest);
  if (relative.empty() || std::find(relative.begin(), relative.end(), "..") != relative.end())
    return std::nullopt;
  return relative;
}

// The session files to move, each checked so that its manifest entry can be written and read.
Result<std::vector<PlannedFile>> plan_files(const MigrationOptions& options,
                                            const std::vector<SessionFile>& sessions,
                                            std::vector<std::string>& skipped) {
  std::vector<PlannedFile> planned;
  if (!options.include_sessions) return planned;
  for (const auto& session : sessions) {
    if (!session.meta || std::find(options.sources.begin(), options.sources.end(),
                                   session.meta->provider) == options.sources.end())
      continue;
    auto relative = relative_below(session.path, options.codex_home);
    if (!relative) return fail("session path escaped codex home");
    // A path the manifest cannot hold stays as it is, and is listed.
    if (!is_valid_utf8(relative->native())) {
      skipped.push_back(display_path(session.path));
      continue;
    }
    planned.push_back({session.path, std::move(*relative), *session.meta, std::nullopt});
  }
  if (!planned.empty() && !is_valid_utf8(options.target))
    return fail("target provider 不是有效的 UTF-8");
  return planned;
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
// planned file with its original first line, and the rows), then what was done.
class ManifestRecord {
 public:
  ManifestRecord(std::filesystem::path path, MigrationManifest manifest, StateRowLog rows)
      : path_(std::move(path)), manifest_(std::move(manifest)), rows_(std::move(rows)) {}

  MigrationManifest& manifest() { return manifest_; }
  StateRowLog& rows() { return rows_; }
  const std::filesystem::path& path() const { return path_; }

  Status plan() { return write(); }
  // The files rewritten, in place of the plan's list.
  Status done(std::vector<JsonlEntry> files) {
    manifest_.jsonl = std::move(files);
    return write();
  }

 private:
  Status write() {
    if (auto written = write_manifest(path_, manifest_, rows_); !written)
      return fail(std::move(written.error())
                      .wrapped(message("无法写入迁移清单：{}", {display_path(path_)})));
    return {};
  }

  std::filesystem::path path_;
  MigrationManifest manifest_;
  StateRowLog rows_;
};

std::string line_sha256(const std::string& line) {
  Sha256 digest;
  digest.update(line);
  return digest.finish();
}

// The slot of a switched first line (its ending included) and the bytes `original` would take
// there: what restore needs to switch the file back in place. False when there is none.
bool record_slot(JsonlEntry& entry, std::string_view first_line) {
  std::string_view line = first_line;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto slot = find_provider_slot(line);
  if (!slot || !within_one_sector(slot->offset, slot->width)) return false;
  auto before = slot_bytes(entry.original_provider, slot->width);
  if (!before) return false;
  entry.slot_offset = slot->offset;
  entry.slot_before = std::move(*before);
  entry.slot_after = std::string(line.substr(slot->offset, slot->width));
  return true;
}

// The record of a file before it is switched. A file with a slot the target fits in is switched
// in place: the entry holds the slot, its old and new bytes, and the digests of the first line
// before and after. Any other is rewritten whole: the entry holds its original first line, which
// is all restore needs to give the file back (the rest of a session file is never changed), and
// without digests it tells restore that the file may or may not have been reached: a file whose
// first line names the target gets the original line back, any other is left alone.
Result<JsonlEntry> planned_entry(PlannedFile& file, const std::string& target) {
  CORVANE_TRY_LET(fd, open_regular_file(file.path));
  CORVANE_TRY_LET(first, read_first_line(fd->get()));
  std::string line = first->line + (first->has_line_feed ? "\n" : "");
  JsonlEntry entry{file.relative.generic_string(),
                   file.meta.session_id,
                   file.meta.provider,
                   "",
                   "",
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt};
  std::string_view body = first->line;
  if (body.ends_with('\r')) body.remove_suffix(1);
  const auto slot = find_provider_slot(body);
  std::optional<std::string> after;
  if (slot && within_one_sector(slot->offset, slot->width) &&
      is_slot_of(body.substr(slot->offset, slot->width), file.meta.provider))
    after = slot_bytes(target, slot->width);
  if (!after) {
    entry.original_first_line = std::move(line);
    return entry;
  }
  std::string before(body.substr(slot->offset, slot->width));
  std::string switched = line;
  switched.replace(slot->offset, slot->width, *after);
  entry.before_sha256 = line_sha256(line);
  entry.after_sha256 = line_sha256(switched);
  entry.slot_offset = slot->offset;
  entry.slot_before = before;
  entry.slot_after = *after;
  file.in_place = SlotChange{file.path, slot->offset, std::move(before), std::move(*after)};
  return entry;
}

// Writes the temporary of a planned file with the target provider into the batch, its entry as
// the record. A file moved to another provider since it was planned is not ours to rewrite, and
// not put on record.
Status add_rewrite(SessionBatch<JsonlEntry>& batch, const PlannedFile& file,
                   const std::string& target) {
  // Hashed once, as it is read; the digests on record are those of the first line.
  auto prepared =
      prepare_session_rewrite(file.path, file.meta.provider, target, Digests::kFirstLine);
  if (!prepared) return fail(session_file_failure(std::move(prepared.error()), file.path));
  if (!prepared->stream) return {};
  SessionRewrite& rewrite = prepared->rewrite;
  const std::uint64_t size = rewrite.after_size;
  JsonlEntry entry{file.relative.generic_string(),
                   file.meta.session_id,
                   file.meta.provider,
                   rewrite.before_sha256,
                   rewrite.after_sha256,
                   std::nullopt,
                   size,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt};
  // With a slot on record, restore switches the file back in place; without, it puts the
  // original first line back.
  if (!record_slot(entry, prepared->new_first_line)) {
    entry.original_first_line = rewrite.old_first_line;
    // The digests do not cover the whole file: no length to check the file's start against.
    entry.after_size.reset();
  }
  return batch.add(std::move(*prepared), file.path, std::move(entry));
}

// The room a run needs before its first change: the session folders writable, and on each file
// system the largest batch with its undo, the database's copy and its growth, the manifest.
Status check_run_room(const std::vector<PlannedFile>& files, const std::vector<JsonlEntry>& planned,
                      const std::filesystem::path& database, bool with_database,
                      const std::filesystem::path& backup_root) {
  std::vector<std::filesystem::path> folders;
  std::map<std::filesystem::path, std::vector<std::uint64_t>> sizes;
  for (const auto& file : files) {
    // A slot overwritten in place needs no room and no folder.
    if (file.in_place) continue;
    folders.push_back(file.path.parent_path());
    struct stat status {};
    if (::stat(file.path.c_str(), &status) != 0)
      return fail(session_file_failure(Failure::last_system_error(), file.path));
    sizes[file.path.parent_path()].push_back(static_cast<std::uint64_t>(status.st_size));
  }
  const std::filesystem::path backups = existing_folder(backup_root);
  folders.push_back(backups);
  CORVANE_TRY(check_writable(folders));
  std::vector<RoomNeed> needs;
  std::vector<std::uint64_t> all;
  for (const auto& [folder, list] : sizes)
    all.insert(all.end(), list.begin(), list.end());
  // Batches span folders: the largest is bounded by all the files' sizes in order.
  if (!all.empty()) needs.push_back(batch_room(sizes.begin()->first, all));
  std::uint64_t manifest = 4096;
  for (const auto& entry : planned)
    manifest += 2 * (entry.original_first_line ? entry.original_first_line->size() : 0) + 1024;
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

Result<MigrationReport> migrate_provider_bucket(const MigrationOptions& options) {
  CORVANE_TRY(validate(options));
  CORVANE_TRY_LET(sessions, scan_session_files(options.codex_home));

  MigrationReport report;
  report.dry_run = options.dry_run;
  report.target_provider = options.target;
  report.source_providers = options.sources;
  if (options.dry_run) {
    CORVANE_TRY_LET(before, inspect_scanned(options.codex_home, *sessions));
    report.before = std::move(*before);
    return report;
  }

  CORVANE_TRY(check_backup_root(options));
  remove_history_leftovers(options.codex_home, options.backup_root);
  // The database is counted once the room is known: SQLite creates its side files at once.
  std::vector<SessionFile>& scanned = *sessions;
  CORVANE_TRY_LET(files, plan_files(options, scanned, report.jsonl_files_skipped));
  std::vector<JsonlEntry> planned;
  for (auto& file : *files) {
    auto entry = planned_entry(file, options.target);
    if (!entry) return fail(session_file_failure(std::move(entry.error()), file.path));
    planned.push_back(std::move(*entry));
  }
  std::error_code error;
  const std::filesystem::path home = std::filesystem::absolute(options.codex_home, error);
  if (error) return fail(Failure::system(error));
  const std::filesystem::path database = options.codex_home / names::kStateDb;
  const bool with_database = something_exists_at(database);
  // A running Codex keeps writing into the file it has open: nothing is replaced under it.
  if (!files->empty()) CORVANE_TRY(refuse_session_writers(options.codex_home));
  // Before the database is opened: SQLite creates its side files at once.
  CORVANE_TRY(check_run_room(*files, planned, database, with_database, options.backup_root));
  std::optional<StateMigration> state;
  if (with_database) {
    auto prepared = StateMigration::prepare(database, options);
    if (!prepared) return fail(state_db_failure(std::move(prepared.error()), database));
    state.emplace(std::move(*prepared));
  }
  {
    CORVANE_TRY_LET(before, inspect_scanned(options.codex_home, scanned));
    report.before = std::move(*before);
  }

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
  auto log = StateRowLog::create(*backup_dir);
  if (!log) return fail(unchanged(std::move(log.error())));
  manifest.jsonl = std::move(planned);
  ManifestRecord record(*backup_dir / "manifest.json", std::move(manifest), std::move(*log));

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

  SessionBatch<JsonlEntry> sessions_done;
  SlotBatch slots;
  std::vector<JsonlEntry> switched_in_place;
  Status rewritten;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const PlannedFile& file = (*files)[i];
    if (file.in_place) {
      rewritten = slots.write(*file.in_place);
      if (!rewritten) break;
      switched_in_place.push_back(record.manifest().jsonl[i]);
      continue;
    }
    rewritten = add_rewrite(sessions_done, file, options.target);
    if (!rewritten) break;
  }
  if (rewritten) rewritten = sessions_done.flush();
  if (rewritten) rewritten = slots.flush();
  const std::size_t changed = sessions_done.done().size() + switched_in_place.size();
  if (rewritten) {
    std::vector<JsonlEntry> done(sessions_done.done());
    done.insert(done.end(), switched_in_place.begin(), switched_in_place.end());
    rewritten = record.done(std::move(done));
  }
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
  std::set<std::filesystem::path> moved;
  for (const auto& entry : record.manifest().jsonl)
    moved.insert(options.codex_home / entry.relative_path);
  for (auto& session : scanned)
    if (session.meta && moved.contains(session.path)) session.meta->provider = options.target;
  CORVANE_TRY_LET(after, inspect_scanned(options.codex_home, scanned));
  report.after = std::move(*after);
  return report;
}

}  // namespace corvane
