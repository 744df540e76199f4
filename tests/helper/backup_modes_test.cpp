// Copies the helper keeps of the user's conversations and state database are never readable by
// more people than the originals: the database copy takes the source's mode, backup folders are
// owner-only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "history/sqlite_backup.h"
#include "history_fixture.h"
#include "umask_scope.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::CodexHome;
using test::create_state_db;
using test::read_threads;
using test::run_helper;
using test::TempDir;
using test::ThreadRow;
using test::UmaskScope;

// Uses lstat, so a symbolic link would report its own mode and not that of the file it points to.
// The 07777 mask keeps the setuid, setgid and sticky bits, so a stray special bit fails a
// comparison too. If lstat fails, the test is marked failed and the zeroed status gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

const std::vector<ThreadRow> kRows = {{"t1", "openai", "gpt-4o"}, {"t2", "corvane", std::nullopt}};

// One row of the copy table. An empty existing_copy_mode means nothing stands at the copy's path
// before the backup runs; copy_mode is what the copy must end with.
struct CopyModeCase {
  std::string name;
  mode_t umask;
  mode_t source_mode;
  std::optional<mode_t> existing_copy_mode;
  mode_t copy_mode;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const CopyModeCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class SqliteBackupMode : public testing::TestWithParam<CopyModeCase> {};

TEST_P(SqliteBackupMode, CopyIsNoWiderThanItsSource) {
  const CopyModeCase& the_case = GetParam();
  TempDir dir;
  const UmaskScope mask(the_case.umask);
  const fs::path source = dir / "state_5.sqlite";
  const fs::path copy = dir / "backup" / "state_5.sqlite";
  create_state_db(source, kRows);
  // Set explicitly after creation because chmod is not filtered by the umask: a 0666 source stays
  // 0666 even under umask 027.
  fs::permissions(source, static_cast<fs::perms>(the_case.source_mode));
  if (the_case.existing_copy_mode) {
    fs::create_directories(copy.parent_path());
    // The earlier copy has no rows, so the row comparison below passes only if the backup replaced
    // its contents.
    create_state_db(copy, {});
    fs::permissions(copy, static_cast<fs::perms>(*the_case.existing_copy_mode));
  }

  auto copied = backup_sqlite(source, copy);

  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(read_threads(copy), read_threads(source));
  EXPECT_EQ(mode_of(copy), the_case.copy_mode);
}

// Each expected mode is the source's mode without the umask's bits, cut further by the mode of an
// existing copy. For example, 0666 under umask 027 gives 0640, and 0644 over an existing 0600 copy
// with umask 0 stays 0600.
INSTANTIATE_TEST_SUITE_P(
    Table, SqliteBackupMode,
    testing::Values(CopyModeCase{"OwnerOnlySource", 022, 0600, std::nullopt, 0600},
                    CopyModeCase{"GroupReadableSource", 022, 0640, std::nullopt, 0640},
                    CopyModeCase{"WideSourceWithinTheUmask", 027, 0666, std::nullopt, 0640},
                    CopyModeCase{"ExistingWideCopyNarrowed", 022, 0600, 0666, 0600},
                    CopyModeCase{"ExistingNarrowCopyKept", 0, 0644, 0600, 0600}),
    [](const auto& info) { return info.param.name; });

// A migration and its undo through the real binary, with an owner-only database.
TEST(BackupModes, MigrationAndRestoreKeepTheirCopiesOwnerOnly) {
  CodexHome h;
  // A child process inherits this umask, under which a plainly created folder would be 0755, so
  // the 0700 checks below hold only if the helper narrows its folders itself.
  const UmaskScope mask(022);
  h.add_session("sessions/2026/01/01/rollout-a.jsonl", test::kOpenaiSession);
  create_state_db(h.database, kRows);
  fs::permissions(h.database, static_cast<fs::perms>(0600));

  const auto migrated = run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
  ASSERT_EQ(migrated.exit_code, 0) << migrated.err;
  const fs::path backup = h.migration_dir();
  EXPECT_EQ(mode_of(backup), 0700u);
  // Folders below these are out of reach of others already.
  for (const auto& entry : fs::directory_iterator(backup))
    if (entry.is_directory()) {
      EXPECT_EQ(mode_of(entry.path()), 0700u) << entry.path();
    }
  EXPECT_EQ(mode_of(backup / "state" / "state_5.sqlite"), 0600u);

  // Needs the manifest the migration wrote, so the two runs cannot be swapped.
  const auto restored = run_helper({"restore", "--manifest", (backup / "manifest.json").string(),
                                    "--codex-home", h.home.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  // A successful restore removes its safety copy; one left behind is owner-only.
  if (fs::exists(backup / "restore-before-restore")) {
    EXPECT_EQ(mode_of(backup / "restore-before-restore"), 0700u);
  }
  // The live database must come out of both runs with the mode it had before them.
  EXPECT_EQ(mode_of(h.database), 0600u);
}

// One row of the restore table. An empty target_mode means config.toml does not exist beforehand.
struct RestoreModeCase {
  std::string name;
  mode_t umask;
  mode_t backup_mode;
  std::optional<mode_t> target_mode;
  mode_t restored_mode;
};

void PrintTo(const RestoreModeCase& the_case, std::ostream* out) {
  *out << the_case.name;
}

class AtomicRestoreMode : public testing::TestWithParam<RestoreModeCase> {};

TEST_P(AtomicRestoreMode, NoWiderThanTheBackupNorTheTarget) {
  const RestoreModeCase& the_case = GetParam();
  TempDir dir;
  const UmaskScope mask(the_case.umask);
  test::write_file(dir / "backup", "original");
  fs::permissions(dir / "backup", static_cast<fs::perms>(the_case.backup_mode));
  if (the_case.target_mode) {
    test::write_file(dir / "config.toml", "edited");
    fs::permissions(dir / "config.toml", static_cast<fs::perms>(*the_case.target_mode));
  }

  // The target comes first and the backup second, the reverse of backup_sqlite's source and copy.
  auto restored = restore_or_remove(dir / "config.toml", dir / "backup");

  ASSERT_TRUE(restored) << restored.error().text();
  // The target held "edited" or was absent, so this shows that the mode checked next belongs to
  // restored content.
  EXPECT_EQ(test::read_file(dir / "config.toml"), "original");
  EXPECT_EQ(mode_of(dir / "config.toml"), the_case.restored_mode);
}

// The expected mode keeps only the bits that backup, target (if present) and umask all allow: 0644
// and 0600 give 0600, while 0666 on both sides under umask 022 gives 0644.
INSTANTIATE_TEST_SUITE_P(
    Table, AtomicRestoreMode,
    testing::Values(
        RestoreModeCase{"OwnerOnlyTargetStaysOwnerOnly", 022, 0644, 0600, 0600},
        RestoreModeCase{"OwnerOnlyBackupNarrowsTheTarget", 022, 0600, 0644, 0600},
        RestoreModeCase{"MissingTargetTakesTheBackupsMode", 022, 0640, std::nullopt, 0640},
        RestoreModeCase{"MissingTargetStillHonoursTheUmask", 077, 0644, std::nullopt, 0600},
        RestoreModeCase{"WideBothWaysStaysWithinTheUmask", 022, 0666, 0666, 0644}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane
