// The write half of every config.toml edit: backup, atomic write, read-back check, undo.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "failure.h"

namespace corvane {

// config.toml as it was before an edit: the copy holding its bytes (none when there was no file)
// and its mode, so that an undo puts both back.
struct ConfigBackup {
  std::optional<std::filesystem::path> copy;
  mode_t mode = 0;
};

// Copies config.toml to `config.toml.<kind><stamp>` (owner-only: it may hold a gateway key);
// no copy when there is no config.toml.
Result<ConfigBackup> back_up_config(const std::filesystem::path& config, std::string_view kind);

// Undoes an edit of `config`: the copy made for the edit is renamed back (no free space needed)
// with the old mode, or the file goes when there was none. A copy that could not be put back
// stays.
Status undo_config_edit(const std::filesystem::path& config, const ConfigBackup& before);

struct UndoMessages {
  std::string_view restored;     // the check failed and the old state is back
  std::string_view undo_failed;  // the check failed and so did putting the old state back
};

using ConfigCheck = std::function<Status()>;

// Writes `text` to `config` atomically (with exactly `exact_mode` when given, else the mode the
// file had, else the default mode less the umask), then runs `check`; when the check fails, the
// edit is undone (undo_config_edit). When the write itself fails, the copy made for it goes.
Status write_checked_config(const std::filesystem::path& config, std::string_view text,
                            std::optional<mode_t> exact_mode, const ConfigBackup& before,
                            const ConfigCheck& check, const UndoMessages& messages);

}  // namespace corvane
