// A network namespace of the test process's own, with its loopback interface up: tests that bind
// fixed loopback addresses (port 443 of 127.0.0.x) hold them without meeting another run of the
// suite on the same machine. Processes the test starts share it.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace corvane::test {

// Moves this process into a network namespace of its own and brings its loopback up; false, and
// nothing changed, where the system does not allow it (then the machine's loopback is used).
inline bool enter_private_loopback() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace corvane::test
