// `configure`: points Codex at the gateway through the two managed blocks of config.toml.
#pragma once

#include "failure.h"
#include "options.h"
#include "reports.h"

namespace corvane {

// Never leaves a config.toml behind that fails validation; the bearer token never appears in a
// failure text.
Result<ConfigureReport> configure_codex(const ConfigureOptions& options);

}  // namespace corvane
