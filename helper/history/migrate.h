// The `migrate` command: moving conversations into the target provider's bucket, with backups and
// a manifest that `restore` undoes.
#pragma once

#include "failure.h"
#include "options.h"
#include "reports.h"

namespace corvane {

Result<MigrationReport> migrate_provider_bucket(const MigrationOptions& options);

}  // namespace corvane
