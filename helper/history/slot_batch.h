// Provider slots overwritten in place, for migrate and restore alike: each write changes only the
// slot's bytes within one sector of a session file that is never replaced, so a Codex appending to
// the file loses nothing, and links, mode, owner and extended attributes stay. Before each write
// the bytes at the place must be exactly those expected; the writes become durable with one
// file-system sync per batch, and undo() writes the old bytes back where the new ones still stand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "failure.h"
#include "history/undo_spill.h"
#include "unique_fd.h"

namespace corvane {

struct SlotChange {
  std::filesystem::path file;
  std::uint64_t offset = 0;
  std::string before;  // the bytes expected at the place
  std::string after;   // the bytes written there, as many
};

class SlotBatch {
 public:
  // Records for undo() go to an unlinked temporary in `spill_directory`.
  explicit SlotBatch(std::filesystem::path spill_directory) : spill_(std::move(spill_directory)) {}

  // Writes `change.after` where `change.before` still stands; fails, the file untouched, when the
  // bytes there differ (the file was changed, archived or deleted since it was read).
  Status write(SlotChange change);
  // Makes every write since the last flush durable: one sync per file system.
  Status flush();
  // Writes back the old bytes of every change, newest first, and makes that durable; stops at
  // the first file it cannot take back (named in the failure).
  Status undo();
  std::size_t done() const { return spill_.active(); }

 private:
  UndoSpill spill_;
  std::filesystem::path last_file_;     // named when a sync fails
  std::map<dev_t, UniqueFd> unsynced_;  // one open file per file system written to
};

}  // namespace corvane
