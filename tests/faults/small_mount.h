// A tmpfs of its own for a fault test, mounted in a mount namespace of the test process's own, so
// that no other process sees it and it goes with the test.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::faults {

class SmallMount {
 public:
  // Mounts a tmpfs of `options` ("size=…,nr_inodes=…") at `at`, creating the folder.
  SmallMount(std::filesystem::path at, const std::string& options);
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;
  ~SmallMount();

  // Moves this process into a mount namespace of its own (private propagation), once; empty when
  // it may mount there, else why not.
  static std::string enter_own_namespace();

  const std::filesystem::path& path() const { return at_; }
  // Changes the size or inode limit of the mounted file system (its content stays).
  void remount(const std::string& options);
  struct statvfs room() const;
  // Bytes and inodes in use.
  std::uint64_t used_bytes() const;
  std::uint64_t used_inodes() const;

 private:
  std::filesystem::path at_;
};

}  // namespace corvane::faults
