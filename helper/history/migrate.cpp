// Order of a real run, chosen so that a failure leaves either nothing changed or a manifest that
// records every change made: everything that can be checked is checked first (options, session
// metadata, the database and its columns); then the database is changed in one transaction that
// waits for the write lock, and the manifest is written before it commits, already listing every
// session file that is going to be rewritten with its original first line; then the session files
// are rewritten in batches (temporaries synced together, renamed in the manifest's order) and the
// manifest is written again with what was done, also when a file fails. A run killed among the
// files thus still leaves every file it may have rewritten on record, and restorable.
#include "history/migrate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "codex_home.h"
#include "file_io.h"
#include "history/inspect.h"
#include "history/manifest.h"
#include "history/session_batch.h"
#include "history/session_meta.h"
#include "history/session_rewrite.h"
#include "history/sqlite_backup.h"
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
                                            std::vector<SessionFile> sessions) {
  std::vector<PlannedFile> planned;
  if (!options.include_sessions) return planned;
  for (auto& session : sessions) {
    if (!session.meta || std::find(options.sources.begin(), options.sources.end(),
                                   session.meta->provider) == options.sources.end())
      continue;
    auto relative = relative_below(session.path, options.codex_home);
    if (!relative) return fail("session path escaped codex home");
    if (!is_valid_utf8(relative->native()))
      return fail(
          message("会话文件路径不是有效的 UTF-8，无法记入清单：{}", {display_path(session.path)}));
    planned.push_back({std::move(session.path), std::move(*relative), std::move(*session.meta)});
  }
  if (!planned.empty() && !is_valid_utf8(options.target))
    return fail("target provider 不是有效的 UTF-8");
  return planned;
}

