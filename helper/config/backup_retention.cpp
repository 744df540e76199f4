#include "config/backup_retention.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <vector>

#include "atomic_file.h"
#include "codex_home.h"
#include "config/env_key_line.h"
#include "config/lines.h"
#include "config/managed_blocks.h"
#include "file_io.h"

namespace corvane {
namespace {

// A kind's position here is also its index into both tables of `prune_config_backups`; copies of a
// kind not listed are never pruned.
constexpr std::array<std::string_view, 3> kPrunedKinds = {
    backup_kind::kBackup, backup_kind::kNativeSwitch, backup_kind::kFailed};
// Compared without a stamp, so redaction also covers copies whose names `stamp_of` turns down.
constexpr std::string_view kCopyPrefix = "config.toml.corvane-";
// Lines our provider blocks (current and older) may hold a key in.
constexpr std::string_view kBearerKey = "experimental_bearer_token";

// `bytes` stays empty for gateway copies, which are ranked by stamp alone.
struct StampedCopy {
  std::uint64_t stamp = 0;
  std::filesystem::path path;
  std::string bytes;  // of the user's own copies, which are compared
};

// The stamp of `config.toml.<kind><digits>`; none for any other name (the launcher's own copies
// carry words after the kind and are not ours to remove).
std::optional<std::uint64_t> stamp_of(std::string_view name, std::string_view kind) {
  const std::string prefix = std::string(names::kConfig) + "." + std::string(kind);
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  std::uint64_t stamp = 0;
  // `from_chars` stops at the first non-digit, so the comparison of `end` rejects a tail such as
  // "12a" (12 is read, "a" remains). A number too large for 64 bits comes back as an error and
  // gives no stamp either.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return stamp;
}

// One start marker anywhere is enough, even with its end marker gone, so a damaged block still
// counts as the gateway's.
bool holds_managed_block(std::string_view bytes) {
  return std::ranges::any_of(kManagedMarkers, [&](const MarkerPair& pair) {
    return bytes.find(pair.start) != std::string::npos;
  });
}

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  // The error-code overloads keep a listing failure from throwing: a directory that cannot be
  // opened gives an empty list, and a failure midway gives the entries read so far. Collecting the
  // paths first also means that no caller deletes or replaces files under a running iterator.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    paths.push_back(it->path());
  }
  return paths;
}

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  // `symlink_status` does not follow links, so a symbolic link is neither pruned nor replaced,
  // whatever it points to.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

}  // namespace

void prune_config_backups(const std::filesystem::path& codex_home) {
  std::vector<std::vector<StampedCopy>> gateway_copies(kPrunedKinds.size());
  std::vector<std::vector<StampedCopy>> own_copies(kPrunedKinds.size());
  for (const auto& path : entries_of(codex_home)) {
    if (!is_plain_file(path)) continue;
    const std::string name = path.filename().string();
    for (std::size_t kind = 0; kind < kPrunedKinds.size(); ++kind) {
      const auto stamp = stamp_of(name, kPrunedKinds[kind]);
      if (!stamp) continue;
      auto bytes = read_file_bytes(path);
      // Unreadable: not known to be the user's own, so counted with the gateway's copies.
      if (!bytes || holds_managed_block(*bytes)) {
        gateway_copies[kind].push_back({*stamp, path, {}});
      } else {
        own_copies[kind].push_back({*stamp, path, std::move(*bytes)});
      }
    }
  }
  for (auto& copies : gateway_copies) {
    if (copies.size() <= kKeptBackupsPerKind) continue;
    std::ranges::sort(copies, std::ranges::greater{}, &StampedCopy::stamp);
    // Newest first, so the tail is what goes: with 7 copies and a limit of 5, indexes 5 and 6 are
    // unlinked.
    for (std::size_t i = kKeptBackupsPerKind; i < copies.size(); ++i)
      ::unlink(copies[i].path.c_str());
  }
  // Every version of the user's own configuration stays, once: an older copy byte for byte the
  // same as a newer one of its kind (a configure on an unchanged config.toml) goes.
  for (auto& copies : own_copies) {
    std::ranges::sort(copies, std::ranges::greater{}, &StampedCopy::stamp);
    // The views point into the `bytes` of `copies`, so the sort has to come before the first
    // insert and the vector must not change afterwards.
    std::set<std::string_view> kept;
    for (const StampedCopy& copy : copies) {
      // The newest copy is inserted first, so a repeat is always an older one: stamps 30, 20, 10
      // with contents A, B, A lose only 10.
      if (!kept.insert(copy.bytes).second) ::unlink(copy.path.c_str());
    }
  }
}

std::string without_gateway_key(std::string_view text) {
  std::vector<std::string_view> kept;
  bool inside_ours = false;
  bool dropped = false;
  for (const std::string_view line : split_lines(text)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.starts_with(kManagedMarkers[1].start) ||
        trimmed.starts_with(kManagedMarkers[2].start)) {
      inside_ours = true;
    } else if (trimmed.starts_with(kManagedMarkers[1].end) ||
               trimmed.starts_with(kManagedMarkers[2].end)) {
      inside_ours = false;
    } else if (inside_ours && trimmed.starts_with(kBearerKey)) {
      dropped = true;
      continue;
    }
    kept.push_back(line);
  }
  // Untouched text keeps its line endings.
  if (!dropped) return std::string(text);
  std::string out = join_lines(kept);
  if (text.ends_with('\n')) out.push_back('\n');
  return out;
}

Status redact_gateway_keys(const std::filesystem::path& codex_home) {
  Status first;
  const auto redact = [&](const std::filesystem::path& path, auto&& clean) {
    const auto bytes = read_file_bytes(path);
    if (!bytes) return;
    const std::string cleaned = clean(*bytes);
    if (cleaned == *bytes) return;
    if (auto written = atomic_write(path, cleaned, kOwnerOnlyMode); !written && first) {
      first = std::move(written);
    }
  };
  for (const auto& path : entries_of(codex_home)) {
    if (!path.filename().string().starts_with(kCopyPrefix) || !is_plain_file(path)) continue;
    redact(path, [](const std::string& text) { return without_gateway_key(text); });
  }
  const std::filesystem::path env_backup = codex_home / names::kEnvBackup;
  if (is_plain_file(env_backup)) {
    redact(env_backup, [](const std::string& text) { return remove_env_key_lines(text).text; });
  }
  return first;
}

}  // namespace corvane
