// What killed helpers leave in the Codex home: temporaries of the atomic writer and set-aside lock
// files. Swept by every helper that takes the configuration lock.
#pragma once

#include <chrono>
#include <filesystem>

namespace corvane {

// A leftover is removed only when both the stamp in its name and its modification time are at
// least this old: no live writer takes that long.
inline constexpr std::chrono::milliseconds kLeftoverAge{3'600'000};

// Removes, from the Codex home folder itself (not below it), the regular files named
// `<stem>.tmp-<pid>-<stamp>` for the files the helper writes there (`config.toml`, `.env`, their
// copies, `auth.json`, the gateway files) and `.corvane-config.lock.stale-<pid>-<stamp>[-<n>]`,
// that are kLeftoverAge old. Nothing else is touched; a file that cannot be removed stays.
void remove_leftovers(const std::filesystem::path& codex_home);

}  // namespace corvane
