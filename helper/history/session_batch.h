// Session files replaced in batches, for migrate and restore alike: each file's temporary is
// written first, then a batch is synced together and renamed in the order added (AtomicBatch),
// each batch bounded by session_batch_limits(). Every file carries a record of the caller's, which
// done() holds once the file is in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "history/batch_limits.h"
#include "history/inspect.h"

namespace corvane {

template <typename Record>
class SessionBatch {
 public:
  SessionBatch() : limits_(session_batch_limits()) {}

  // Adds the replacement of `file`, `bytes` long; a full batch is put in place.
  Status add(AtomicStream stream, std::filesystem::path file, std::uintmax_t bytes, Record record) {
    bytes_ += bytes;
    pending_.push_back({std::move(file), std::move(record)});
    batch_.add(std::move(stream));
    if (pending_.size() >= limits_.files || bytes_ >= limits_.bytes) return flush();
    return {};
  }

  // Puts the pending files in place. The files renamed are done, also when the batch failed: a
  // failed sync or rename names its file; a folder whose sync failed after every rename is named
  // by the failure itself.
  Status flush() {
    const auto committed = batch_.commit();
    const std::size_t renamed = batch_.renamed();
    for (std::size_t i = 0; i < renamed; ++i)
      done_.push_back(std::move(pending_[i].record));
    Status status;
    if (!committed)
      status = fail(renamed < pending_.size()
                        ? session_file_failure(committed.error(), pending_[renamed].file)
                        : committed.error());
    pending_.clear();
    bytes_ = 0;
    return status;
  }

  // The records of the files put in place, in the order added.
  std::vector<Record>& done() { return done_; }

 private:
  // A file whose temporary is in the batch, at the same index as its stream.
  struct Pending {
    std::filesystem::path file;
    Record record;
  };

  BatchLimits limits_;
  AtomicBatch batch_;
  std::vector<Pending> pending_;
  std::uintmax_t bytes_ = 0;
  std::vector<Record> done_;
};

}  // namespace corvane
