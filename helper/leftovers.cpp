/*
 * Sweeps one folder for old temporaries and set-aside lock files. An entry's name is parsed first:
 * a known prefix and a well-formed numeric tail yield a stamp, and only an old enough stamp leads
 * to the lstat and the second age check on the modification time. Errors skip the entry or end the
 * sweep silently, as nothing is reported to the caller.
 */
#include "leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "codex_home.h"
#include "stamp.h"

namespace corvane {
namespace {

constexpr std::string_view kStaleLockSuffix = ".stale-";

// Accepts only text made up entirely of decimal digits that fit 64 bits. from_chars stops at the
// first other character, so "12x" is caught by the comparison with the end.
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The stamp of `<pid>-<stamp>` (with `-<n>` after it when `counted` allows it).
std::optional<std::uint64_t> stamp_of(std::string_view rest, bool counted) {
  std::vector<std::string_view> parts;
  for (std::size_t dash; (dash = rest.find('-')) != std::string_view::npos;) {
    parts.push_back(rest.substr(0, dash));
    rest.remove_prefix(dash + 1);
  }
  parts.push_back(rest);
  // "41-1700" has two parts and "41-1700-2" three, the latter accepted only when `counted`; the
  // stamp is 1700 in both. An empty part, as in "41--2", fails in number().
  if (parts.size() != 2 && !(counted && parts.size() == 3)) return std::nullopt;
  for (const auto part : parts)
    if (!number(part)) return std::nullopt;
  return number(parts[1]);
}

// The stamp in `name` when it is a leftover's name.
std::optional<std::uint64_t> leftover_stamp(std::string_view name) {
  // Built once, on the first call, through temporary_name_prefix, so that the prefixes follow that
  // function's naming.
  static const std::vector<std::string> prefixes = [] {
    std::vector<std::string> found;
    for (const std::string_view file :
         {names::kConfig, names::kAuth, names::kEnv, names::kEnvBackup, names::kGatewayKey,
          names::kGatewayToken, names::kModelCatalog})
      found.push_back(temporary_name_prefix(std::filesystem::path(file)));
    // The stamped copies of config.toml, whatever their kind.
    found.push_back(temporary_name_prefix(
        stamped_copy_path(std::filesystem::path(names::kConfig), backup_kind::kBackup)));
    return found;
  }();
  for (const auto& prefix : prefixes)
    if (name.starts_with(prefix)) return stamp_of(name.substr(prefix.size()), false);
  const std::string stale = std::string(names::kLock) + std::string(kStaleLockSuffix);
  if (name.starts_with(stale)) return stamp_of(name.substr(stale.size()), true);
  return std::nullopt;
}

std::uint64_t modified_ms(const struct stat& status) {
#ifdef __APPLE__
  const timespec& time = status.st_mtimespec;
#else
  const timespec& time = status.st_mtim;
#endif
  // A time before the epoch becomes 0, because the cast would wrap it to a huge value.
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
         static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

bool old_enough(std::uint64_t then, std::uint64_t now) {
  // The order test guards the unsigned subtraction: a stamp 1 ms in the future would otherwise
  // wrap to an enormous age. An age of exactly 3,600,000 ms counts as old.
  return then <= now && now - then >= static_cast<std::uint64_t>(kLeftoverAge.count());
}

}  // namespace

void remove_leftovers(const std::filesystem::path& codex_home) {
  std::error_code error;
  std::filesystem::directory_iterator entries(codex_home, error);
  if (error) return;
  const std::uint64_t now = millisecond_stamp();
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return;
    const std::filesystem::path& path = entries->path();
    const auto stamp = leftover_stamp(path.filename().native());
    if (!stamp || !old_enough(*stamp, now)) continue;
    struct stat status {};
    // lstat does not follow links, so a symbolic link fails the regular-file test and stays.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if (old_enough(modified_ms(status), now)) ::unlink(path.c_str());
  }
}

}  // namespace corvane
