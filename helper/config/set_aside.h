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

// Whether the line opens a table (`[name]` or `[[name]]`): the lines after it are no root lines.
bool is_table_header(std::string_view line);

// The name a line assigns when it is a key/value line of one simple key, spelled any way TOML
// allows: bare, "basic" (without escapes) or 'literal', white space or none around the "=".
// Dotted keys, comments and other lines give nothing.
std::optional<std::string_view> assigned_root_key(std::string_view line);

// Every root line that assigns one of the given keys becomes the marker followed by the line, at
// its place; lines inside tables, and lines already set aside, stay as they are.
std::string set_aside_root_keys(std::string_view text, const std::vector<std::string_view>& keys);

// Every set-aside line becomes the user's line again, unless a root line already sets its key (a
// line the user wrote meanwhile wins); such a line stays set aside.
std::string restore_set_aside_lines(std::string_view text);

}  // namespace corvane
