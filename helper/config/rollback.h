// `rollback-config`: puts a configure backup back, or moves a failed config.toml aside.
#pragma once

#include <filesystem>
#include <optional>

#include "failure.h"
#include "reports.h"

namespace corvane {

// Only `config.toml.corvane-backup-…` files lying directly in the Codex home are accepted, judged
// on canonical paths.
Result<RollbackConfigReport> rollback_config(const std::filesystem::path& codex_home,
                                             const std::optional<std::filesystem::path>& backup);

// Whether a canonical backup path names a configure backup directly inside the canonical home.
bool is_accepted_backup(const std::filesystem::path& canonical_backup,
                        const std::filesystem::path& canonical_home);

}  // namespace corvane
