// Records of changes a run may have to take back, kept in an unlinked temporary file instead of
// memory: a run over any number of conversations holds only an offset per change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "unique_fd.h"

namespace corvane {

class UndoSpill {
 public:
  // The temporary is made in `directory` at the first append and unlinked at once.
  explicit UndoSpill(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // Appends a record of fields; gives its index.
  Result<std::size_t> append(std::span<const std::string_view> fields);
  // The record is no longer to be taken back (its change was never made, or already undone).
  void cancel(std::size_t index) { cancelled_.at(index) = true; }
  // Records not cancelled.
  std::size_t active() const { return offsets_.size() - cancelled_count(); }
  // Calls `undo` with the fields of each active record, newest first; a record undone is dropped.
  // Stops at the first failure, which it gives; the records left stay active.
  Status take_back(const std::function<Status(const std::vector<std::string>&)>& undo);

 private:
  std::size_t cancelled_count() const;
  Status flush();
  Result<std::vector<std::string>> read(std::size_t index);

  std::filesystem::path directory_;
  UniqueFd fd_;
  std::string pending_;
  std::uint64_t written_ = 0;  // bytes of the file, pending ones included
  std::vector<std::uint64_t> offsets_;
  std::vector<bool> cancelled_;
};

}  // namespace corvane
