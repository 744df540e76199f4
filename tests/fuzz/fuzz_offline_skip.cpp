// reenable_marked, disable_sections and collect_extensions on a configuration text: re-enabling
// leaves no mark; disabling marks at least one line per listed header present and at most one per
// section, and disabling then re-enabling touches only `enabled` lines; extension hosts are bare
// host names.
#include <set>
#include <string>
#include <vector>

#include "bare_lines.h"
#include "config/lines.h"
#include "config/offline_skip.h"
#include "fuzz_check.h"

namespace {

using namespace corvane;

std::optional<std::string_view> header_of(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
  return trimmed.substr(1, trimmed.size() - 2);
}

bool sets_enabled(std::string_view line) {
  const std::size_t equals = line.find('=');
  return equals != std::string_view::npos && trim(line.substr(0, equals)) == "enabled";
}

std::vector<std::string_view> without_enabled_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (const std::string_view line : fuzz::bare_lines(text)) {
    if (!sets_enabled(line)) lines.push_back(line);
  }
  return lines;
}

std::size_t marked_lines(std::string_view text) {
  std::size_t count = 0;
  for (const std::string_view line : split_lines(text))
    count += line.find(kSkipMarker) != std::string_view::npos ? 1 : 0;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const ReenableResult enabled = reenable_marked(text);
  FUZZ_CHECK(enabled.count == marked_lines(text));
  FUZZ_CHECK(marked_lines(enabled.text) == 0);
  FUZZ_CHECK(enabled.text.empty() || enabled.text.ends_with('\n'));

  // Some of the headers, chosen by position, and one that may not be there.
  std::vector<std::string> headers;
  std::size_t index = 0;
  for (const std::string_view line : split_lines(enabled.text)) {
    const auto header = header_of(line);
    if (header && (index++ + size) % 3 != 0) headers.emplace_back(*header);
  }
  headers.emplace_back("mcp_servers.\"absent\"");
  const std::set<std::string_view> wanted(headers.begin(), headers.end());
  std::set<std::string_view> present;
  std::size_t occurrences = 0;
  for (const std::string_view line : split_lines(enabled.text)) {
    const auto header = header_of(line);
    if (!header || !wanted.contains(*header)) continue;
    present.insert(*header);
    ++occurrences;
  }

  const std::string disabled = disable_sections(enabled.text, headers);
  const std::size_t marks = marked_lines(disabled);
  FUZZ_CHECK(marks >= present.size());
  FUZZ_CHECK(marks <= occurrences);
  const ReenableResult again = reenable_marked(disabled);
  FUZZ_CHECK(again.count == marks);
  FUZZ_CHECK(without_enabled_lines(again.text) == without_enabled_lines(enabled.text));
  FUZZ_CHECK(disable_sections(enabled.text, {}) == enabled.text);

  // No plugin cache here: only MCP servers with url lines count.
  for (const std::string_view source :
       {std::string_view(enabled.text), std::string_view(disabled)}) {
    for (const Extension& extension : collect_extensions(source, "/nonexistent/corvane-fuzz")) {
      FUZZ_CHECK(extension.section.starts_with("mcp_servers."));
      FUZZ_CHECK(!extension.endpoints.empty());
      for (const Endpoint& endpoint : extension.endpoints) {
        FUZZ_CHECK(!endpoint.host.empty());
        FUZZ_CHECK(endpoint.host.find_first_of("@/?#[]") == std::string::npos);
        FUZZ_CHECK(endpoint.port != 0);
      }
    }
  }
  return 0;
}
