// Conversations started on the gateway, handed back to Codex's own provider when the home leaves
// the gateway: Codex files a conversation by the provider in its session file's first line, so
// moving only its database row leaves it hidden (and Codex refuses to resume it).
#pragma once

#include <filesystem>
#include <optional>

#include "failure.h"

namespace corvane {

// Moves every conversation filed under the gateway's provider (session files and rows) to Codex's
// own, as `migrate` does: all or none, with a manifest in the home's `corvane-backups` folder.
// Gives that manifest; none, and nothing written, when no session file names the gateway.
Result<std::optional<std::filesystem::path>> return_gateway_conversations(
    const std::filesystem::path& codex_home);

}  // namespace corvane
