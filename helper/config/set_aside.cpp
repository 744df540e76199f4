/*
 * Parks chosen root assignments of a TOML text behind a marker comment and later brings them back,
 * working line by line without parsing the TOML. The root part ends at the first table header,
 * after which lines are passed through or not looked at. Where lines come back, a set of the keys
 * already taken decides whether one may return, since TOML rejects a key defined twice. Those sets
 * hold views into the input text, which must outlive the call.
 */
#include "config/set_aside.h"

#include <algorithm>
#include <set>

#include "config/lines.h"

namespace corvane {
namespace {

bool is_toml_space(char c) {
  return c == ' ' || c == '\t';
}

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

bool is_table_header(std::string_view line) {
  const std::string_view trimmed = trim(line);
  return !trimmed.empty() && trimmed.front() == '[';
}

// Reads the key and then insists on "=": `"model" = 1` gives model, while `a.b = 1` stops at the
// dot and gives nothing. The value is not looked at, and the result is a view into `line`.
std::optional<std::string_view> assigned_root_key(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_toml_space(line[at]))
    ++at;
  if (at == line.size()) return std::nullopt;
  std::string_view key;
  if (const char quote = line[at]; quote == '"' || quote == '\'') {
    const std::size_t close = line.find(quote, at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    key = line.substr(at + 1, close - at - 1);
    // An escape may spell the name otherwise: such a key is left to the TOML parse.
    if (quote == '"' && key.find('\\') != std::string_view::npos) return std::nullopt;
    at = close + 1;
  } else {
    const std::size_t start = at;
    while (at < line.size() && is_bare_key_char(line[at]))
      ++at;
    key = line.substr(start, at - start);
    // A line starting with "#" ends here, so set-aside lines and copies never count as assignments
    // themselves.
    if (key.empty()) return std::nullopt;
  }
  while (at < line.size() && is_toml_space(line[at]))
    ++at;
  if (at == line.size() || line[at] != '=') return std::nullopt;  // a dotted key, or no value
  return key;
}

std::string set_aside_root_keys(std::string_view text, const std::vector<std::string_view>& keys) {
  std::vector<std::string> owned;
  const std::vector<std::string_view> lines = split_lines(text);
  owned.reserve(lines.size());
  bool inside_table = false;
  for (const std::string_view line : lines) {
    inside_table = inside_table || is_table_header(line);
    // A line that is already set aside gives no key, so a second run does not put another marker
    // before it.
    const auto key = inside_table ? std::nullopt : assigned_root_key(line);
    const bool ours = key && std::ranges::find(keys, *key) != keys.end();
    owned.push_back(ours ? std::string(kSetAsideMarker) + std::string(line) : std::string(line));
  }
  // The views point into `owned`, which has to stay alive until join_lines has built its result.
  return join_lines(std::vector<std::string_view>(owned.begin(), owned.end()));
}

std::string restore_set_aside_lines(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::set<std::string_view> root_keys;
  // All root keys are collected before any line is restored, so a line the user wrote below the
  // set-aside one wins as well.
  for (const std::string_view line : lines) {
    if (is_table_header(line)) break;
    if (const auto key = assigned_root_key(line)) root_keys.insert(*key);
  }
  std::vector<std::string_view> out;
  out.reserve(lines.size());
  bool inside_table = false;
  for (const std::string_view line : lines) {
    inside_table = inside_table || is_table_header(line);
    if (!inside_table && line.starts_with(kSetAsideMarker)) {
      const std::string_view original = line.substr(kSetAsideMarker.size());
      const auto key = assigned_root_key(original);
      // The insert also claims the key: of two set-aside lines for one key the first comes back
      // and the second stays a comment.
      if (key && root_keys.insert(*key).second) {
        out.push_back(original);
        continue;
      }
    }
    out.push_back(line);
  }
  return join_lines(out);
}

std::string set_aside_copies(std::string_view text) {
  std::string copies;
  for (const std::string_view line : split_lines(text)) {
    if (is_table_header(line)) break;
    // Neither marker is a prefix of the other, so an existing copy line is not copied again.
    if (!line.starts_with(kSetAsideMarker)) continue;
    copies += kSetAsideCopyMarker;
    copies += line.substr(kSetAsideMarker.size());
    copies += "\n";
  }
  return copies;
}

std::string take_out_set_aside_copies(std::string_view text, LostSetAside lost) {
  const std::vector<std::string_view> lines = split_lines(text);
  // The keys that root lines set, or set-aside lines hold.
  std::set<std::string_view> kept;
  for (const std::string_view line : lines) {
    if (is_table_header(line)) break;
    // With the marker cut off, a set-aside line counts like a live one, and its copy is then not
    // needed.
    const std::string_view assignment =
        line.starts_with(kSetAsideMarker) ? line.substr(kSetAsideMarker.size()) : line;
    if (const auto key = assigned_root_key(assignment)) kept.insert(*key);
  }
  std::vector<std::string> owned;
  owned.reserve(lines.size());
  bool inside_table = false;
  for (const std::string_view line : lines) {
    inside_table = inside_table || is_table_header(line);
    if (inside_table || !line.starts_with(kSetAsideCopyMarker)) {
      owned.emplace_back(line);
      continue;
    }
    const std::string_view original = line.substr(kSetAsideCopyMarker.size());
    const auto key = assigned_root_key(original);
    // A failed insert means the key is live, set aside or already given back by an earlier copy,
    // so this copy is dropped. With `model` still set aside its copy goes; with that line lost,
    // the first copy of `model` takes its place and later ones go.
    if (!key || !kept.insert(*key).second) continue;
    owned.push_back(lost == LostSetAside::kRestore
                        ? std::string(original)
                        : std::string(kSetAsideMarker) + std::string(original));
  }
  return join_lines(std::vector<std::string_view>(owned.begin(), owned.end()));
}

}  // namespace corvane
