// What a run of migrate or restore needs before its first change: folders it may write in, and
// room on each file system for its largest batch of session files together with that batch's
// undo, its copies and the database's own growth. A run without that room is refused with
// nothing changed, instead of failing halfway (or SQLite dying of SIGBUS on a full disk).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "failure.h"

namespace corvane {

struct RoomNeed {
  std::filesystem::path folder;  // an existing folder on the file system that needs the room
  std::uint64_t bytes = 0;
  std::uint64_t inodes = 0;
};

// The room the largest batch of files of these sizes (in order) takes: its temporaries, and as
// much again for taking it back.
RoomNeed batch_room(const std::filesystem::path& folder, const std::vector<std::uint64_t>& sizes);

// Fails when a folder may not be written in (its message says which and that nothing changed).
Status check_writable(const std::vector<std::filesystem::path>& folders);

// Adds the needs up per file system and fails when one has less room than they add up to.
Status check_room(const std::vector<RoomNeed>& needs);

// The nearest existing folder at or above `path`.
std::filesystem::path existing_folder(const std::filesystem::path& path);

}  // namespace corvane
