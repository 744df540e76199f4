// add_bypass, fed a gateway URL on the first line and a .env text after it: lines other than the
// exclusion lines and their marks stay as they were and in order; an unchanged text keeps its
// lines; a changed one lists the host in every exclusion line, has both of them, a second pass
// changes nothing, and remove_bypass gives back the lines of a text that held no mark.
#include <optional>
#include <string>
#include <vector>

#include "bare_lines.h"
#include "config/lines.h"
#include "config/proxy_bypass.h"
#include "fuzz_check.h"

namespace {

using namespace corvane;

// The trimmed key of a `KEY=value` line; none for blank lines, comments and lines without "=".
std::optional<std::string_view> key_of(std::string_view line) {
  const std::string_view trimmed = trim(line);
  const std::size_t equals = line.find('=');
  if (trimmed.empty() || trimmed.front() == '#' || equals == std::string_view::npos)
    return std::nullopt;
  return trim(line.substr(0, equals));
}

bool excludes(std::string_view line) {
  const auto key = key_of(line);
  return key && (*key == "NO_PROXY" || *key == "no_proxy");
}

bool lists(std::string_view line, std::string_view host) {
  std::string_view list = line.substr(line.find('=') + 1);
  while (true) {
    const std::size_t comma = list.find(',');
    if (trim(list.substr(0, comma)) == host) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

std::vector<std::string_view> other_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (const std::string_view line : fuzz::bare_lines(text)) {
    if (!excludes(line) && !line.starts_with(kBypassMarker)) lines.push_back(line);
  }
  // Exclusion lines are appended after the old lines, blank ones included.
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t line_feed = input.find('\n');
  if (line_feed == std::string_view::npos) return 0;
  const auto host = host_of_gateway(input.substr(0, line_feed));
  if (!host) return 0;
  FUZZ_CHECK(!host->empty());
  const std::string_view env = input.substr(line_feed + 1);

  const BypassEdit edit = add_bypass(env, *host);
  if (!edit.changed) {
    FUZZ_CHECK(fuzz::bare_lines(edit.text) == fuzz::bare_lines(env));
    return 0;
  }
  FUZZ_CHECK(edit.text.ends_with('\n'));
  FUZZ_CHECK(other_lines(edit.text) == other_lines(env));

  // A host that is itself a list item (no comma, no surrounding space) is found again.
  if (host->find(',') != std::string::npos || trim(*host) != *host) return 0;
  bool upper = false;
  bool lower = false;
  for (const std::string_view line : split_lines(edit.text)) {
    if (!excludes(line)) continue;
    FUZZ_CHECK(lists(line, *host));
    upper = upper || *key_of(line) == "NO_PROXY";
    lower = lower || *key_of(line) == "no_proxy";
  }
  FUZZ_CHECK(upper && lower);
  const BypassEdit again = add_bypass(edit.text, *host);
  FUZZ_CHECK(!again.changed);
  FUZZ_CHECK(fuzz::bare_lines(again.text) == fuzz::bare_lines(edit.text));
  // A host as a checked gateway URL has it (no ";" or carriage return) is taken out again.
  if (host->find_first_of(";\r") != std::string::npos ||
      env.find(kBypassMarker) != std::string_view::npos) {
    return 0;
  }
  FUZZ_CHECK(fuzz::bare_lines(remove_bypass(edit.text).text) == fuzz::bare_lines(env));
  return 0;
}
