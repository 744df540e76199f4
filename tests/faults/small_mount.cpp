/*
 * Gives a test a tmpfs with limits it can change and reads how full it is. enter_own_namespace has
 * to return an empty string before a SmallMount is built, or the mount lands in the namespace
 * shared with other processes. The object then holds the mount until its destructor.
 */
#include "small_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace corvane::faults {
std::string SmallMount::enter_own_namespace() {
  // The static runs the steps once per process; later calls get the same answer, a failure
  // included.
  static const std::string reason = []() -> std::string {
    if (::geteuid() != 0) return "mounting a tmpfs needs root";
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("no mount namespace: ") + std::strerror(errno);
    // A new namespace can still share mount events with the old one; making the whole tree private
    // stops that.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("cannot make mounts private: ") + std::strerror(errno);
    return {};
  }();
  return reason;
}

SmallMount::SmallMount(std::filesystem::path at, const std::string& options) : at_(std::move(at)) {
  std::filesystem::create_directories(at_);
  if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0)
    throw std::runtime_error("cannot mount a tmpfs at " + at_.string() + ": " +
                             std::strerror(errno));
}

// MNT_DETACH takes the mount out of the tree even while files on it are open.
SmallMount::~SmallMount() {
  ::umount2(at_.c_str(), MNT_DETACH);
}

void SmallMount::remount(const std::string& options) {
  if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) != 0)
    throw std::runtime_error("cannot remount " + at_.string() + " with " + options + ": " +
                             std::strerror(errno));
}

struct statvfs SmallMount::room() const {
  struct statvfs room {};
  if (::statvfs(at_.c_str(), &room) != 0) throw std::runtime_error("statvfs failed");
  return room;
}

std::uint64_t SmallMount::used_bytes() const {
  const auto r = room();
  // Blocks are counted in units of f_frsize: 256 blocks with 156 free at 4096 bytes make 409,600.
  return static_cast<std::uint64_t>(r.f_blocks - r.f_bfree) * r.f_frsize;
}

std::uint64_t SmallMount::used_inodes() const {
  const auto r = room();
  return static_cast<std::uint64_t>(r.f_files - r.f_ffree);
}

}  // namespace corvane::faults
