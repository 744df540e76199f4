// The configuration lock: an exclusive flock on `.corvane-config.lock` in the Codex home
// serialises the helper processes that edit the configuration. Advisory; two acquisitions conflict
// even within one process.
//
// A waiter that opened the file just before its holder removed it would lock a file no longer at
// the path, so every acquisition checks, once locked, that the path still names its file. The
// holder removes the file while it still holds it, and only when the path names its own file.
// The kernel drops the flock of a killed holder, so its file is free at once; a live holder is
// never broken, however long it holds. Anything else at the path but a folder (a link, dangling or
// not; a pipe) is removed (the link, never what it names) with the Codex home folder flocked, so
// two helpers never remove what one of them has just created. These hold among helpers; a file
// changed at the path by another program can still let two helpers in.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "failure.h"
#include "unique_fd.h"

namespace corvane {

namespace lock_timing {
inline constexpr std::chrono::milliseconds kPollInterval{50};
// A waiter gives up with the busy failure after this long.
inline constexpr std::chrono::milliseconds kWaitLimit{10'000};
}  // namespace lock_timing

namespace lock_testing {
// Test seam: runs after the lock file was opened and before it is locked (widens that race).
inline std::function<void()> after_opening;
}  // namespace lock_testing

class ConfigLock {
 public:
  // Creates the Codex home when missing, then locks `.corvane-config.lock` in it (creating it),
  // waiting for a live holder; then removes the leftovers of killed helpers from the home. The
  // file holds {"pid":N,"acquired_ms":S} of the holder.
  [[nodiscard]] static Result<ConfigLock> acquire(const std::filesystem::path& codex_home);

  ConfigLock(ConfigLock&& other) noexcept;
  ConfigLock& operator=(ConfigLock&& other) noexcept;
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
  // Release: deletes the lock file if the path still names it, then unlocks; never fails.
  ~ConfigLock();

  // Empty once moved from.
  const std::filesystem::path& path() const { return path_; }

 private:
  ConfigLock(std::filesystem::path path, UniqueFd fd);
  void release() noexcept;

  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace corvane
