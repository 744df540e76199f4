// Line handling shared by the line-oriented edits of config.toml and .env.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Lines end at "\n"; a "\r" just before it belongs to the ending; a final "\n" starts no extra
// line.
std::vector<std::string_view> split_lines(std::string_view text);

// Joins with "\n" and no final newline.
std::string join_lines(const std::vector<std::string_view>& lines);

// The UTF-8 byte order mark, which Codex accepts at the start of config.toml.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The text split into its leading byte order mark (empty when there is none) and the rest.
struct BomSplit {
  std::string_view bom;
  std::string_view body;
};
BomSplit split_bom(std::string_view text);

// Trims the white space a line edit ignores (Unicode white space).
std::string_view trim(std::string_view text);

}  // namespace corvane
