#include "config/config_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  if (!before.copy) return restore_or_remove(config, std::nullopt);
  // The copy itself goes back by a rename, which needs no free space; the old mode with it. A
  // copy on another file system than the file (a linked config.toml) is written back instead.
  CORVANE_TRY_LET(file, follow_links(config));
  if (::rename(before.copy->c_str(), file->c_str()) != 0) {
    if (errno != EXDEV) return fail(Failure::last_system_error());
    CORVANE_TRY(restore_or_remove(config, before.copy));
    ::unlink(before.copy->c_str());
  }
  // The bytes come back no wider than the copy; the user's own mode is theirs to keep.
  if (::chmod(file->c_str(), before.mode) != 0) return fail(Failure::last_system_error());
  return {};
}

Status write_checked_config(const std::filesystem::path& config, std::string_view text,
                            std::optional<mode_t> exact_mode, const ConfigBackup& before,
                            const ConfigCheck& check, const UndoMessages& messages) {
  // A rewrite keeps the file's own mode (config.toml holds no key).
  if (!exact_mode && before.copy) exact_mode = before.mode;
  if (auto written =
          exact_mode ? atomic_write(config, text, *exact_mode) : atomic_write(config, text);
      !written) {
    if (before.copy) ::unlink(before.copy->c_str());  // no copy is left by a failed run
    return written;
  }
  auto checked = check();
  if (checked) return {};
  if (auto undone = undo_config_edit(config, before); !undone) {
    return fail(std::move(undone.error()).wrapped(std::string(messages.undo_failed)));
  }
  return fail(std::move(checked.error()).wrapped(std::string(messages.restored)));
}

}  // namespace corvane
