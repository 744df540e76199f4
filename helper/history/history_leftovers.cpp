/*
 * Sweeps the trees of the two session folders, then the direct children of the backup root. An
 * entry is deleted only when its name parses to a stamp and both that stamp and its own
 * modification time are old. No error reaches the caller: a place that cannot be listed just ends
 * its own sweep.
 */
#include "history/history_leftovers.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "codex_home.h"
#include "file_io.h"
#include "leftovers.h"
#include "stamp.h"

namespace corvane {
namespace {

constexpr std::string_view kMigrationPrefix = "provider-migration-";

// The whole text must be digits that fit 64 bits: "12a", "-5" and an overflowing number all give
// none.
std::optional<std::uint64_t> number(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// The stamp of a temporary's name, `….tmp-<pid>-<stamp>`.
std::optional<std::uint64_t> temporary_stamp(std::string_view name) {
  // The last marker counts: "a.jsonl.tmp-812-1700" gives 1700, while ".tmp-812" (no stamp) and
  // ".tmp-x-1700" (pid not a number) give none.
  const std::size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(at + 5);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !number(rest.substr(0, dash))) return std::nullopt;
  return number(rest.substr(dash + 1));
}

std::uint64_t modified_ms(const struct stat& status) {
  // A time before 1970 would wrap to a huge unsigned value and look like the future.
  if (status.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1'000'000;
}

bool old_enough(std::uint64_t then, std::uint64_t now) {
  // A time ahead of `now` is not old; testing that first also keeps the unsigned subtraction from
  // wrapping.
  return then <= now && now - then >= static_cast<std::uint64_t>(kLeftoverAge.count());
}

}  // namespace

void remove_history_leftovers(const std::filesystem::path& codex_home,
                              const std::optional<std::filesystem::path>& backup_root) {
  const std::uint64_t now = millisecond_stamp();
  for (const std::string_view name : {names::kSessions, names::kArchivedSessions}) {
    std::error_code error;
    // A missing folder sets `error` and skips the loop. Links to directories further down are not
    // entered.
    std::filesystem::recursive_directory_iterator it(codex_home / name, error), end;
    for (; !error && it != end; it.increment(error)) {
      const auto stamp = temporary_stamp(it->path().filename().native());
      if (!stamp || !old_enough(*stamp, now)) continue;
      struct stat status {};
      if (::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          old_enough(modified_ms(status), now))
        std::filesystem::remove(it->path(), error);
    }
  }
  if (!backup_root) return;
  std::error_code error;
  for (std::filesystem::directory_iterator it(*backup_root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(kMigrationPrefix)) continue;
    const auto stamp = number(std::string_view(name).substr(kMigrationPrefix.size()));
    struct stat status {};
    // lstat does not follow links, so a link to a folder fails S_ISDIR and stays, as does a folder
    // with anything at all named manifest.json.
    if (!stamp || !old_enough(*stamp, now) || ::lstat(it->path().c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode) || !old_enough(modified_ms(status), now) ||
        something_exists_at(it->path() / "manifest.json"))
      continue;
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);
  }
}

}  // namespace corvane
