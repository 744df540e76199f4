/*
 * Turns a folder tree into a map that can be compared with ==. Both public functions go through
 * walk() and differ only in whether it reads file contents; PrintTo() renders one entry for a
 * failed comparison.
 */
#include "home_snapshot.h"

#include <ostream>

#include "process.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

Snapshot walk(const fs::path& root, bool with_content) {
  Snapshot snapshot;
  // A missing root gives an empty snapshot; the iterator below would throw.
  if (!fs::exists(fs::symlink_status(root))) return snapshot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Describes the link itself. A status that follows links would report the target, and the
    // symlink branch would never be taken.
    const fs::file_status status = it->symlink_status();
    SnapshotEntry entry;
    entry.perms = status.permissions();
    if (fs::is_symlink(status)) {
      entry.kind = SnapshotEntry::Kind::Symlink;
      // Stored in listings as well, so a retargeted link shows up there too.
      entry.bytes = fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      entry.kind = SnapshotEntry::Kind::Directory;
    } else if (fs::is_regular_file(status)) {
      entry.kind = SnapshotEntry::Kind::File;
      if (with_content) entry.bytes = read_file(it->path());
    }
    snapshot.emplace(it->path().lexically_relative(root).generic_string(), std::move(entry));
  }
  return snapshot;
}

}  // namespace

Snapshot take_snapshot(const fs::path& root) {
  return walk(root, true);
}

Snapshot take_listing(const fs::path& root) {
  return walk(root, false);
}

void PrintTo(const SnapshotEntry& entry, std::ostream* out) {
  // Indexed by the value of Kind, so the order must match the enum.
  static constexpr const char* kKinds[] = {"file", "directory", "symlink", "other"};
  *out << kKinds[static_cast<int>(entry.kind)] << ", mode " << std::oct
       << static_cast<unsigned>(entry.perms) << std::dec << ", " << entry.bytes.size()
       << " bytes: \"" << entry.bytes.substr(0, 120) << (entry.bytes.size() > 120 ? "…" : "")
       << '"';
}

}  // namespace corvane::test
