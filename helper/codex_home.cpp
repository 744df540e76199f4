#include "codex_home.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "stamp.h"
#include "utf8.h"

namespace corvane {

std::string display_path(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::filesystem::path stamped_copy_path(const std::filesystem::path& config,
                                        std::string_view kind) {
  std::filesystem::path copy = config;
  // replace_extension adds the dot itself.
  copy.replace_extension("toml." + std::string(kind) + std::to_string(millisecond_stamp()));
  return copy;
}

std::string temporary_name_prefix(const std::filesystem::path& target) {
  return target.filename().replace_extension("tmp-").native();
}

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  return target.parent_path() / (temporary_name_prefix(target) + std::to_string(::getpid()) + "-" +
                                 std::to_string(millisecond_stamp()));
}

std::filesystem::path short_temporary_path(const std::filesystem::path& folder) {
  // Atomic: temporaries are made on several threads at once.
  static std::atomic<unsigned long> counter = 0;
  return folder / (".corvane-" + std::to_string(++counter) + ".tmp-" + std::to_string(::getpid()) +
                   "-" + std::to_string(millisecond_stamp()));
}

}  // namespace corvane
