#include "config/lines.h"

#include "utf8.h"

namespace corvane {

BomSplit split_bom(std::string_view text) {
  if (!text.starts_with(kUtf8Bom)) return {{}, text};
  return {text.substr(0, kUtf8Bom.size()), text.substr(kUtf8Bom.size())};
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::size_t content_end = end;
    // A "\r" at the very end of the text, with no "\n" behind it, stays in the line.
    if (end < text.size() && content_end > start && text[content_end - 1] == '\r') --content_end;
    lines.push_back(text.substr(start, content_end - start));
    start = next;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string_view trim(std::string_view text) {
  return trim_unicode_whitespace(text);
}

}  // namespace corvane
