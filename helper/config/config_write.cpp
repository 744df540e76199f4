#include "config/config_write.h"

#include "atomic_file.h"
#include "codex_home.h"
#include "file_io.h"

namespace corvane {

Result<std::optional<std::filesystem::path>> back_up_config(const std::filesystem::path& config,
                                                            std::string_view kind) {
  if (!something_exists_at(config)) return std::nullopt;
  CORVANE_TRY_LET(bytes, read_file_bytes(config));
  std::filesystem::path backup = stamped_copy_path(config, kind);
  if (auto written = atomic_write(backup, *bytes, kOwnerOnlyMode); !written) {
    return fail(std::move(written.error()));
  }
  return backup;
}

Status write_checked_config(const std::filesystem::path& config, std::string_view text,
                            std::optional<mode_t> exact_mode,
                            const std::optional<std::filesystem::path>& backup,
                            const ConfigCheck& check, const UndoMessages& messages) {
  CORVANE_TRY_LET(
      written, exact_mode ? atomic_write(config, text, *exact_mode) : atomic_write(config, text));
  auto checked = check();
  if (checked) return {};
  if (auto undone = restore_or_remove(config, backup); !undone) {
    return fail(std::move(undone.error()).wrapped(std::string(messages.undo_failed)));
  }
  return fail(std::move(checked.error()).wrapped(std::string(messages.restored)));
}

}  // namespace corvane
