#include "history/room_check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "codex_home.h"
#include "history/batch_limits.h"
#include "message.h"

namespace corvane {
namespace {

// Room kept free beyond the estimate: metadata blocks of the new files and folders, the manifest's
// rounding, SQLite's side files.
constexpr std::uint64_t kSpareBytes = 4 * 1024 * 1024;
constexpr std::uint64_t kSpareInodes = 16;

}  // namespace

RoomNeed batch_room(const std::filesystem::path& folder, const std::vector<std::uint64_t>& sizes) {
  const BatchLimits limits = session_batch_limits();
  std::uint64_t largest_bytes = 0;
  std::uint64_t largest_files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  for (const auto size : sizes) {
    bytes += size;
    ++files;
    largest_bytes = std::max(largest_bytes, bytes);
    largest_files = std::max(largest_files, files);
    if (files >= limits.files || bytes >= limits.bytes) bytes = files = 0;
  }
  return {folder, 2 * largest_bytes, 2 * largest_files};
}

Status check_writable(const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : std::set<std::filesystem::path>(folders.begin(), folders.end())) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      return fail(Failure::last_system_error().wrapped(
          message("目录不可写：{}，未做任何改动", {display_path(folder)})));
  }
  return {};
}

std::filesystem::path existing_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = std::filesystem::absolute(path).lexically_normal();
  for (;;) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return folder;
    if (!folder.has_relative_path()) return folder;
    folder = folder.parent_path();
  }
}

Status check_room(const std::vector<RoomNeed>& needs) {
  struct Total {
    std::filesystem::path folder;
    std::uint64_t bytes = kSpareBytes;
    std::uint64_t inodes = kSpareInodes;
  };
  std::map<dev_t, Total> totals;
  for (const auto& need : needs) {
    struct stat status {};
    if (::stat(need.folder.c_str(), &status) != 0)
      return fail(Failure::last_system_error().wrapped(
          message("无法检查可用空间：{}", {display_path(need.folder)})));
    Total& total = totals[status.st_dev];
    if (total.folder.empty()) total.folder = need.folder;
    total.bytes += need.bytes;
    total.inodes += need.inodes;
  }
  for (const auto& [device, total] : totals) {
    struct statvfs room {};
    if (::statvfs(total.folder.c_str(), &room) != 0)
      return fail(Failure::last_system_error().wrapped(
          message("无法检查可用空间：{}", {display_path(total.folder)})));
    const std::uint64_t free_bytes =
        static_cast<std::uint64_t>(room.f_bavail) * static_cast<std::uint64_t>(room.f_frsize);
    // A file system without a count of inodes (f_files 0) has no limit on them.
    const bool counts_inodes = room.f_files > 0;
    if (free_bytes < total.bytes || (counts_inodes && room.f_favail < total.inodes))
      return fail(message(
          "磁盘空间不足：{} 所在的文件系统需要约 {} 字节和 {} 个文件节点，只剩 {} 字节和 {} "
          "个，未做任何改动",
          {display_path(total.folder), std::to_string(total.bytes), std::to_string(total.inodes),
           std::to_string(free_bytes),
           counts_inodes ? std::to_string(room.f_favail) : std::string("不限")}));
  }
  return {};
}

}  // namespace corvane
