#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "codex_home.h"
#include "file_io.h"
#include "unique_fd.h"

namespace corvane {
namespace {

constexpr mode_t kCreatedFileMode = 0666;
// Creation mode when an exact mode follows: nobody else can open the file before fchmod.
constexpr mode_t kPrivateCreationMode = 0600;

// Unlinks the temporary file when it goes away, unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  // From now on the file is left alone: renamed into place, or never ours.
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    std::optional<mode_t> exact_mode) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(Failure::system(error));
  }
  TemporaryFile temporary(temporary_path(path));
  UniqueFd fd(::open(temporary.path().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                     exact_mode ? kPrivateCreationMode : kCreatedFileMode));
  if (!fd) {
    const Failure failure = Failure::last_system_error();
    temporary.keep();  // a file already there belongs to someone else
    return fail(failure);
  }
  if (exact_mode && ::fchmod(fd.get(), *exact_mode) != 0) return fail(Failure::last_system_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (full_sync(fd.get()) != 0) return fail(Failure::last_system_error());
  if (const int error = fd.close(); error != 0) return fail_system(error);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0)
    return fail(Failure::last_system_error());
  temporary.keep();
  return {};
}

}  // namespace

Status atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, bytes, std::nullopt);
}

Status atomic_write(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  return replace_file(path, bytes, mode);
}

Status restore_or_remove(const std::filesystem::path& target,
                         const std::optional<std::filesystem::path>& backup) {
  if (backup) {
    auto bytes = read_file_bytes(*backup);
    if (!bytes) return fail(std::move(bytes).error());
    return atomic_write(target, *bytes);
  }
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return fail(Failure::last_system_error());
  return {};
}

}  // namespace corvane