// A fresh "provider-migration-<stamp>" directory in the backup root; a name already taken (two
// migrations in one millisecond) is never shared, the next millisecond is tried instead.
Result<std::filesystem::path> create_backup_directory(const std::filesystem::path& backup_root) {
  std::error_code error;
  std::filesystem::create_directories(backup_root, error);
  if (error) return fail(Failure::system(error));
  for (;;) {
    const std::filesystem::path directory =
        backup_root / (std::string(kBackupPrefix) + std::to_string(millisecond_stamp()));
    // Owner-only: the copies hold whole conversations.
    if (::mkdir(directory.c_str(), 0700) == 0) return std::filesystem::absolute(directory);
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
  // Nothing was changed: there is nothing to record.
  void abandon() { ::unlink(path_.c_str()); }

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

// Runs the database changes and writes the plan before they are committed; a failed commit
// takes the manifest away again.
Result<StateMigrationCounts> migrate_database(StateMigration& state,
                                              const std::filesystem::path& database,
                                              ManifestRecord& record) {
  // The write lock is taken first (waiting up to the busy timeout), so the copy shows exactly the
  // state that the statements change.
  CORVANE_TRY_LET(transaction, Transaction::begin_immediate(state.database()));
  const std::filesystem::path copy =
      std::filesystem::path(record.manifest().backup_root) / "state" / names::kStateDb;
  CORVANE_TRY(backup_sqlite(database, copy));
  record.manifest().state_db_backup = display_path(copy);
  CORVANE_TRY_LET(counts, state.apply(record.rows()));
  CORVANE_TRY(record.plan());
  if (auto committed = transaction->commit(); !committed) {
    record.abandon();
    return fail(std::move(committed.error()));
  }
  return counts;
}

// The record of a file before it is rewritten: its original first line, which is all restore
// needs to give the file back (the rest of a session file is never changed). Without digests the
// entry tells restore that the file may or may not have been reached: a file whose first line
// names the target gets the original line back, any other is left alone.
Result<JsonlEntry> planned_entry(const PlannedFile& file) {
  CORVANE_TRY_LET(fd, open_regular_file(file.path));
  CORVANE_TRY_LET(first, read_first_line(fd->get()));
  return JsonlEntry{file.relative.generic_string(),
                    file.meta.session_id,
                    file.meta.provider,
                    "",
                    "",
                    first->line + (first->has_line_feed ? "\n" : ""),
                    std::nullopt};
}

// Writes the temporary of a planned file with the target provider into the batch, its entry as
// the record. A file moved to another provider since it was planned is not ours to rewrite, and
// not put on record.
Status add_rewrite(SessionBatch<JsonlEntry>& batch, const PlannedFile& file,
                   const std::string& target) {
  auto prepared = prepare_session_rewrite(file.path, file.meta.provider, target);
  if (!prepared) return fail(session_file_failure(std::move(prepared.error()), file.path));
  if (!prepared->stream) return {};
  SessionRewrite& rewrite = prepared->rewrite;
  const std::uint64_t size = rewrite.after_size;
  return batch.add(
      std::move(*prepared->stream), file.path, size,
      JsonlEntry{file.relative.generic_string(), file.meta.session_id, file.meta.provider,
                 std::move(rewrite.before_sha256), std::move(rewrite.after_sha256),
                 std::move(rewrite.old_first_line), size});
}

}  // namespace

Result<MigrationReport> migrate_provider_bucket(const MigrationOptions& options) {
  CORVANE_TRY(validate(options));
  CORVANE_TRY_LET(sessions, scan_session_files(options.codex_home));
  CORVANE_TRY_LET(before, inspect_scanned(options.codex_home, *sessions));

  MigrationReport report;
  report.dry_run = options.dry_run;
  report.target_provider = options.target;
  report.source_providers = options.sources;
  report.before = std::move(*before);
  if (options.dry_run) return report;

  CORVANE_TRY(check_backup_root(options));
  CORVANE_TRY_LET(files, plan_files(options, std::move(*sessions)));
  std::vector<JsonlEntry> planned;
  for (const auto& file : *files) {
    auto entry = planned_entry(file);
    if (!entry) return fail(session_file_failure(std::move(entry.error()), file.path));
    planned.push_back(std::move(*entry));
  }
  std::error_code error;
  const std::filesystem::path home = std::filesystem::absolute(options.codex_home, error);
  if (error) return fail(Failure::system(error));
  const std::filesystem::path database = options.codex_home / names::kStateDb;
  std::optional<StateMigration> state;
  if (something_exists_at(database)) {
    auto prepared = StateMigration::prepare(database, options);
    if (!prepared) return fail(state_db_failure(std::move(prepared.error()), database));
    state.emplace(std::move(*prepared));
  }

  auto backup_dir = create_backup_directory(options.backup_root);
  if (!backup_dir)
    return fail(std::move(backup_dir.error())
                    .wrapped(message("无法创建备份目录：{}", {display_path(options.backup_root)})));
  CORVANE_TRY(make_directory(*backup_dir / "state"));
  MigrationManifest manifest;
  manifest.codex_home = display_path(home);
  manifest.target_provider = options.target;
  manifest.source_providers = options.sources;
  manifest.created_at_ms = millisecond_stamp();
  manifest.backup_root = display_path(*backup_dir);
  CORVANE_TRY_LET(log, StateRowLog::create(*backup_dir));
  manifest.jsonl = std::move(planned);
  ManifestRecord record(*backup_dir / "manifest.json", std::move(manifest), std::move(*log));

  if (state) {
    auto counts = migrate_database(*state, database, record);
    if (!counts) return fail(state_db_failure(std::move(counts.error()), database));
    report.state_rows_changed = counts->rows_changed;
    report.state_models_changed = counts->models_changed;
  } else if (!files->empty()) {
    CORVANE_TRY(record.plan());
  }
  SessionBatch<JsonlEntry> sessions_done;
  Status rewritten;
  for (const auto& file : *files) {
    rewritten = add_rewrite(sessions_done, file, options.target);
    if (!rewritten) break;
  }
  if (rewritten) rewritten = sessions_done.flush();
  if (!rewritten) {
    // What was put in place before the failure stays, and is on record.
    (void)sessions_done.flush();
    Failure failure = std::move(rewritten.error());
    if (sessions_done.done().empty() && record.rows().size() == 0) {
      // Nothing was changed: the record of planned files goes again.
      if (state)
        (void)record.done({});
      else
        record.abandon();
      return fail(std::move(failure));
    }
    if (!record.done(std::move(sessions_done.done()))) return fail(std::move(failure));
    return fail(std::move(failure).wrapped(
        message("迁移没有全部完成，已做的改动记录在 {}，可用 restore 撤销",
                {display_path(record.path())})));
  }
  const std::size_t changed = sessions_done.done().size();
  if (!state || changed > 0) CORVANE_TRY(record.done(std::move(sessions_done.done())));

  report.jsonl_files_changed = changed;
  report.manifest = display_path(record.path());
  CORVANE_TRY_LET(after, inspect_codex_home(options.codex_home));
  report.after = std::move(*after);
  return report;
}

}  // namespace corvane
