// Replacing a file so that readers see it entirely old or entirely new, and undoing an edit.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "failure.h"

namespace corvane {

// Files that hold a key (or may: backups of them) are written readable by their owner only.
inline constexpr mode_t kOwnerOnlyMode = 0600;

// Writes `bytes` to a fresh temporary beside `path` (missing parent directories are created with
// 0777 minus the umask), syncs it fully and renames it over `path`; the new file has mode 0666
// minus the umask. Failures are the bare system error; the target then keeps its old content and
// the temporary is removed. The directory itself is not synced.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes);

// As above, but the file gets exactly `mode`, whatever the umask (owner-only files holding keys:
// 0600); the temporary is never readable by others while it is written.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Undo step of an edit: with a backup, writes the backup's bytes over `target` atomically; without
// one, deletes `target`, and a missing target counts as success.
Status restore_or_remove(const std::filesystem::path& target,
                         const std::optional<std::filesystem::path>& backup);

}  // namespace corvane
