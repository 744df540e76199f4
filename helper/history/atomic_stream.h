// A file written piece by piece and put in place all at once: bytes go to a fresh temporary
// beside the target; commit() syncs it fully and renames it over the target. Used where the
// content is streamed (session files of any size, the manifest) rather than held in memory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "failure.h"
#include "unique_fd.h"

namespace corvane {

class AtomicStream {
 public:
  // Creates the temporary (`temporary_path` of the target) and the target's missing parent
  // directories. The file gets mode 0666 minus the umask, or exactly `mode` when one is given (the
  // temporary is owner-only until then). Failures are the bare system error.
  static Result<AtomicStream> create(const std::filesystem::path& target,
                                     std::optional<mode_t> mode = std::nullopt);

  AtomicStream(AtomicStream&& other) noexcept;
  AtomicStream& operator=(AtomicStream&&) = delete;
  AtomicStream(const AtomicStream&) = delete;
  AtomicStream& operator=(const AtomicStream&) = delete;
  // Removes the temporary unless it was committed.
  ~AtomicStream();

  Status write(std::string_view bytes);
  // Drops everything written so far.
  Status restart();
  // Full sync, close, rename over the target; afterwards the object holds nothing.
  Status commit();

 private:
  AtomicStream(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd);
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
};

// Streams `from` into a fresh file at `to` (through AtomicStream) with the mode of `from`.
// Failures are the system error.
Status copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvane
