// Every entry below a folder with its bytes, kind and mode, to compare a Codex home file by file
// before and after a round trip.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>

namespace corvane::test {

struct SnapshotEntry {
  enum class Kind { File, Directory, Symlink, Other };
  Kind kind = Kind::Other;
  std::string bytes;  // a file's content, a link's target
  std::filesystem::perms perms = std::filesystem::perms::none;
  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

// For test failure messages.
void PrintTo(const SnapshotEntry& entry, std::ostream* out);

// Keyed by the path relative to the folder, with "/" separators. Links are not followed.
using Snapshot = std::map<std::string, SnapshotEntry>;

Snapshot take_snapshot(const std::filesystem::path& root);

// Names, kinds and modes only, for folders whose content other programs may be writing.
Snapshot take_listing(const std::filesystem::path& root);

}  // namespace corvane::test
