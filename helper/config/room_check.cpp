/*
 * Sets the free blocks and inodes that statvfs reports for a folder against an upper estimate of
 * what the new files take.
 */
#include "config/room_check.h"

#include <sys/statvfs.h>

#include "codex_home.h"
#include "message.h"

namespace corvane {
namespace {

// Room the folder's own entries and the file system's bookkeeping may take besides the files.
constexpr std::uintmax_t kSpareBlocks = 8;
constexpr std::uintmax_t kSpareFiles = 2;

}  // namespace

Status check_room(const std::filesystem::path& folder, const Room& needed) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return fail(Failure::last_system_error());
  // f_bavail counts in units of f_frsize, so f_bsize only steps in when that is zero.
  const std::uintmax_t block = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  if (block == 0) return {};
  // The division rounds down, so each file gets one block for its partial end and one spare: 10000
  // bytes in 3 files with 4096-byte blocks need 2 + 6 + 8 = 16.
  const std::uintmax_t blocks = needed.bytes / block + 2 * needed.files + kSpareBlocks;
  const std::uintmax_t files = needed.files + kSpareFiles;
  const bool bytes_short = status.f_bavail < blocks;
  const bool files_short = status.f_files != 0 && status.f_favail < files;
  if (!bytes_short && !files_short) return {};
  return fail(message(
      "磁盘空间不足：{} 需要约 {} KiB 和 {} 个文件的空间，只剩 {} KiB 和 {} 个；未做任何修改",
      {display_path(folder), std::to_string(blocks * block / 1024), std::to_string(files),
       std::to_string(status.f_bavail * block / 1024), std::to_string(status.f_favail)}));
}

}  // namespace corvane
