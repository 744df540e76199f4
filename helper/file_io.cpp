/*
 * Wraps the POSIX calls for reading, writing, syncing and link following, mostly turning errno
 * into Failure values. Reads and writes carry on after interruptions and partial transfers.
 * Syncing a folder goes through the same full_sync that serves files, after telling an observer
 * that tests can set.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "unique_fd.h"

namespace corvane {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Failure::last_system_error());
  std::string bytes;
  char buffer[65536];
  while (true) {
    // Reads until end of file instead of relying on a size taken beforehand, so a file that grows
    // meanwhile is still read to its end.
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return fail(Failure::last_system_error());
    }
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(Failure::last_system_error());
    }
    // write may take fewer bytes than offered: after 4 of 10, the next round offers the other 6. A
    // later failure leaves the earlier bytes in the file.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Plain fsync on macOS only reaches the drive's cache.
int full_sync(int fd) {
#ifdef __APPLE__
  // Where the file system refuses F_FULLFSYNC, plain fsync decides the result and errno.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

bool something_exists_at(const std::filesystem::path& path) {
  struct stat status {};
  // lstat does not follow a link, so a dangling one counts as something.
  return ::lstat(path.c_str(), &status) == 0;
}

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMostLinksInARow = 40;

// The text of the link at `path`; the buffer grows until the whole text fits.
Result<std::string> read_link(const std::filesystem::path& path, std::size_t size_hint) {
  // readlink cuts long text without saying so, hence only a result shorter than the buffer is
  // known to be whole. A hint of 10 gives 11 bytes: length 10 is accepted, length 11 doubles the
  // buffer to 22.
  std::string text(size_hint + 1, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return fail(Failure::last_system_error());
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

Result<std::filesystem::path> follow_links(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // A chain of 40 links still resolves, as the last round looks at its target; a 41st link, or a
  // loop, ends in ELOOP.
  for (int links = 0; links <= kMostLinksInARow; ++links) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      // A missing target is a valid answer: the path where a dangling link points, or the given
      // path itself.
      if (errno == ENOENT) return current;
      return fail(Failure::last_system_error());
    }
    if (!S_ISLNK(status.st_mode)) return current;
    CORVANE_TRY_LET(target, read_link(current, status.st_size > 0 ? status.st_size : 255));
    // A relative target counts from the link's own folder: /a/b pointing to c gives /a/c.
    current = current.parent_path() / *target;  // an absolute target replaces the whole path
  }
  return fail_system(ELOOP);
}

namespace {

std::function<void(const std::filesystem::path&)>& folder_sync_observer() {
  static std::function<void(const std::filesystem::path&)> observer;
  return observer;
}

}  // namespace

void set_folder_sync_observer_for_tests(
    std::function<void(const std::filesystem::path&)> observer) {
  folder_sync_observer() = std::move(observer);
}

Status sync_folder(const std::filesystem::path& folder) {
  if (const auto& observer = folder_sync_observer()) observer(folder);
  // An empty path, as parent_path() gives for a bare file name, means the current folder.
  const UniqueFd fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    // A folder without read permission cannot be opened for syncing, which is taken as success.
    if (errno == EACCES) return {};
    return fail(Failure::last_system_error());
  }
  // These errors say that the file system cannot sync a folder, not that data was lost; others,
  // such as EIO, are reported.
  if (full_sync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
    return fail(Failure::last_system_error());
  return {};
}

}  // namespace corvane
