// Session files replaced in batches, for migrate and restore alike, so that a run either changes
// every file it set out to or none. Each file's temporary is written first; a batch is synced
// together and then swapped into place file by file (RENAME_EXCHANGE), each file checked to be
// still the one that was read, with the length that was read: a file archived, deleted, replaced
// or appended to since is never overwritten nor put back, and the batch then takes back what it
// swapped. The old files of a batch are dropped once the whole batch is in place; undo() takes
// back every file of the earlier batches as well, by putting its old first line back in front of
// its current lines. Batches are bounded by session_batch_limits().
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "history/batch_limits.h"
#include "history/session_rewrite.h"

namespace corvane {

// The untemplated part of SessionBatch.
class SwapBatch {
 public:
  SwapBatch() : limits_(session_batch_limits()) {}

  // Adds the replacement of `file`; true when the batch is full and should be flushed.
  bool add(AtomicStream stream, std::filesystem::path file, std::uintmax_t bytes,
           FileIdentity read_as, std::string old_first_line, std::string new_first_line);
  // Puts the pending files in place, all of them or none; the count of files done grows by the
  // batch only on success.
  Status flush();
  // Takes back every file put in place, newest first; stops at the first file it cannot take
  // back (named in the failure). The files taken back are no longer done.
  Status undo();
  std::size_t done() const { return done_.size(); }

 private:
  struct Pending {
    AtomicStream stream;
    std::filesystem::path file;
    FileIdentity read_as;
    std::string old_first_line;
    std::string new_first_line;
    bool swapped = false;
  };
  struct Done {
    std::filesystem::path file;
    std::string old_first_line;
    std::string new_first_line;
  };
  void swap_back(std::vector<Pending>& pending);

  BatchLimits limits_;
  std::vector<Pending> pending_;
  std::uintmax_t bytes_ = 0;
  std::vector<Done> done_;
};

template <typename Record>
class SessionBatch {
 public:
  // Adds the replacement `prepared` of `file`, `record` its record; a full batch is put in place.
  Status add(PreparedRewrite prepared, std::filesystem::path file, Record record) {
    pending_.push_back(std::move(record));
    const bool full = swaps_.add(
        std::move(*prepared.stream), std::move(file), prepared.rewrite.after_size, prepared.read_as,
        std::move(prepared.rewrite.old_first_line), std::move(prepared.new_first_line));
    return full ? flush() : Status{};
  }

  // Puts the pending files in place, all or none.
  Status flush() {
    auto flushed = swaps_.flush();
    if (flushed)
      for (auto& record : pending_)
        done_.push_back(std::move(record));
    pending_.clear();
    return flushed;
  }

  // Takes back every file done; see SwapBatch::undo.
  Status undo() {
    auto undone = swaps_.undo();
    if (done_.size() > swaps_.done()) done_.resize(swaps_.done());
    return undone;
  }

  // The records of the files put in place, in the order added.
  std::vector<Record>& done() { return done_; }

 private:
  SwapBatch swaps_;
  std::vector<Record> pending_;
  std::vector<Record> done_;
};

}  // namespace corvane
