/*
 * Edits the text of an environment file so that a given host is excluded from the proxy set there;
 * a separate function takes such a host out of a URL. The edit first looks for a proxy assignment
 * in the whole text, since it may stand below the exclusion lines. It then walks the lines once,
 * extends exclusion lists that lack the host, and appends whichever of the two spellings it did
 * not meet.
 */
#include "config/proxy_bypass.h"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "config/lines.h"
#include "config/url_authority.h"
#include "utf8.h"

namespace corvane {
namespace {

constexpr std::array<std::string_view, 6> kProxyKeys = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                                        "http_proxy",  "ALL_PROXY",   "all_proxy"};
constexpr std::string_view kUpperExclusion = "NO_PROXY";
constexpr std::string_view kLowerExclusion = "no_proxy";

struct Assignment {
  std::string_view key;    // trimmed
  std::string_view value;  // everything after the first "=", untrimmed
};

// Blank lines, "#" comments and lines without "=" assign nothing.
std::optional<Assignment> assignment_of(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Assignment{trim(line.substr(0, equals)), line.substr(equals + 1)};
}

bool sets_proxy(const Assignment& assignment) {
  return std::ranges::find(kProxyKeys, assignment.key) != kProxyKeys.end() &&
         !is_blank(assignment.value);
}

// Items of a comma-separated list are compared trimmed, exactly.
bool lists_host(std::string_view list, std::string_view host) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    // Without a further comma, npos - start is at least the remaining length, and substr cuts it
    // to the end of the list. "a, b" is thus compared as "a" and "b".
    if (trim(list.substr(start, comma - start)) == host) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// The value with trailing white space removed and leading white space kept.
std::string_view without_trailing_space(std::string_view value) {
  const std::string_view core = trim(value);
  if (core.empty()) return {};
  // The pointer difference is the number of leading white space characters, as the trimmed view
  // lies inside `value`: "  a.com " gives 2 + 5, so the first 7 characters are kept.
  return value.substr(0, static_cast<std::size_t>(core.data() - value.data()) + core.size());
}

std::string extended_line(const Assignment& assignment, std::string_view host) {
  const std::string_view kept = without_trailing_space(assignment.value);
  std::string line(assignment.key);
  line += "=";
  // A blank list takes the host alone, without a leading comma. `NO_PROXY = a.com ` with host gw
  // becomes `NO_PROXY= a.com,gw`.
  if (!kept.empty()) {
    line += kept;
    line += ",";
  }
  line += host;
  return line;
}

}  // namespace

std::optional<std::string> host_of_gateway(std::string_view url) {
  const auto authority = url_authority(url);
  if (!authority) return std::nullopt;
  const auto parts = split_host_port(*authority);
  if (!parts || parts->host.empty()) return std::nullopt;
  return std::string(parts->host);
}

BypassEdit add_bypass(std::string_view text, std::string_view host) {
  const std::vector<std::string_view> lines = split_lines(text);
  const bool proxied = std::ranges::any_of(lines, [](std::string_view line) {
    const auto assignment = assignment_of(line);
    return assignment && sets_proxy(*assignment);
  });
  if (!proxied) return {std::string(text), false};

  BypassEdit edit;
  bool upper_seen = false;
  bool lower_seen = false;
  std::deque<std::string> rewritten;  // owns the new lines; a deque keeps them in place
  std::vector<std::string_view> out;
  for (const std::string_view line : lines) {
    const auto assignment = assignment_of(line);
    const bool excludes =
        assignment && (assignment->key == kUpperExclusion || assignment->key == kLowerExclusion);
    if (!excludes) {
      out.push_back(line);
      continue;
    }
    // Noted before the host check, so a line that already lists the host counts as present and no
    // second one is appended.
    upper_seen = upper_seen || assignment->key == kUpperExclusion;
    lower_seen = lower_seen || assignment->key == kLowerExclusion;
    if (lists_host(assignment->value, host)) {
      out.push_back(line);
      continue;
    }
    // `out` holds a view of the new string until join_lines runs. A growing vector could move its
    // strings and leave views of short ones dangling.
    out.push_back(rewritten.emplace_back(extended_line(*assignment, host)));
    edit.changed = true;
  }
  // The spellings are tracked apart because programs differ in which one they read. A text with
  // NO_PROXY=a but no lower-case line gains no_proxy=gw at its end.
  for (const auto& [seen, key] :
       {std::pair{upper_seen, kUpperExclusion}, {lower_seen, kLowerExclusion}}) {
    if (seen) continue;
    out.push_back(rewritten.emplace_back(std::string(key) + "=" + std::string(host)));
    edit.changed = true;
  }
  // The lines are joined anew even when `changed` is still false.
  edit.text = join_lines(out) + "\n";
  return edit;
}

}  // namespace corvane
