/*
 * Wraps the raw pidfd system calls: a handle owns one descriptor until its destructor closes it,
 * and signals go through that descriptor instead of the id.
 */
#include "process_handle_linux.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::launcher {
namespace {

// Through syscall(): Debian 12's <sys/pidfd.h> declares its wrappers without C linkage.
int openPidFd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

std::shared_ptr<const ProcessHandle> ProcessHandle::open(pid_t pid) {
  if (pid <= 0) return nullptr;
  const int fd = openPidFd(pid);
  if (fd < 0) return nullptr;
  return std::shared_ptr<const ProcessHandle>(new ProcessHandle(fd));
}

bool ProcessHandle::pidfdsSupported() {
  static const bool supported = [] {
    const int fd = openPidFd(::getpid());
    // Only ENOSYS means the kernel lacks the call; another failure, such as running out of
    // descriptors, still counts as support.
    if (fd < 0) return errno != ENOSYS;
    ::close(fd);
    return true;
  }();
  return supported;
}

ProcessHandle::~ProcessHandle() {
  ::close(fd_);
}

bool ProcessHandle::send(int signal) const {
  return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

}  // namespace corvane::launcher
