// The lines of a text as the line edits split them, with every carriage return at a line's end
// removed. split_lines takes only the one "\r" right before a line feed as part of the ending, so
// each split-and-join of a text (every line edit does one) drops one more of a run of them, and
// a final empty line disappears; texts are compared on these lines to look past that.
#pragma once

#include <string_view>
#include <vector>

#include "config/lines.h"

namespace corvane::fuzz {

inline std::vector<std::string_view> bare_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  for (std::string_view& line : lines) {
    while (line.ends_with('\r'))
      line.remove_suffix(1);
  }
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines;
}

}  // namespace corvane::fuzz
