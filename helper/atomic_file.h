// Replacing a file so that readers see it entirely old or entirely new, and undoing an edit. One
// writer serves both whole-buffer writes and streamed ones.
//
// Every replacement: follows a symbolic link at the target to the file it names (the link
// stays); writes a fresh temporary beside that file; syncs it fully; renames it over the file;
// syncs the folder. The new file is never wider than the file it replaces. A failure names the
// file: "写入失败：{path}: {system error}"; until the rename the file keeps its old content.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "failure.h"
#include "unique_fd.h"

namespace corvane {

// Files that hold a key (or may: backups of them) are written readable by their owner only.
inline constexpr mode_t kOwnerOnlyMode = 0600;

// Where a temporary lies: beside its file, named after it (`<stem>.tmp-<pid>-<stamp>`), or beside
// it under a short name of its own (`.corvane-<n>.tmp-<pid>-<stamp>`) that fits in the folder
// whatever the length of the file's name.
enum class TemporaryName { kNamedAfterFile, kShort };

class AtomicStream {
 public:
  // Starts replacing `target`. Missing parent folders of `target` are created (0777 minus the
  // umask); a link's dangling target is created as a file, but no folder is made for it. The new
  // file gets `mode` (whatever the umask) or else 0666 minus the umask, narrowed to the mode of
  // the file it replaces and to `ceiling`; the temporary is owner-only until then.
  static Result<AtomicStream> create(const std::filesystem::path& target,
                                     std::optional<mode_t> mode = std::nullopt,
                                     mode_t ceiling = 0777,
                                     TemporaryName naming = TemporaryName::kNamedAfterFile);

  AtomicStream(AtomicStream&& other) noexcept;
  AtomicStream& operator=(AtomicStream&&) = delete;
  AtomicStream(const AtomicStream&) = delete;
  AtomicStream& operator=(const AtomicStream&) = delete;
  // Removes the temporary unless it was committed.
  ~AtomicStream();

  Status write(std::string_view bytes);
  // Drops everything written so far.
  Status restart();
  // Full sync, close, rename over the file, sync the folder; afterwards the object holds nothing.
  // A failure syncing the folder comes after the rename: the file is then new.
  Status commit();

  // The file replaced: the target with its links followed.
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  // The temporary's descriptor, open until the stream is renamed or swapped.
  int descriptor() const { return fd_.get(); }

  // Close and rename, without any sync: the caller syncs for all of its streams.
  Status rename_unsynced();

  // Closes the temporary and swaps it with the file in one step, without any sync: the file's
  // name then holds the new bytes and the temporary's name the old file, which goes with the
  // stream (or comes back with swap_back()). A file no longer at its name is never put back: the
  // swap then fails with ENOENT and changes nothing. False, and nothing changed, when the file
  // system cannot swap. A failure is the bare system error.
  Result<bool> swap_unsynced();
  // Undoes swap_unsynced(): the old file is back at its name, the new bytes under the temporary's.
  Status swap_back();

 private:
  friend class AtomicBatch;

  AtomicStream(std::filesystem::path file, std::filesystem::path temporary, UniqueFd fd);
  Failure failed(const Failure& cause) const;

  std::filesystem::path file_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
};

// Replacements made durable together, for many files at once: the bytes of every stream are
// written first; commit() syncs their file systems once, renames the temporaries in the order
// added and syncs each folder once. Each file is still entirely old or entirely new.
class AtomicBatch {
 public:
  void add(AtomicStream stream);
  std::size_t size() const { return streams_.size(); }
  // On a failure the streams not renamed yet are thrown away, their files untouched; renamed()
  // tells how many were renamed: fewer than were added when a sync or rename failed (the stream
  // at that index names the file), all of them when a folder's sync failed after the renames
  // (the failure names the folder). The batch is empty afterwards either way.
  Status commit();
  std::size_t renamed() const { return renamed_; }

 private:
  std::vector<AtomicStream> streams_;
  std::size_t renamed_ = 0;
};

// A step of AtomicBatch::commit.
enum class BatchStep { kRename, kFolderSync };
// Test seam for failures a healthy disk never gives on cue (a folder sync failing after every
// rename of a batch): while set, AtomicBatch::commit calls it before each rename (with the file)
// and each folder sync (with the folder), and a failure it gives fails that step as the system's
// would. The program never sets it; an empty function takes it away.
using BatchStepHook = std::function<Status(BatchStep, const std::filesystem::path&)>;
void set_batch_step_hook_for_tests(BatchStepHook hook);
// The seam's answer for a step (success while no test has set it), for other batches of renames.
Status batch_step_allowed(BatchStep step, const std::filesystem::path& path);

// Replaces `path` with `bytes` (AtomicStream with its default mode).
Status atomic_write(const std::filesystem::path& path, std::string_view bytes);

// As above, but the file gets `mode` whatever the umask, still never wider than the file it
// replaces (owner-only files holding keys: 0600).
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Streams `from` into a fresh file at `to` with the mode of `from`. A failure to read `from` is
// the bare system error.
Status copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

// Undo step of an edit: with a backup, writes the backup's bytes over `target` (no wider than the
// backup, nor than the target was); without one, deletes the file `target` names (a link at
// `target` stays), and a missing file counts as success. A failure to read the backup is the bare
// system error.
Status restore_or_remove(const std::filesystem::path& target,
                         const std::optional<std::filesystem::path>& backup);

}  // namespace corvane
