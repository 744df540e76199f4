/*
 * Writes a file under a temporary name and renames it over the target only at commit, so the
 * target keeps its old content until the new one is complete and synced. The stream owns both the
 * descriptor and the temporary file, and destroying it before a successful commit removes that
 * file. After create(), writes and restarts may follow in any number; commit comes last because it
 * closes the descriptor. Copying a file runs through the same steps.
 */
#include "history/atomic_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "codex_home.h"
#include "file_io.h"

namespace corvane {
namespace {

constexpr mode_t kCreatedFileMode = 0666;
// Creation mode when an exact mode follows: nobody else can open the file before fchmod.
constexpr mode_t kPrivateCreationMode = 0600;
constexpr std::size_t kCopyChunk = 1024 * 1024;

}  // namespace

Result<AtomicStream> AtomicStream::create(const std::filesystem::path& target,
                                          std::optional<mode_t> mode) {
  if (target.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return fail(Failure::system(error));
  }
  std::filesystem::path temporary = temporary_path(target);
  // O_EXCL refuses a name that already exists, even a link, so an existing file is never written
  // into.
  UniqueFd fd(::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                     mode ? kPrivateCreationMode : kCreatedFileMode));
  if (!fd) return fail(Failure::last_system_error());
  // From here the stream owns the temporary file, so a failing fchmod below also removes it.
  AtomicStream stream(target, std::move(temporary), std::move(fd));
  // The umask cuts the mode given to open but not the one given to fchmod, so the requested mode
  // is set exactly.
  if (mode && ::fchmod(stream.fd_.get(), *mode) != 0) return fail(Failure::last_system_error());
  return stream;
}

AtomicStream::AtomicStream(std::filesystem::path target, std::filesystem::path temporary,
                           UniqueFd fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

AtomicStream::AtomicStream(AtomicStream&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

AtomicStream::~AtomicStream() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Status AtomicStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(Failure::last_system_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status AtomicStream::restart() {
  // Truncating does not move the write position; without the seek the next write would land at the
  // old offset behind a gap of zero bytes.
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0)
    return fail(Failure::last_system_error());
  return {};
}

Status AtomicStream::commit() {
  // Syncing before the rename keeps a crash from leaving the target's name on content that never
  // reached the disk.
  if (full_sync(fd_.get()) != 0) return fail(Failure::last_system_error());
  if (const int error = fd_.close(); error != 0) return fail_system(error);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(Failure::last_system_error());
  // The temporary name no longer exists; clearing it tells the destructor there is nothing to
  // remove.
  temporary_.clear();
  return {};
}

Status copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The source is opened first, so a missing one fails before any folder or temporary file is
  // created.
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return fail(Failure::last_system_error());
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) return fail(Failure::last_system_error());
  // Only the permission bits are copied: a mode of 04755 gives 0755, without set-user-ID.
  auto out = AtomicStream::create(to, status.st_mode & 0777);
  if (!out) return fail(std::move(out.error()));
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

}  // namespace corvane
