// The `restore` command: undoing a migration from its manifest.
#pragma once

#include <filesystem>

#include "failure.h"
#include "reports.h"

namespace corvane {

Result<MigrationReport> restore_provider_bucket(const std::filesystem::path& manifest);

}  // namespace corvane
