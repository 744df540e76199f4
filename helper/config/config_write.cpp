/*
 * Carries one edit of config.toml through copy, write, check and undo. The `ConfigBackup` has to
 * be taken before the write, since it is all the undo has to go by: with a copy the old bytes and
 * mode return, without one the file is removed.
 */
#include "config/config_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "codex_home.h"
#include "file_io.h"

namespace corvane {

Result<ConfigBackup> back_up_config(const std::filesystem::path& config, std::string_view kind) {
  if (!something_exists_at(config)) return ConfigBackup{};
  CORVANE_TRY_LET(bytes, read_file_bytes(config));
  struct stat status {};
  if (::stat(config.c_str(), &status) != 0) return fail(Failure::last_system_error());
  // The mask strips the file type and keeps the permission bits: 0100644 becomes 0644, which
  // `chmod` can take back.
  ConfigBackup backup{stamped_copy_path(config, kind), status.st_mode & 07777};
  CORVANE_TRY(atomic_write(*backup.copy, *bytes, kOwnerOnlyMode));
  return backup;
}

Status undo_config_edit(const std::filesystem::path& config, const ConfigBackup& before) {
  // The copy is unlinked last, so a failure in either restoring step leaves it on disk.
  CORVANE_TRY(restore_or_remove(config, before.copy));
  if (!before.copy) return {};
  // The bytes come back no wider than the copy; the user's own mode is theirs to keep.
  if (::chmod(config.c_str(), before.mode) != 0) return fail(Failure::last_system_error());
  ::unlink(before.copy->c_str());
  return {};
}

Status write_checked_config(const std::filesystem::path& config, std::string_view text,
                            std::optional<mode_t> exact_mode, const ConfigBackup& before,
                            const ConfigCheck& check, const UndoMessages& messages) {
  // A failed write returns here, with neither check nor undo.
  CORVANE_TRY(exact_mode ? atomic_write(config, text, *exact_mode) : atomic_write(config, text));
  auto checked = check();
  if (checked) return {};
  if (auto undone = undo_config_edit(config, before); !undone) {
    return fail(std::move(undone.error()).wrapped(std::string(messages.undo_failed)));
  }
  return fail(std::move(checked.error()).wrapped(std::string(messages.restored)));
}

}  // namespace corvane
