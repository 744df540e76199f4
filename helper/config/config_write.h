// The write half of every config.toml edit: backup, atomic write, read-back check, undo.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "failure.h"

namespace corvane {

// Copies config.toml to `config.toml.<kind><stamp>` (owner-only: it may hold a gateway key);
// none when there is no config.toml.
Result<std::optional<std::filesystem::path>> back_up_config(const std::filesystem::path& config,
                                                            std::string_view kind);

struct UndoMessages {
  std::string_view restored;     // the check failed and the old state is back
  std::string_view undo_failed;  // the check failed and so did putting the old state back
};

using ConfigCheck = std::function<Status()>;

// Writes `text` to `config` atomically (with exactly `exact_mode` when given, else the default
// mode less the umask), then runs `check`; when the check fails, the
// backup's bytes go back (or the new file is removed when there was none before).
Status write_checked_config(const std::filesystem::path& config, std::string_view text,
                            std::optional<mode_t> exact_mode,
                            const std::optional<std::filesystem::path>& backup,
                            const ConfigCheck& check, const UndoMessages& messages);

}  // namespace corvane
