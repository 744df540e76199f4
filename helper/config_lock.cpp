#include "config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "codex_home.h"
#include "leftovers.h"
#include "stamp.h"

namespace corvane {
namespace {

constexpr mode_t kLockFileMode = 0666;
constexpr const char* kCannotCreate = "无法创建配置锁";
constexpr const char* kCannotClear = "无法清理过期的配置锁";
constexpr const char* kBusy = "另一个 Corvane 配置操作仍在进行，未修改任何配置，请稍后重试";

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// 0 or the errno of flock, retried when interrupted.
int try_lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

enum class Step { kLocked, kBusy, kRetry };

// Removes what is at `lock` if it is neither a regular file nor a folder, holding the flock of the
// home folder, so that no other helper's removal lands on a lock file created in the meantime.
// kBusy: another helper is removing it.
Result<Step> clear_path(const std::filesystem::path& home, const std::filesystem::path& lock) {
  const UniqueFd folder(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(Failure::last_system_error().wrapped(kCannotClear));
  if (const int error = try_lock(folder.get(), LOCK_EX | LOCK_NB); error != 0) {
    if (error == EWOULDBLOCK) return Step::kBusy;
    return fail(Failure::system(error).wrapped(kCannotClear));
  }
  struct stat status {};
  if (::lstat(lock.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return Step::kRetry;
  if (S_ISDIR(status.st_mode)) return fail(Failure::system(EISDIR).wrapped(kCannotClear));
  if (::unlink(lock.c_str()) != 0 && errno != ENOENT)
    return fail(Failure::last_system_error().wrapped(kCannotClear));
  return Step::kRetry;
}

// One attempt: the locked file in `held` (kLocked), a live holder (kBusy), or a path that changed
// under the attempt (kRetry).
Result<Step> try_acquire(const std::filesystem::path& home, const std::filesystem::path& lock,
                         UniqueFd& held) {
  struct stat at_path {};
  if (::lstat(lock.c_str(), &at_path) == 0 && !S_ISREG(at_path.st_mode))
    return clear_path(home, lock);
  // Non-blocking: a pipe put at the path after the check must not stop the open.
  UniqueFd fd(
      ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode));
  if (!fd) {
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return Step::kRetry;
    return fail(Failure::last_system_error().wrapped(kCannotCreate));
  }
  if (lock_testing::after_opening) lock_testing::after_opening();
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0)
    return fail(Failure::last_system_error().wrapped(kCannotCreate));
  if (!S_ISREG(opened.st_mode)) return Step::kRetry;
  if (const int error = try_lock(fd.get(), LOCK_EX | LOCK_NB); error != 0) {
    if (error == EWOULDBLOCK) return Step::kBusy;
    return fail(Failure::system(error).wrapped(kCannotCreate));
  }
  // The holder before may have removed the file between the open and the lock.
  if (::lstat(lock.c_str(), &at_path) != 0 || !same_file(at_path, opened)) return Step::kRetry;
  held = std::move(fd);
  return Step::kLocked;
}

void write_content(int fd) {
  const std::string content = "{\"pid\":" + std::to_string(::getpid()) +
                              ",\"acquired_ms\":" + std::to_string(millisecond_stamp()) + "}";
  // Failures are ignored: the flock is the lock, the content only tells who holds it.
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
  }
}

}  // namespace

Result<ConfigLock> ConfigLock::acquire(const std::filesystem::path& codex_home) {
  std::error_code created;
  std::filesystem::create_directories(codex_home, created);
  if (created) return fail(Failure::system(created));

  const std::filesystem::path lock = codex_home / names::kLock;
  const auto started = std::chrono::steady_clock::now();
  int retries_in_a_row = 0;
  for (;;) {
    UniqueFd held;
    CORVANE_TRY_LET(step, try_acquire(codex_home, lock, held));
    if (*step == Step::kLocked) {
      write_content(held.get());
      remove_leftovers(codex_home);
      return ConfigLock(lock, std::move(held));
    }
    // A changed path is tried again at once, but only once in a row, so a path that keeps
    // changing cannot make this spin.
    if (*step == Step::kRetry && retries_in_a_row++ == 0) continue;
    retries_in_a_row = 0;
    // The steady clock cannot run backwards, so the wait is never undercounted.
    if (std::chrono::steady_clock::now() - started >= lock_timing::kWaitLimit) return fail(kBusy);
    std::this_thread::sleep_for(lock_timing::kPollInterval);
  }
}

ConfigLock::ConfigLock(std::filesystem::path path, UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

ConfigLock::ConfigLock(ConfigLock&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

ConfigLock& ConfigLock::operator=(ConfigLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

ConfigLock::~ConfigLock() {
  release();
}

// Removal comes before the unlock: a waiter that locks the file afterwards finds it gone.
void ConfigLock::release() noexcept {
  if (fd_) {
    struct stat held {};
    struct stat at_path {};
    if (::fstat(fd_.get(), &held) == 0 && ::lstat(path_.c_str(), &at_path) == 0 &&
        same_file(held, at_path))
      ::unlink(path_.c_str());
    fd_.reset();
  }
  path_.clear();
}

}  // namespace corvane
