#include "config/set_aside.h"

#include <algorithm>
#include <set>

#include "config/lines.h"

namespace corvane {
namespace {

bool is_table_header(std::string_view trimmed) {
  return !trimmed.empty() && trimmed.front() == '[';
}

// The key of a root assignment as the top block's rules read it: `<key> =`, trimmed.
std::string_view assigned_key(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == '#') return {};
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return {};
  return trim(trimmed.substr(0, equals));
}

bool names_key(std::string_view line, std::string_view key) {
  const std::string_view trimmed = trim(line);
  return trimmed.starts_with(key) && trimmed.substr(key.size()).starts_with(" =");
}

}  // namespace

std::string set_aside_root_keys(std::string_view text, const std::vector<std::string_view>& keys) {
  std::vector<std::string> owned;
  const std::vector<std::string_view> lines = split_lines(text);
  owned.reserve(lines.size());
  bool inside_table = false;
  for (const std::string_view line : lines) {
    inside_table = inside_table || is_table_header(trim(line));
    const bool ours = !inside_table && std::ranges::any_of(keys, [&](std::string_view key) {
      return names_key(line, key);
    });
    owned.push_back(ours ? std::string(kSetAsideMarker) + std::string(line) : std::string(line));
  }
  return join_lines(std::vector<std::string_view>(owned.begin(), owned.end()));
}

std::string restore_set_aside_lines(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::set<std::string_view> root_keys;
  for (const std::string_view line : lines) {
    if (is_table_header(trim(line))) break;
    if (const std::string_view key = assigned_key(line); !key.empty()) root_keys.insert(key);
  }
  std::vector<std::string_view> out;
  out.reserve(lines.size());
  bool inside_table = false;
  for (const std::string_view line : lines) {
    inside_table = inside_table || is_table_header(trim(line));
    if (!inside_table && line.starts_with(kSetAsideMarker)) {
      const std::string_view original = line.substr(kSetAsideMarker.size());
      const std::string_view key = assigned_key(original);
      if (!key.empty() && root_keys.insert(key).second) {
        out.push_back(original);
        continue;
      }
    }
    out.push_back(line);
  }
  return join_lines(out);
}

}  // namespace corvane
