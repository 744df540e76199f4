// Handing conversations filed under the gateway back to Codex's own provider.
#pragma once

#include <cstdint>
#include <filesystem>

#include "failure.h"

namespace corvane {

// Rows of `threads` under `from` move to `to`; 0 when there is no database or no such table.
Result<std::uint64_t> reclaim_orphaned_threads(const std::filesystem::path& database,
                                               std::string_view from = "corvane",
                                               std::string_view to = "openai");

}  // namespace corvane
