// Comparing session files across a provider switch, which adds only spaces to the first line.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

// The bytes with every space outside the JSON strings of the first line removed. A switch adds
// only spaces there (the provider's slot), and Codex writes its first lines compact: a file given
// back by restore equals the original after this.
inline std::string without_slack(const std::string& bytes) {
  const std::size_t end = std::min(bytes.find('\n'), bytes.size());
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = bytes[i];
    if (in_string && c == '\\' && i + 1 < end) {
      out.push_back(c);
      out.push_back(bytes[++i]);
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (in_string || c != ' ') out.push_back(c);
  }
  return out + bytes.substr(end);
}

// Every file's bytes without the slack of without_slack.
inline std::vector<std::pair<std::string, std::string>> without_slack(
    std::vector<std::pair<std::string, std::string>> files) {
  for (auto& [name, bytes] : files)
    bytes = without_slack(bytes);
  return files;
}

}  // namespace corvane::test
