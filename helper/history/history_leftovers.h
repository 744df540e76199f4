// What runs of migrate and restore that were killed leave: temporaries of session files inside the
// session folders (`*.tmp-<pid>-<stamp>`, a whole conversation each), and migration folders that
// never got their manifest (a run that had changed nothing yet). Swept at the start of a run.
#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// Removes, below `sessions` and `archived_sessions` of the home, the regular files named like a
// temporary whose stamp and modification time are kLeftoverAge old; and, in `backup_root` when
// given, the `provider-migration-<stamp>` folders as old without a `manifest.json`. Nothing else
// is touched; what cannot be removed stays.
void remove_history_leftovers(const std::filesystem::path& codex_home,
                              const std::optional<std::filesystem::path>& backup_root);

}  // namespace corvane
