// What the helper leaves beside config.toml over time: a bounded number of its own copies, and
// no gateway key once Codex is back on its own login.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"

namespace corvane {

// Copies of each kind (`config.toml.corvane-backup-`, `-native-switch-`, `-failed-` and a stamp)
// that hold a managed block kept; older ones are removed.
inline constexpr std::size_t kKeptBackupsPerKind = 5;

// Removes all but the newest copies of each kind the helper makes that hold a managed block.
// Copies holding none (the user's own configuration from before the gateway) are not counted:
// every version of it is kept, each once (the newest of byte-identical copies of a kind stays).
// Best effort: a copy that cannot be removed stays.
void prune_config_backups(const std::filesystem::path& codex_home);

// `text` without the gateway key: the bearer-token lines of our provider blocks go. Nothing else
// changes: the key is never searched for in the user's text, where any substring may equal it.
std::string without_gateway_key(std::string_view text);

// Rewrites every `config.toml.corvane-*` copy without our bearer-token lines, and
// `.env.corvane-bak` without our marked key line (owner-only). The first failure is returned;
// the other files are still done.
Status redact_gateway_keys(const std::filesystem::path& codex_home);

}  // namespace corvane
