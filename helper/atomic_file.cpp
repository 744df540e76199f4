/*
 * Replaces files so that a reader sees either the old bytes or the new ones, never a half-written
 * mix. A stream writes to a temporary file, which a rename then puts in place of the target; its
 * destructor unlinks whatever the temporary name still refers to, so an early error return cleans
 * up by itself. A single commit syncs the bytes, renames and then syncs the folder. A batch does
 * the same for many files with fewer syncs, and the swap functions exchange the two names so the
 * old file can be put back. The free functions at the end build on the stream.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "codex_home.h"
#include "file_io.h"
#include "message.h"

namespace corvane {
namespace {

// Files are created 0666 and folders 0777, both minus the umask.
constexpr mode_t kCreatedFileMode = 0666;
// Creation mode when an exact mode follows: nobody else can open the file before fchmod.
constexpr mode_t kPrivateCreationMode = 0600;
constexpr std::size_t kCopyChunk = 1024 * 1024;

Failure write_failure(const std::filesystem::path& file, const Failure& cause) {
  return Failure(message("写入失败：{}: {}", {display_path(file), cause.message()}));
}

// The permission bits of the file at `path` (links followed); none when nothing is there.
Result<std::optional<mode_t>> mode_of_existing(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return status.st_mode & 0777;
  if (errno == ENOENT) return std::nullopt;
  return fail(Failure::last_system_error());
}

BatchStepHook& batch_step_hook() {
  static BatchStepHook hook;
  return hook;
}

}  // namespace

// The seam's answer for a step; success when no test has set it.
Status batch_step_allowed(BatchStep step, const std::filesystem::path& path) {
  const BatchStepHook& hook = batch_step_hook();
  return hook ? hook(step, path) : Status{};
}

// An empty hook lets every step pass again. The slot is a plain static without a lock, so set it
// while no batch is committing.
void set_batch_step_hook_for_tests(BatchStepHook hook) {
  batch_step_hook() = std::move(hook);
}

Result<AtomicStream> AtomicStream::create(const std::filesystem::path& target,
                                          std::optional<mode_t> mode, mode_t ceiling,
                                          TemporaryName naming) {
  if (target.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return fail(write_failure(target, Failure::system(error)));
  }
  auto file = follow_links(target);
  if (!file) return fail(write_failure(target, file.error()));
  auto old_mode = mode_of_existing(*file);
  if (!old_mode) return fail(write_failure(*file, old_mode.error()));

  std::filesystem::path temporary = naming == TemporaryName::kShort
                                        ? short_temporary_path(file->parent_path())
                                        : temporary_path(*file);
  // O_EXCL makes an existing file of that name an error instead of writing into it.
  UniqueFd fd(::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                     mode ? kPrivateCreationMode : kCreatedFileMode));
  if (!fd) return fail(write_failure(*file, Failure::last_system_error()));
  // From here on the stream owns the temporary, so each failing return below also removes it.
  AtomicStream stream(*file, std::move(temporary), std::move(fd));

  struct stat created {};
  if (::fstat(stream.fd_.get(), &created) != 0)
    return fail(stream.failed(Failure::last_system_error()));
  const mode_t created_mode = created.st_mode & 0777;  // less the umask, as the system applied it
  // Each mask can only take bits away, so a replacement never opens a file wider than it was. With
  // no mode given, umask 022 and an old file of 0600, 0644 & 0777 & 0600 gives 0600.
  const mode_t wanted = mode.value_or(created_mode) & ceiling & old_mode->value_or(0777);
  if (wanted != created_mode && ::fchmod(stream.fd_.get(), wanted) != 0)
    return fail(stream.failed(Failure::last_system_error()));
  return stream;
}

AtomicStream::AtomicStream(std::filesystem::path file, std::filesystem::path temporary, UniqueFd fd)
    : file_(std::move(file)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

// The exchange leaves the source's temporary name empty; otherwise its destructor could unlink the
// file this stream still writes.
AtomicStream::AtomicStream(AtomicStream&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

AtomicStream::~AtomicStream() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Failure AtomicStream::failed(const Failure& cause) const {
  return write_failure(file_, cause);
}

Status AtomicStream::write(std::string_view bytes) {
  if (auto written = write_all(fd_.get(), bytes); !written) return fail(failed(written.error()));
  return {};
}

// Both calls are needed: truncating alone keeps the old offset, and the next write would leave a
// gap of zero bytes before it.
Status AtomicStream::restart() {
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0)
    return fail(failed(Failure::last_system_error()));
  return {};
}

Status AtomicStream::commit() {
  // The sync must precede the rename, or a crash could leave the target's name on incomplete
  // bytes.
  if (full_sync(fd_.get()) != 0) return fail(failed(Failure::last_system_error()));
  if (const int error = fd_.close(); error != 0) return fail(failed(Failure::system(error)));
  if (::rename(temporary_.c_str(), file_.c_str()) != 0)
    return fail(failed(Failure::last_system_error()));
  // The name is given up after the rename, so the destructor has nothing to unlink. A folder sync
  // that fails below is reported although the new file is already in place.
  temporary_.clear();
  if (auto synced = sync_folder(file_.parent_path()); !synced) return fail(failed(synced.error()));
  return {};
}

Status AtomicStream::rename_unsynced() {
  if (const int error = fd_.close(); error != 0) return fail(failed(Failure::system(error)));
  if (::rename(temporary_.c_str(), file_.c_str()) != 0)
    return fail(failed(Failure::last_system_error()));
  temporary_.clear();
  return {};
}

// Returns false when the platform or file system cannot exchange names; nothing has moved then.
// After true, the temporary name holds the old file: swap_back can restore it, otherwise the
// destructor deletes it. The exchange needs both names to exist, so a missing target is a failure.
Result<bool> AtomicStream::swap_unsynced() {
  if (fd_) {
    if (const int error = fd_.close(); error != 0) return fail(failed(Failure::system(error)));
  }
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
  return fail(Failure::last_system_error());
#else
  return false;
#endif
}

Status AtomicStream::swap_back() {
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) == 0)
    return {};
  return fail(failed(Failure::last_system_error()));
#else
  return fail(failed(Failure::system(ENOTSUP)));
#endif
}

void AtomicBatch::add(AtomicStream stream) {
  streams_.push_back(std::move(stream));
}

Status AtomicBatch::commit() {
  renamed_ = 0;
  // Taking the streams out empties the batch whatever the outcome, and on return their destructors
  // remove the temporaries not yet renamed.
  std::vector<AtomicStream> streams = std::exchange(streams_, {});
  // One sync per file system holds every temporary's bytes before any of them is renamed.
  std::set<dev_t> devices;
  for (const auto& stream : streams) {
    struct stat status {};
    if (::fstat(stream.fd_.get(), &status) != 0)
      return fail(stream.failed(Failure::last_system_error()));
    // The insertion succeeds only for a device not seen before, so ten files on one file system
    // cost one syncfs.
    if (devices.insert(status.st_dev).second && ::syncfs(stream.fd_.get()) != 0)
      return fail(stream.failed(Failure::last_system_error()));
  }
  std::set<std::filesystem::path> folders;
  for (auto& stream : streams) {
    if (auto allowed = batch_step_allowed(BatchStep::kRename, stream.file_); !allowed)
      return fail(stream.failed(allowed.error()));
    CORVANE_TRY(stream.rename_unsynced());
    // Files renamed before a failure stay replaced, and this count tells how many: if the third of
    // three fails, it is 2.
    ++renamed_;
    folders.insert(stream.file_.parent_path());
  }
  for (const auto& folder : folders) {
    auto synced = batch_step_allowed(BatchStep::kFolderSync, folder);
    if (synced) synced = sync_folder(folder);
    if (!synced) return fail(write_failure(folder, synced.error()));
  }
  return {};
}

Status atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  CORVANE_TRY_LET(out, AtomicStream::create(path));
  CORVANE_TRY(out->write(bytes));
  return out->commit();
}

// The mode is exact against the umask but still limited by an existing file: 0644 over a 0600 file
// stays 0600.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  CORVANE_TRY_LET(out, AtomicStream::create(path, mode));
  CORVANE_TRY(out->write(bytes));
  return out->commit();
}

Status copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return fail(Failure::last_system_error());
  struct stat status {};
  // Taken from the open descriptor, so the mode belongs to the very file being read.
  if (::fstat(source.get(), &status) != 0) return fail(Failure::last_system_error());
  CORVANE_TRY_LET(out, AtomicStream::create(to, status.st_mode & 0777));
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(Failure::last_system_error());
    }
    if (count == 0) break;
    if (auto written = out->write({buffer.data(), static_cast<std::size_t>(count)}); !written)
      return written;
  }
  return out->commit();
}

Status restore_or_remove(const std::filesystem::path& target,
                         const std::optional<std::filesystem::path>& backup) {
  if (backup) {
    CORVANE_TRY_LET(bytes, read_file_bytes(*backup));
    struct stat status {};
    if (::stat(backup->c_str(), &status) != 0) return fail(Failure::last_system_error());
    // The backup's mode is passed as a ceiling, not as the mode: a 0600 backup restored over a
    // 0644 file gives 0600, while a 0644 backup leaves a 0600 file at 0600.
    CORVANE_TRY_LET(out, AtomicStream::create(target, std::nullopt, status.st_mode & 0777));
    CORVANE_TRY(out->write(*bytes));
    return out->commit();
  }
  CORVANE_TRY_LET(file, follow_links(target));
  if (::unlink(file->c_str()) != 0) {
    // No backup means the target should not exist, so one already gone counts as success.
    if (errno == ENOENT) return {};
    return fail(Failure::last_system_error());
  }
  CORVANE_TRY(sync_folder(file->parent_path()));
  return {};
}

}  // namespace corvane
