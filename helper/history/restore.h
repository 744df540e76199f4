// The `restore` command: undoing a migration from its manifest.
#pragma once

#include <filesystem>

#include "failure.h"
#include "reports.h"

namespace corvane {

// Restores the migration of `manifest` in `codex_home`: the manifest must have been written for
// that home (compared canonically) and lie in the backup directory it names. Everything or
// nothing: a failure leaves the home as it was.
Result<MigrationReport> restore_provider_bucket(const std::filesystem::path& manifest,
                                                const std::filesystem::path& codex_home);

}  // namespace corvane
