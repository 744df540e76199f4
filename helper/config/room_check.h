// The free room a change of the Codex home needs, checked before its first write: a change that
// cannot be finished is not begun, and its undo (renames) needs no room of its own.
#pragma once

#include <cstdint>
#include <filesystem>

#include "failure.h"

namespace corvane {

struct Room {
  std::uintmax_t bytes = 0;
  std::uintmax_t files = 0;

  // One more file of `size` bytes.
  void add_file(std::uintmax_t size) {
    bytes += size;
    ++files;
  }
};

// Fails with "磁盘空间不足…" unless the file system of `folder` has room for `needed`: each file
// rounded up to whole blocks plus one, a few blocks and files more for the folder itself. A file
// system that tells nothing (no inode counts) is not held to what it does not tell.
Status check_room(const std::filesystem::path& folder, const Room& needed);

}  // namespace corvane
