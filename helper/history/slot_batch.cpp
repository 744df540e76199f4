/*
 * Overwrites fixed-length slots inside existing session files and can put the old bytes back. A
 * write is recorded in the spill first; then swap_bytes opens the file, compares the bytes at the
 * place, overwrites them and leaves a descriptor in unsynced_. flush() and undo() drain that map
 * through sync_all. undo() runs the same swap with its two sides exchanged, so a slot that has
 * changed again stops it.
 */
#include "history/slot_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "atomic_file.h"
#include "codex_home.h"
#include "history/inspect.h"
#include "message.h"

namespace corvane {
namespace {

Failure changed_since_read(const std::filesystem::path& file) {
  return Failure(message("会话文件在处理期间被改动、归档或删除：{}", {display_path(file)}));
}

Failure write_failure(const std::filesystem::path& file, const Failure& cause) {
  return session_file_failure(
      Failure(message("写入失败：{}: {}", {display_path(file), cause.message()})), file);
}

// Reads exactly `size` bytes at `offset`; fewer when the file ends before.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t count =
        ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(offset + got));
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(Failure::last_system_error());
    }
    // End of file: the result is cut to the bytes read, so the comparison in swap_bytes fails on
    // the shorter string.
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  bytes.resize(got);
  return bytes;
}

// A small write within one sector: one call, whole.
Status write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  for (;;) {
    const ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(Failure::last_system_error());
    if (static_cast<std::size_t>(count) != bytes.size()) return fail(Failure::system(EIO));
    return {};
  }
}

// The session file opened for the write: never through a link, never a device or a pipe.
Result<UniqueFd> open_for_slot(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP, which swap_bytes reports
  // as a changed file. O_NONBLOCK keeps the open from waiting on a special file before fstat can
  // refuse it.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fail(Failure::last_system_error());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail(Failure::last_system_error());
  if (!S_ISREG(status.st_mode)) return fail(Failure::system(EINVAL));
  return fd;
}

// Writes `to` at the change's place where `from` stands now; the file's descriptor is kept for the
// batch's sync.
Status swap_bytes(const SlotChange& change, std::string_view from, std::string_view to,
                  std::map<dev_t, UniqueFd>& unsynced) {
  auto fd = open_for_slot(change.file);
  if (!fd) {
    if (fd.error().system_error() == ENOENT || fd.error().system_error() == ELOOP)
      return fail(changed_since_read(change.file));
    return fail(session_file_failure(std::move(fd.error()), change.file));
  }
  CORVANE_TRY_LET(current, read_at(fd->get(), change.offset, from.size()));
  if (*current != from) return fail(changed_since_read(change.file));
  if (auto written = write_at(fd->get(), change.offset, to); !written)
    return fail(write_failure(change.file, written.error()));
  struct stat status {};
  // syncfs covers a whole file system, so one descriptor per device is enough; for a second file
  // on the same device the descriptor closes on return.
  if (::fstat(fd->get(), &status) == 0 && !unsynced.contains(status.st_dev))
    unsynced.emplace(status.st_dev, std::move(*fd));
  return {};
}

Status sync_all(std::map<dev_t, UniqueFd>& unsynced) {
  // Emptying the map first closes the descriptors on return, after a failure too, and later writes
  // start a new set.
  std::map<dev_t, UniqueFd> files = std::exchange(unsynced, {});
  for (const auto& [device, fd] : files)
    if (::syncfs(fd.get()) != 0) return fail(Failure::last_system_error());
  return {};
}

}  // namespace

Status SlotBatch::write(SlotChange change) {
  // An overwrite in place cannot shift the bytes that follow, so both sides must have the same
  // length.
  if (change.before.size() != change.after.size()) return fail(Failure::system(EINVAL));
  // Asked before the record and the write, so a refusal leaves the spill and the file as they
  // were.
  if (auto allowed = batch_step_allowed(BatchStep::kRename, change.file); !allowed)
    return fail(write_failure(change.file, allowed.error()));
  // On record before the write: a record whose write did not happen is cancelled below.
  const std::string offset = std::to_string(change.offset);
  // The order is file, decimal offset, before, after; undo() reads the fields back by these
  // indexes, so both must change together.
  const std::string_view fields[] = {change.file.native(), offset, change.before, change.after};
  auto record = spill_.append(fields);
  if (!record) return fail(write_failure(change.file, record.error()));
  if (auto written = swap_bytes(change, change.before, change.after, unsynced_); !written) {
    spill_.cancel(*record);
    return written;
  }
  last_file_ = std::move(change.file);
  return {};
}

Status SlotBatch::flush() {
  // A sync fails for a file system, not for one file; the failure names the file written last.
  if (auto synced = sync_all(unsynced_); !synced)
    return fail(write_failure(last_file_, synced.error()));
  return {};
}

Status SlotBatch::undo() {
  // Newest first matters when one slot was written twice: after A to B and B to C, undo must find
  // C and write B, then find B and write A.
  Status undone = spill_.take_back([&](const std::vector<std::string>& fields) -> Status {
    const SlotChange change{fields.at(0), std::stoull(fields.at(1)), fields.at(2), fields.at(3)};
    return swap_bytes(change, change.after, change.before, unsynced_);
  });
  // The sync runs even when taking back stopped early, so the slots already restored are synced;
  // the earlier failure is the one returned.
  if (auto synced = sync_all(unsynced_); !synced && undone) return synced;
  return undone;
}

}  // namespace corvane
