// A process held by a pidfd: signals through it reach that process or, once it has ended, none,
// never another that took its id.
#pragma once

#include <sys/types.h>

#include <memory>

namespace corvane::launcher {

class ProcessHandle {
 public:
  // Holds the process that has `pid` now; absent where it has gone or the kernel has no pidfds
  // (before Linux 5.3), which `pidfdsSupported` tells apart.
  [[nodiscard]] static std::shared_ptr<const ProcessHandle> open(pid_t pid);
  [[nodiscard]] static bool pidfdsSupported();

  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // Whether the held process has not yet been reaped (signal 0 passes).
  [[nodiscard]] bool alive() const { return send(0); }
  [[nodiscard]] bool send(int signal) const;

 private:
  explicit ProcessHandle(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace corvane::launcher
