// The user's own root lines that the top managed block replaces are kept in the file as marked
// comments while the gateway is in use, and put back when Codex returns to its own login.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Prefix of a set-aside line; the user's line follows it byte for byte.
inline constexpr std::string_view kSetAsideMarker = "# corvane 已暂存，切回原生 Codex 时恢复：";

// Prefix of a copy of a set-aside line, which configure writes before the top block. Codex takes
// the comments before a table as part of that table and drops them when it rewrites or removes
// it, set-aside lines standing there included; the comments before the first root key it keeps.
inline constexpr std::string_view kSetAsideCopyMarker = "# corvane 已暂存（副本）：";

// Whether the line opens a table (`[name]` or `[[name]]`): the lines after it are no root lines.
bool is_table_header(std::string_view line);

// The name a line assigns when it is a key/value line of one simple key, spelled any way TOML
// allows: bare, "basic" (without escapes) or 'literal', white space or none around the "=".
// Dotted keys, comments and other lines give nothing.
std::optional<std::string_view> assigned_root_key(std::string_view line);

// Every root line that assigns one of the given keys becomes the marker followed by the line, at
// its place; lines inside tables, and lines already set aside, stay as they are.
std::string set_aside_root_keys(std::string_view text, const std::vector<std::string_view>& keys);

// A copy line for each set-aside root line of `text`, each ending in "\n".
std::string set_aside_copies(std::string_view text);

// What becomes of a copy whose set-aside line is gone.
enum class LostSetAside {
  kRestore,  // the user's line itself (the way back to Codex's own login)
  kSetAside  // its set-aside line again (a configure that runs again)
};

// Takes the copies out of the root lines of `text`. A copy goes when its line is still set aside
// or a root line sets its key; otherwise its set-aside line was lost and the copy becomes what
// `lost` says, at its place.
std::string take_out_set_aside_copies(std::string_view text, LostSetAside lost);

// Every set-aside line becomes the user's line again, unless a root line already sets its key (a
// line the user wrote meanwhile wins); such a line stays set aside.
std::string restore_set_aside_lines(std::string_view text);

}  // namespace corvane
