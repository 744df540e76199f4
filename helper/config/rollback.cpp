/*
 * Undoes a configuration step by one of two routes: given a backup path, it checks that file and
 * writes its bytes over the config; without one, it renames the current config aside. Both routes
 * run under the config lock, which is taken after the home directory has been created. The report
 * names a restored or quarantined file once that step has succeeded.
 */
#include "config/rollback.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "atomic_file.h"
#include "codex_home.h"
#include "config_lock.h"
#include "file_io.h"
#include "utf8.h"

namespace corvane {
namespace {

constexpr std::string_view kRefused = "拒绝恢复 Codex Home 之外或名称不合法的配置备份";
constexpr std::string_view kBackupPrefix = "config.toml.corvane-backup-";

// Resolves links and "..", and fails when the path does not exist, so a missing backup ends the
// rollback before the config is touched.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return fail(Failure::system(error));
  return resolved;
}

// Backups are written owner-only because they may hold a gateway key; the restored file keeps that.
bool is_owner_only(const std::filesystem::path& path) {
  // The mask 077 covers the group and other bits: mode 0600 leaves 0 and counts as owner-only,
  // 0644 leaves 044 and does not.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 077) == 0;
}

Result<RollbackConfigReport> rollback_locked(const std::filesystem::path& codex_home,
                                             const std::optional<std::filesystem::path>& backup) {
  const std::filesystem::path config = config_path(codex_home);
  RollbackConfigReport report{display_path(config), std::nullopt, std::nullopt};

  if (!backup) {
    // Having no config to move is a success, with both optional paths of the report left empty.
    if (!something_exists_at(config)) return report;
    const std::filesystem::path quarantine = stamped_copy_path(config, backup_kind::kFailed);
    if (std::rename(config.c_str(), quarantine.c_str()) != 0) {
      return fail(Failure::last_system_error());
    }
    report.quarantined_config = display_path(quarantine);
    return report;
  }

  CORVANE_TRY_LET(home, canonical_path(codex_home));
  CORVANE_TRY_LET(accepted, canonical_path(*backup));
  if (!is_accepted_backup(*accepted, *home)) return fail(std::string(kRefused));

  // Reads the resolved path that was just checked, not `backup` itself, and has the bytes in
  // memory before the config is replaced.
  CORVANE_TRY_LET(bytes, read_file_bytes(*accepted));
  CORVANE_TRY(is_owner_only(*accepted) ? atomic_write(config, *bytes, kOwnerOnlyMode)
                                       : atomic_write(config, *bytes));
  report.restored_backup = display_path(*accepted);
  return report;
}

}  // namespace

// The parent must equal the home exactly: with home /h, /h/config.toml.corvane-backup-1 passes and
// /h/old/config.toml.corvane-backup-1 does not. Because the path is canonical, a link is judged by
// its target.
bool is_accepted_backup(const std::filesystem::path& canonical_backup,
                        const std::filesystem::path& canonical_home) {
  const std::string name = canonical_backup.filename().native();
  return is_valid_utf8(name) && name.starts_with(kBackupPrefix) &&
         canonical_backup.parent_path() == canonical_home;
}

Result<RollbackConfigReport> rollback_config(const std::filesystem::path& codex_home,
                                             const std::optional<std::filesystem::path>& backup) {
  std::error_code error;
  std::filesystem::create_directories(codex_home, error);
  if (error) return fail(Failure::system(error));
  CORVANE_TRY_LET(lock, ConfigLock::acquire(codex_home));
  return rollback_locked(codex_home, backup);
}

}  // namespace corvane
