// Session files replaced in batches, for migrate and restore alike, so that a run either changes
// every file it set out to or none. Each file's temporary is written first; a batch is synced
// together and then swapped into place file by file (RENAME_EXCHANGE), each file checked to be
// still the one that was read, with the length that was read: a file archived, deleted, replaced
// or appended to since is never overwritten nor put back, and the batch then takes back what it
// swapped. The old files of a batch are dropped once the whole batch is in place; undo() takes
// back every file of the earlier batches as well, by putting its old first line back in front of
// its current lines; what that takes is kept on disk (UndoSpill), not in memory. Batches are
// bounded by session_batch_limits().
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "history/batch_limits.h"
#include "history/session_rewrite.h"
#include "history/undo_spill.h"

namespace corvane {

// The file of a session batch that may have to be taken back: its record in the batch's spill.
class SessionBatch {
 public:
  // Records for undo() go to an unlinked temporary in `spill_directory`.
  explicit SessionBatch(std::filesystem::path spill_directory)
      : limits_(session_batch_limits()), spill_(std::move(spill_directory)) {}

  // Adds the replacement `prepared` of `file`; a full batch is put in place.
  Status add(PreparedRewrite prepared, std::filesystem::path file);
  // Puts the pending files in place, all of them or none; the count of files done grows by the
  // batch only on success.
  Status flush();
  // Takes back every file put in place, newest first; stops at the first file it cannot take
  // back (named in the failure). The files taken back are no longer done.
  Status undo();
  std::size_t done() const { return done_; }
  // Files the batch takes before it is full and put in place.
  std::size_t room() const { return limits_.files - pending_.size(); }

 private:
  struct Pending {
    AtomicStream stream;
    std::filesystem::path file;
    FileIdentity read_as;
    std::size_t record;    // in the spill
    bool changed = false;  // the file's name holds the new bytes
    bool swapped = false;  // and the old file lies under the temporary's name
  };
  void swap_back(std::vector<Pending>& pending);

  BatchLimits limits_;
  UndoSpill spill_;
  std::vector<Pending> pending_;
  std::uintmax_t bytes_ = 0;
  std::size_t done_ = 0;
};

}  // namespace corvane
