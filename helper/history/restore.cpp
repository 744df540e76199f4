// A manifest is input from disk, so everything it names is checked before anything is written:
// that it belongs to the home given and lies in its backup directory, every relative path, every
// session file's first line and every backup copy that will be needed, processes writing to a
// conversation, the room on disk, and the database with its statements. The rows are then changed
// in one transaction that holds the write lock while the session files are swapped back in batches
// (SessionBatch), and it commits last: a failure anywhere takes the files back and rolls the rows
// back, so a failed restore leaves the home as it was. The manifest is read as a stream, once to
// check every entry and once to act on it, and no entry is kept between.
// A manifest records the provider's slot of each file: the old bytes go back in place (a file
// whose slot Codex rewrote away gets its provider back in its line as it is now). A manifest that
// records each file's original first line gets that line back in front of the file's current later
// lines (lines Codex appended meanwhile stay; a file deleted meanwhile stays deleted). Where it
// also records the length and digest of what the migration wrote, the file must still begin with
// those bytes; one whose later lines were changed in place is named in the report (its first line
// still goes back, its lines stay as they are now). One of an earlier version, with whole copies: a
// file still exactly as the migration wrote it gets back its original bytes from the copy (both
// digests checked); any other file gets its first line rewritten. Once all is back, the migration's
// backup directory is removed.
#include "history/restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "atomic_file.h"
#include "codex_home.h"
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
#include "message.h"
#include "path_rules.h"

