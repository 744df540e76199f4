// The configuration lock: exclusive creation of one file in the Codex home serialises the helper
// processes that edit the configuration. Advisory, between processes only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "failure.h"

namespace corvane {

namespace lock_timing {
// A lock file whose modification time is this old was left by a dead helper and is broken.
inline constexpr std::chrono::milliseconds kStaleAfter{60'000};
inline constexpr std::chrono::milliseconds kPollInterval{50};
// A waiter gives up with the busy failure after this long.
inline constexpr std::chrono::milliseconds kWaitLimit{10'000};
}  // namespace lock_timing

namespace lock_testing {
// Test seam: runs after a lock was judged stale and before it is broken (widens that race).
inline std::function<void()> before_breaking_stale;
}  // namespace lock_testing

class ConfigLock {
 public:
  // Creates the Codex home when missing, then creates `.corvane-config.lock` in it, waiting for a
  // live holder and breaking a stale lock. The file holds {"pid":N,"acquired_ms":S}.
  [[nodiscard]] static Result<ConfigLock> acquire(const std::filesystem::path& codex_home);

  ConfigLock(ConfigLock&& other) noexcept;
  ConfigLock& operator=(ConfigLock&& other) noexcept;
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
  // Release: deletes the lock file, ignoring any error.
  ~ConfigLock();

  // Empty once moved from.
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ConfigLock(std::filesystem::path path);
  void release() noexcept;

  std::filesystem::path path_;
};

}  // namespace corvane
