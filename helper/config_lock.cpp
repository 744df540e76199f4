#include "config_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "codex_home.h"
#include "stamp.h"
#include "unique_fd.h"

namespace corvane {
namespace {

constexpr mode_t kLockFileMode = 0666;
constexpr const char* kCannotCreate = "无法创建配置锁";
constexpr const char* kCannotClear = "无法清理过期的配置锁";
constexpr const char* kBusy = "另一个 Corvane 配置操作仍在进行，未修改任何配置，请稍后重试";

const timespec& modification_time(const struct stat& status) {
#ifdef __APPLE__
  return status.st_mtimespec;
#else
  return status.st_mtim;
#endif
}

std::int64_t milliseconds_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

// Stale when modified kStaleAfter or longer ago; a time in the future is not stale.
bool is_stale(const struct stat& status) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return now - milliseconds_of(modification_time(status)) >= lock_timing::kStaleAfter.count();
}

// Same device, inode and modification time: a recreated lock differs at least in its time.
bool same_file(const struct stat& a, const struct stat& b) {
  const timespec& a_time = modification_time(a);
  const timespec& b_time = modification_time(b);
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a_time.tv_sec == b_time.tv_sec &&
         a_time.tv_nsec == b_time.tv_nsec;
}

// Fails with EEXIST instead of replacing a file at `to`.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef __APPLE__
  return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL);
#else
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#endif
}

// Unique per process and call, beside the lock so the rename stays in one file system.
std::filesystem::path aside_path(const std::filesystem::path& lock) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path aside = lock;
  aside += ".stale-" + std::to_string(::getpid()) + "-" + std::to_string(millisecond_stamp()) +
           "-" + std::to_string(counter++);
  return aside;
}

enum class StaleBreak { kCleared, kAnotherHelperIsBreakingIt };

// Decision: the stale file is renamed aside and deleted only if it is still the file judged stale,
// so a helper never deletes a fresh lock that another helper created after breaking the same one;
// a lock that vanished before the rename is being broken by another helper, so this one waits a
// poll interval instead of racing it to create the lock.
// Residual race: while a fresh lock sits aside for those microseconds, a waiter's poll can create
// the lock (the put-back then fails and two helpers hold it), or the holder can release it (the
// put-back then revives it until it turns stale).
Result<StaleBreak> break_stale(const std::filesystem::path& lock, const struct stat& judged) {
  const std::filesystem::path aside = aside_path(lock);
  if (::rename(lock.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return StaleBreak::kAnotherHelperIsBreakingIt;
    return fail(Failure::last_system_error().wrapped(kCannotClear));
  }
  struct stat moved {};
  if (::stat(aside.c_str(), &moved) != 0 || !same_file(moved, judged)) {
    if (rename_no_replace(aside, lock) != 0) ::unlink(aside.c_str());
    return StaleBreak::kAnotherHelperIsBreakingIt;
  }
  if (::unlink(aside.c_str()) != 0 && errno != ENOENT) {
    const Failure cause = Failure::last_system_error();
    rename_no_replace(aside, lock);  // best effort: leave the stale lock as it was found
    return fail(cause.wrapped(kCannotClear));
  }
  return StaleBreak::kCleared;
}

void write_content(int fd) {
  const std::string content = "{\"pid\":" + std::to_string(::getpid()) +
                              ",\"acquired_ms\":" + std::to_string(millisecond_stamp()) + "}";
  // A failed or short write is ignored: the file's presence is the lock.
  if (::write(fd, content.data(), content.size()) < 0) {
  }
}

}  // namespace

Result<ConfigLock> ConfigLock::acquire(const std::filesystem::path& codex_home) {
  std::error_code created;
  std::filesystem::create_directories(codex_home, created);
  if (created) return fail(Failure::system(created));

  const std::filesystem::path lock = codex_home / names::kLock;
  const auto started = std::chrono::steady_clock::now();
  int unreadable_in_a_row = 0;
  for (;;) {
    if (UniqueFd fd(::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, kLockFileMode));
        fd) {
      write_content(fd.get());
      return ConfigLock(lock);
    }
    if (errno != EEXIST) return fail(Failure::last_system_error().wrapped(kCannotCreate));

    struct stat status {};
    if (::stat(lock.c_str(), &status) != 0) {
      // Decision: an existing path without readable status (a dangling link) is retried once at
      // once, then at the poll interval against the wait limit, so it cannot spin forever.
      if (unreadable_in_a_row++ == 0) continue;
    } else {
      unreadable_in_a_row = 0;
      if (is_stale(status)) {
        if (lock_testing::before_breaking_stale) lock_testing::before_breaking_stale();
        auto broken = break_stale(lock, status);
        if (!broken) return fail(std::move(broken).error());
        if (*broken == StaleBreak::kCleared) continue;
      }
    }
    // The steady clock cannot run backwards, so the wait is never undercounted.
    if (std::chrono::steady_clock::now() - started >= lock_timing::kWaitLimit) return fail(kBusy);
    std::this_thread::sleep_for(lock_timing::kPollInterval);
  }
}

ConfigLock::ConfigLock(std::filesystem::path path) : path_(std::move(path)) {}

ConfigLock::ConfigLock(ConfigLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ConfigLock& ConfigLock::operator=(ConfigLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ConfigLock::~ConfigLock() {
  release();
}

void ConfigLock::release() noexcept {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace corvane