namespace corvane {
namespace {

constexpr std::string_view kSafetyDirectory = "restore-before-restore";

struct FileStep {
  JsonlEntry entry;
  std::filesystem::path file;
  std::optional<std::filesystem::path> backup_copy;  // set when the file must be recreated
  std::optional<std::filesystem::path> exact_copy;   // the copy of a file that still exists
  bool first_line_only = false;  // the entry's original first line goes back in front of the rest
  // The slot's old bytes go back in place; none when the file no longer has the migration's bytes
  // there (Codex rewrote its first line), and its provider is then rewritten whole.
  std::optional<SlotChange> in_place;
  bool by_slot = false;  // the entry records a slot
};

// What the checks of every step found, for the checks of the whole run: a manifest of many
// conversations is read once to check and once to act, and no step is kept between.
struct FilePlan {
  std::size_t steps = 0;
  std::size_t legacy_steps = 0;  // files of an earlier version's manifest, with whole copies
  std::set<std::filesystem::path> folders;  // of files rewritten whole
  std::vector<std::uint64_t> sizes;         // of files rewritten whole, in order
  std::vector<std::string> left_alone;      // deleted since the migration
};

// The original first line a manifest records must be the session header of that provider, so that
// a manifest cannot put anything else in front of a conversation.
Status check_original_line(const JsonlEntry& entry) {
  const std::string_view line = *entry.original_first_line;
  const std::string_view body = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
  auto meta = parse_session_meta(body);
  if (!meta || !*meta || (*meta)->provider != entry.original_provider ||
      body.find('\n') != std::string_view::npos)
    return fail(message("清单中的原始首行无效：{}", {entry.relative_path}));
  return {};
}

Failure unsafe_path(std::string_view text) {
  return Failure(message("清单中的路径不安全：{}", {text}));
}

bool is_directory(const std::string& text) {
  struct stat status {};
  return text.find('\0') == std::string::npos && ::stat(text.c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
}

// The slot a manifest records must hold the entry's two providers and stay within one sector, so
// that a manifest can write nothing else into a conversation.
Status check_slot(const JsonlEntry& entry, const std::string& target) {
  const std::uint64_t offset = *entry.slot_offset;
  const std::string& before = *entry.slot_before;
  const std::string& after = *entry.slot_after;
  if (before.size() != after.size() || offset > kSectorBytes * 1024 * 1024 ||
      !within_one_sector(static_cast<std::size_t>(offset), before.size()) ||
      !is_slot_of(before, entry.original_provider) || !is_slot_of(after, target))
    return fail(message("清单中的首行位置无效：{}", {entry.relative_path}));
  return {};
}

// Whether the file holds `bytes` at `offset` of its first line: only the bytes up to the slot's
// end are read, and none of them may end the line.
Result<bool> holds_at(const std::filesystem::path& file, std::uint64_t offset,
                      std::string_view bytes) {
  auto fd = open_regular_file(file);
  if (!fd) return fail(session_file_failure(std::move(fd.error()), file));
  std::string head(static_cast<std::size_t>(offset) + bytes.size(), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t count =
        ::pread(fd->get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(session_file_failure(Failure::last_system_error(), file));
    if (count == 0) return false;
    got += static_cast<std::size_t>(count);
  }
  return head.find('\n') == std::string::npos &&
         std::string_view(head).substr(static_cast<std::size_t>(offset)) == bytes;
}

// A session file's place below a directory: relative, no "..", inside one of the two session
// directories, named *.jsonl.
bool is_safe_relative(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  const std::filesystem::path path(text);
  if (path.has_root_path() || path.filename().extension() != ".jsonl") return false;
  for (const auto& part : path)
    if (part == "..") return false;
  const auto first = *path.begin();
  return first == names::kSessions || first == names::kArchivedSessions;
}

// Whether the session file's first line names the migration's target (and so can be given its
// original provider back); a line that cannot be read or parsed fails, with the file named.
Result<bool> names_target(const std::filesystem::path& file, const MigrationManifest& manifest,
                          const JsonlEntry& entry) {
  auto fd = open_regular_file(file);
  if (!fd) return fail(session_file_failure(std::move(fd.error()), file));
  auto first = read_first_line(fd->get());
  if (!first) return fail(session_file_failure(std::move(first.error()), file));
  auto rewritten =
      rewrite_first_line(first->line, manifest.target_provider, entry.original_provider);
  if (!rewritten) return fail(session_file_failure(std::move(rewritten.error()), file));
  return rewritten->has_value();
}

// Whether a step's current first line is read and parsed: by the read that checks every entry,
// not again by the reads that act, whose rewrites parse the line once more and leave alone a line
// that does not name the target.
enum class LineCheck { kParse, kTrust };

// What will be done with the file of `entry`, after checking that it can be done; none when
// nothing is (the file deleted since, listed in `left_alone`, or not ours to undo).
Result<std::optional<FileStep>> plan_step(JsonlEntry entry, const MigrationManifest& manifest,
                                          std::vector<std::string>* left_alone,
                                          LineCheck lines = LineCheck::kParse) {
  const bool parse = lines == LineCheck::kParse;
  const std::filesystem::path home(manifest.codex_home);
  const std::filesystem::path copies = std::filesystem::path(manifest.backup_root) / "jsonl";
  if (!is_safe_relative(entry.relative_path)) return fail(unsafe_path(entry.relative_path));
  if (entry.slot_offset) CORVANE_TRY(check_slot(entry, manifest.target_provider));
  if (entry.original_first_line) CORVANE_TRY(check_original_line(entry));
  const std::filesystem::path file = home / entry.relative_path;
  FileStep step{std::move(entry), file, std::nullopt, std::nullopt, false, std::nullopt, false};
  const JsonlEntry& e = step.entry;
  const auto deleted = [&]() -> std::optional<FileStep> {
    if (left_alone) left_alone->push_back(display_path(file));
    return std::nullopt;
  };
  if (e.slot_offset) {
    if (!something_exists_at(file)) return deleted();
    step.by_slot = true;
    CORVANE_TRY_LET(switched, holds_at(file, *e.slot_offset, *e.slot_after));
    if (*switched) {
      step.in_place = SlotChange{file, *e.slot_offset, *e.slot_after, *e.slot_before};
    } else if (parse) {
      CORVANE_TRY_LET(ours, names_target(file, manifest, e));
      if (!*ours) return std::nullopt;
    }
    return step;
  }
  if (e.original_first_line) {
    // A conversation deleted in the meantime was deleted on purpose.
    if (!something_exists_at(file)) return deleted();
    if (parse) {
      CORVANE_TRY_LET(ours, names_target(file, manifest, e));
      // Never reached by the migration, or moved on since: nothing of ours to undo.
      if (!*ours) return std::nullopt;
    }
    step.first_line_only = true;
    return step;
  }
  if (something_exists_at(file)) {
    // The file's first line must be readable, whatever it names.
    if (parse) CORVANE_TRY(names_target(file, manifest, e));
    const std::filesystem::path copy = copies / e.relative_path;
    struct stat status {};
    if (lies_within(copy, copies) && ::stat(copy.c_str(), &status) == 0 && S_ISREG(status.st_mode))
      step.exact_copy = copy;
  } else {
    const std::filesystem::path copy = copies / e.relative_path;
    if (!lies_within(copy, copies)) return fail(unsafe_path(e.relative_path));
    // Listed by a migration stopped before it reached the file (no digests, no copy): the file
    // was never rewritten, so there is nothing to bring back.
    if (e.after_sha256.empty() && !something_exists_at(copy)) return std::nullopt;
    const std::string where = message("找不到备份副本：{}", {display_path(copy)});
    struct stat status {};
    if (::stat(copy.c_str(), &status) != 0)
      return fail(Failure::last_system_error().wrapped(where));
    if (!S_ISREG(status.st_mode)) return fail(Failure("不是普通文件").wrapped(where));
    step.backup_copy = copy;
  }
  return step;
}

// Adds what the run needs for `step` to the plan.
void count_step(const FileStep& step, FilePlan& plan) {
  ++plan.steps;
  if (!step.first_line_only && !step.by_slot) ++plan.legacy_steps;
  // A slot overwritten in place needs no room and no folder.
  if (step.in_place) return;
  plan.folders.insert(step.file.parent_path());
  struct stat status {};
  if (::stat(step.file.c_str(), &status) == 0)
    plan.sizes.push_back(static_cast<std::uint64_t>(status.st_size));
  else if (step.backup_copy && ::stat(step.backup_copy->c_str(), &status) == 0)
    plan.sizes.push_back(static_cast<std::uint64_t>(status.st_size));
}

// The two statements of the database step, prepared before anything is written.
struct StateRestore {
  Database db;
  Statement provider;
  std::optional<Statement> model;
};

Result<StateRestore> prepare_state(const std::filesystem::path& database, bool with_models) {
  CORVANE_TRY_LET(db,
                  Database::open(database, Database::Mode::kReadWrite, std::chrono::seconds(5)));
  auto provider =
      db->prepare("UPDATE threads SET model_provider = ?1 WHERE id = ?2 AND model_provider = ?3");
  if (!provider) return fail(std::move(provider.error()));
  std::optional<Statement> model;
  if (with_models) {
    CORVANE_TRY_LET(prepared,
                    db->prepare("UPDATE threads SET model = ?1 WHERE id = ?2 AND model IS NOT ?1"));
    model.emplace(std::move(*prepared));
  }
  return StateRestore{std::move(*db), std::move(*provider), std::move(model)};
}

// Runs `statement` with the texts bound in order and gives the number of rows it matched.
Result<std::uint64_t> run(const Database& db, Statement& statement,
                          std::initializer_list<std::string_view> values) {
  int index = 1;
  for (const auto value : values)
    CORVANE_TRY(statement.bind(index++, value));
  CORVANE_TRY(statement.step());
  CORVANE_TRY(statement.reset());
  return db.changes();
}

// Inside the caller's transaction: the row's provider and model back.
Status restore_row(StateRestore& state, const StateRowEntry& row, const std::string& target,
                   MigrationReport& report) {
  auto moved = run(state.db, state.provider, {row.original_provider, row.id, target});
  if (!moved) return fail(std::move(moved.error()));
  report.state_rows_changed += *moved;
  if (!row.original_model) return {};
  auto changed = run(state.db, *state.model, {*row.original_model, row.id});
  if (!changed) return fail(std::move(changed.error()));
  report.state_models_changed += *changed;
  return {};
}

// A file of an earlier version's manifest, which kept whole copies.
Status restore_file(const FileStep& step, const std::string& target, MigrationReport& report) {
  if (step.backup_copy) {
    CORVANE_TRY(copy_file_atomically(*step.backup_copy, step.file));
    ++report.jsonl_files_changed;
    return {};
  }
  // A file exactly as the migration left it gets its old bytes back, not only its provider.
  if (step.exact_copy) {
    CORVANE_TRY_LET(current, file_sha256(step.file));
    if (*current == step.entry.after_sha256) {
      auto put_back = put_back_verified_copy(*step.exact_copy, step.file, step.entry.before_sha256);
      if (!put_back) return fail(std::move(put_back.error()));
      if (*put_back) {
        ++report.jsonl_files_changed;
        return {};
      }
    }
  }
  // Its digests serve nothing here: the file's bytes are hashed no more than once.
  CORVANE_TRY_LET(rewrite, prepare_session_rewrite(step.file, target, step.entry.original_provider,
                                                   Digests::kNone));
  if (rewrite->stream) CORVANE_TRY(rewrite->stream->commit());
  if (rewrite->rewrite.changed) ++report.jsonl_files_changed;
  return {};
}

// Removes the backup directory of a migration once it is restored: only the directory that holds
// the manifest itself and carries a migration's name, never another path a manifest names. The
// removal is made durable in the folder that held it.
void remove_backup_directory(const std::filesystem::path& manifest_path,
                             const std::filesystem::path& backup_dir) {
  std::error_code error;
  const auto holder = std::filesystem::canonical(manifest_path, error).parent_path();
  if (error) return;
  const auto named = std::filesystem::canonical(backup_dir, error);
  if (error || holder != named || !named.filename().string().starts_with("provider-migration-"))
    return;
  // The manifest goes last: a run stopped halfway leaves one that the next run completes.
  const std::filesystem::path manifest = named / "manifest.json";
  for (std::filesystem::directory_iterator it(named, error), end; !error && it != end;
       it.increment(error))
    if (it->path() != manifest) std::filesystem::remove_all(it->path(), error);
  (void)sync_folder(named);
  if (::unlink(manifest.c_str()) == 0) ::rmdir(named.c_str());
  (void)sync_folder(named.parent_path());
}

// The manifest must belong to `codex_home` and lie in the backup directory it names: a manifest
// is input from disk, and a copied one names another home.
Status check_confinement(const MigrationManifest& manifest,
                         const std::filesystem::path& manifest_path,
                         const std::filesystem::path& codex_home) {
  std::error_code error;
  const auto home = std::filesystem::canonical(codex_home, error);
  if (error)
    return fail(Failure::system(error).wrapped(
        message("Codex 目录不存在：{}", {display_path(codex_home)})));
  const auto named = std::filesystem::canonical(manifest.codex_home, error);
  if (error || named != home)
    return fail(message("迁移清单不属于这个 Codex 目录：清单写的是 {}，要还原的是 {}",
                        {manifest.codex_home, display_path(codex_home)}));
  const auto holder = std::filesystem::canonical(manifest_path, error).parent_path();
  const auto backups = std::filesystem::canonical(manifest.backup_root, error);
  if (error || holder != backups)
    return fail(message("迁移清单中的备份目录不是清单所在的目录：{}", {manifest.backup_root}));
  return {};
}

// The safety folder, made fresh by this run. One left by an earlier run of this user (a folder,
// not a link, owner-only) is emptied of its copy first; any other is refused.
Result<std::filesystem::path> make_safety_folder(const std::filesystem::path& backup_dir) {
  const std::filesystem::path safety = backup_dir / kSafetyDirectory;
  if (::mkdir(safety.c_str(), 0700) == 0) {
    (void)sync_folder(backup_dir);
    return safety;
  }
  const int error = errno;
  struct stat status {};
  if (error != EEXIST || ::lstat(safety.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
    return fail(Failure::system(error == EEXIST ? EEXIST : error)
                    .wrapped(message("无法创建目录：{}", {display_path(safety)})));
  for (const char* name :
       {"state_5.sqlite", "state_5.sqlite-journal", "state_5.sqlite-wal", "state_5.sqlite-shm"}) {
    const std::filesystem::path old = safety / name;
    if (::unlink(old.c_str()) != 0 && errno != ENOENT)
      return fail(Failure::last_system_error().wrapped(
          message("无法创建目录：{}", {display_path(safety)})));
  }
  return safety;
}

// A file whose slot no longer holds what the migration wrote there (Codex rewrote its first line)
// gets its provider back in its current line, rewritten whole, and is named in the report. A line
// that no longer names the target (its digest left empty) is not ours: nothing is done or named.
Result<PreparedRewrite> prepare_rewritten_since(const FileStep& step,
                                                const MigrationManifest& manifest) {
  auto prepared = prepare_session_rewrite(step.file, manifest.target_provider,
                                          step.entry.original_provider, Digests::kFirstLine);
  if (prepared && !prepared->rewrite.before_sha256.empty()) prepared->begins_as_migrated = false;
  return prepared;
}

// What goes back in front of a file whose first line names the target: the whole original line
// while the current one is still the line the migration wrote; otherwise (the file was rewritten
// since, by Codex itself) the current line with only its provider given back.
Result<PreparedRewrite> prepare_first_line(const FileStep& step,
                                           const MigrationManifest& manifest) {
  const JsonlEntry& entry = step.entry;
  std::optional<MigratedBytes> migrated;
  if (entry.after_size && !entry.after_sha256.empty())
    migrated = MigratedBytes{*entry.after_size, entry.after_sha256};
  const auto without_ending = [](std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  auto fd = open_regular_file(step.file);
  if (!fd) return fail(std::move(fd.error()));
  CORVANE_TRY_LET(current, read_first_line(fd->get()));
  // Written by this version with a slot, or compactly by an earlier one.
  const std::string_view original = without_ending(*entry.original_first_line);
  const std::string_view now = without_ending(current->line);
  CORVANE_TRY_LET(written, switched_first_line(original, "", manifest.target_provider));
  bool as_written = *written && **written == now;
  if (!as_written) {
    CORVANE_TRY_LET(compact, rewrite_first_line(original, "", manifest.target_provider));
    as_written = *compact && **compact == now;
  }
  if (as_written)
    return prepare_first_line_replacement(step.file, *entry.original_first_line, migrated,
                                          Digests::kNone);
  return prepare_rewritten_since(step, manifest);
}

}  // namespace

Result<MigrationReport> restore_provider_bucket(const std::filesystem::path& manifest_path,
                                                const std::filesystem::path& codex_home) {
  // First read: the members, and every entry checked (not kept) before anything is written.
  FilePlan plan;
  std::uint64_t row_count = 0;
  bool with_models = false;
  std::optional<MigrationManifest> head;
  {
    CORVANE_TRY_LET(members, read_manifest(manifest_path,
                                           ManifestVisitor{[](JsonlEntry) -> Status { return {}; },
                                                           [&](StateRowEntry row) -> Status {
                                                             ++row_count;
                                                             with_models =
                                                                 with_models || row.original_model;
                                                             return {};
                                                           }}));
    head.emplace(std::move(*members));
  }
  const MigrationManifest& manifest = *head;
  for (const auto* directory : {&manifest.codex_home, &manifest.backup_root})
    if (!is_directory(*directory))
      return fail(message("清单中的目录不存在或不是目录：{}", {*directory}));
  CORVANE_TRY(check_confinement(manifest, manifest_path, codex_home));
  remove_history_leftovers(manifest.codex_home, std::nullopt);
  CORVANE_TRY(read_manifest(
      manifest_path, ManifestVisitor{[&](JsonlEntry entry) -> Status {
                                       CORVANE_TRY_LET(step, plan_step(std::move(entry), manifest,
                                                                       &plan.left_alone));
                                       if (*step) count_step(**step, plan);
                                       return {};
                                     },
                                     [](StateRowEntry) -> Status { return {}; }}));

  const std::filesystem::path home(manifest.codex_home);
  const std::filesystem::path backup_dir(manifest.backup_root);
  const std::filesystem::path database = home / names::kStateDb;
  const bool with_database = something_exists_at(database) && row_count > 0;
  if (plan.steps > 0) CORVANE_TRY(refuse_session_writers(home));
  {
    std::vector<std::filesystem::path> folders{backup_dir};
    folders.insert(folders.end(), plan.folders.begin(), plan.folders.end());
    CORVANE_TRY(check_writable(folders));
    std::vector<RoomNeed> needs;
    if (!plan.sizes.empty()) needs.push_back(batch_room(backup_dir, plan.sizes));
    if (with_database) {
      struct stat status {};
      const std::uint64_t bytes =
          ::stat(database.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
      needs.push_back({backup_dir, bytes, 4});
      needs.push_back({home, bytes, 2});
    }
    CORVANE_TRY(check_room(needs));
    std::vector<std::uint64_t>().swap(plan.sizes);
  }
  std::optional<StateRestore> state;
  if (with_database) {
    auto prepared = prepare_state(database, with_models);
    if (!prepared) return fail(state_db_failure(std::move(prepared.error()), database));
    state.emplace(std::move(*prepared));
  }

  CORVANE_TRY_LET(safety, make_safety_folder(backup_dir));
  MigrationReport report;
  report.manifest = display_path(manifest_path);
  report.target_provider = manifest.target_provider;
  report.source_providers = manifest.source_providers;

  // The rows change in one transaction that holds the write lock until every file is back.
  std::optional<Transaction> transaction;
  const auto unchanged = [&](Failure failure) -> Failure {
    transaction.reset();
    std::error_code error;
    std::filesystem::remove_all(*safety, error);
    return std::move(failure).wrapped("还原失败，未做任何改动");
  };
  if (state) {
    auto begun = Transaction::begin_immediate(state->db);
    if (!begun) return fail(unchanged(state_db_failure(std::move(begun.error()), database)));
    transaction.emplace(std::move(*begun));
    if (auto copied = backup_sqlite(database, *safety / names::kStateDb); !copied)
      return fail(unchanged(state_db_failure(std::move(copied.error()), database)));
  }
  // Second read: the rows go back and the first lines in batches, all or none; the whole copies
  // of an earlier version's manifest one file at a time after them. The records are the files.
  SessionBatch batch(backup_dir);
  SlotBatch slots(backup_dir);
  std::vector<std::string> edited;
  Status done;
  auto read = read_manifest(
      manifest_path,
      ManifestVisitor{[&](JsonlEntry entry) -> Status {
                        CORVANE_TRY_LET(planned, plan_step(std::move(entry), manifest, nullptr,
                                                           LineCheck::kTrust));
                        if (!*planned) return {};
                        const FileStep& step = **planned;
                        if (step.in_place) return slots.write(*step.in_place);
                        if (!step.first_line_only && !step.by_slot) return {};
                        auto prepared = step.by_slot ? prepare_rewritten_since(step, manifest)
                                                     : prepare_first_line(step, manifest);
                        if (!prepared)
                          return fail(session_file_failure(std::move(prepared.error()), step.file));
                        // Lines changed in place since the migration stay as they are now, and the
                        // file is named.
                        if (!prepared->begins_as_migrated)
                          edited.push_back(display_path(step.file));
                        if (!prepared->stream) return {};
                        return batch.add(std::move(*prepared), step.file);
                      },
                      [&](StateRowEntry row) -> Status {
                        if (!state) return {};
                        auto restored = restore_row(*state, row, manifest.target_provider, report);
                        if (!restored)
                          return fail(state_db_failure(std::move(restored.error()), database));
                        return {};
                      }});
  if (!read) done = fail(std::move(read.error()));
  if (done) done = batch.flush();
  if (done) done = slots.flush();
  if (done && transaction) {
    done = transaction->commit();
    if (!done) done = fail(state_db_failure(std::move(done.error()), database));
  }
  if (!done) {
    Failure failure = std::move(done.error());
    transaction.reset();
    auto undone = slots.undo();
    if (auto whole = batch.undo(); undone && !whole) undone = std::move(whole);
    if (!undone)
      return fail(std::move(failure).wrapped(
          message("还原失败，且未能撤销已做的改动：{}", {undone.error().text()})));
    return fail(unchanged(std::move(failure)));
  }
  report.jsonl_files_changed = batch.done() + slots.done();
  if (plan.legacy_steps > 0) {
    CORVANE_TRY(read_manifest(
        manifest_path,
        ManifestVisitor{
            [&](JsonlEntry entry) -> Status {
              CORVANE_TRY_LET(step,
                              plan_step(std::move(entry), manifest, nullptr, LineCheck::kTrust));
              if (!*step || (*step)->first_line_only || (*step)->by_slot) return {};
              if (auto restored = restore_file(**step, manifest.target_provider, report); !restored)
                return fail(session_file_failure(std::move(restored.error()), (*step)->file));
              return {};
            },
            [](StateRowEntry) -> Status { return {}; }}));
  }
  report.jsonl_files_edited_since = std::move(edited);
  report.jsonl_files_left_alone = std::move(plan.left_alone);
  // Everything is back: the migration's backups and this run's safety copy have served.
  remove_backup_directory(manifest_path, backup_dir);

  // One inspection serves both: the report's "before" has always been taken after the restore.
  CORVANE_TRY_LET(after, inspect_codex_home(home));
  report.before = *after;
  report.after = std::move(*after);
  return report;
}

}  // namespace corvane
