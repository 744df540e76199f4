/*
 * Adds a host to the proxy exclusion lists in KEY=value text and later takes it out again.
 * add_bypass puts a mark line directly above each exclusion line it rewrites or creates; the mark
 * carries the host and, for a rewritten line, the user's former line. remove_bypass works from
 * these marks alone, pairing each with the line below it and then restoring, trimming or dropping
 * that line. Both sides must agree on the mark's layout and on extended_line, and no state is kept
 * between calls.
 */
#include "config/proxy_bypass.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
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

// Both views point into the parsed line, so an Assignment is usable only while that text lives.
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

// Names match in exact case, and a blank value such as "HTTPS_PROXY=" does not count as a proxy.
bool sets_proxy(const Assignment& assignment) {
  return std::ranges::find(kProxyKeys, assignment.key) != kProxyKeys.end() &&
         !is_blank(assignment.value);
}

// Items of a comma-separated list are compared trimmed, exactly.
bool lists_host(std::string_view list, std::string_view host) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    // For the last item comma is npos, and substr cuts the oversized length to the end of the
    // list.
    if (trim(list.substr(start, comma - start)) == host) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// The value with trailing white space removed and leading white space kept.
std::string_view without_trailing_space(std::string_view value) {
  const std::string_view core = trim(value);
  if (core.empty()) return {};
  // The pointer difference counts the leading blanks: " a.com  " has offset 1 and a core of 5, so
  // the first 6 characters stay.
  return value.substr(0, static_cast<std::size_t>(core.data() - value.data()) + core.size());
}

// The host goes last: value " a.com " and host "gw" give "NO_PROXY= a.com,gw", a blank value gives
// "NO_PROXY=gw". remove_bypass compares lines with this exact output, so after a change of format,
// lines written earlier would look edited.
std::string extended_line(const Assignment& assignment, std::string_view host) {
  const std::string_view kept = without_trailing_space(assignment.value);
  std::string line(assignment.key);
  line += "=";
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
  // The text comes back byte for byte here, without the final newline that the rebuilt text below
  // gets.
  if (!proxied) return {std::string(text), false};

  BypassEdit edit;
  bool upper_seen = false;
  bool lower_seen = false;
  std::deque<std::string> rewritten;  // owns the new lines; a deque keeps them in place
  std::vector<std::string_view> out;
  const std::string marker = std::string(kBypassMarker) + std::string(host);
  for (const std::string_view line : lines) {
    const auto assignment = assignment_of(line);
    const bool excludes =
        assignment && (assignment->key == kUpperExclusion || assignment->key == kLowerExclusion);
    if (!excludes) {
      out.push_back(line);
      continue;
    }
    // Noted before the host check, so a line that already lists the host also keeps a second line
    // for its key from being added.
    upper_seen = upper_seen || assignment->key == kUpperExclusion;
    lower_seen = lower_seen || assignment->key == kLowerExclusion;
    if (lists_host(assignment->value, host)) {
      out.push_back(line);
      continue;
    }
    out.push_back(rewritten.emplace_back(marker + std::string(kBypassWas) + std::string(line)));
    out.push_back(rewritten.emplace_back(extended_line(*assignment, host)));
    edit.changed = true;
  }
  // A bare marker, without kBypassWas, tells the removal that there is no user line to bring back.
  // If only NO_PROXY was present, just no_proxy is added.
  for (const auto& [seen, key] :
       {std::pair{upper_seen, kUpperExclusion}, {lower_seen, kLowerExclusion}}) {
    if (seen) continue;
    out.push_back(marker);
    out.push_back(rewritten.emplace_back(std::string(key) + "=" + std::string(host)));
    edit.changed = true;
  }
  edit.text = join_lines(out) + "\n";
  return edit;
}

namespace {

struct BypassMark {
  std::string_view host;
  std::optional<std::string_view> was;  // the user's line before; none for a line we added
};

std::optional<BypassMark> bypass_mark(std::string_view line) {
  if (!line.starts_with(kBypassMarker)) return std::nullopt;
  const std::string_view rest = line.substr(kBypassMarker.size());
  // The first separator ends the host, so a former line that contains the separator itself still
  // comes back whole.
  const std::size_t was = rest.find(kBypassWas);
  if (was == std::string_view::npos) return BypassMark{rest, std::nullopt};
  return BypassMark{rest.substr(0, was), rest.substr(was + kBypassWas.size())};
}

// The line without the last item that equals `host`, the others as they were; none when that
// leaves no item.
std::optional<std::string> without_item(const Assignment& assignment, std::string_view host) {
  std::vector<std::string_view> items;
  const std::string_view list = assignment.value;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    items.push_back(list.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Searched from the end because extended_line appends the host last; one match goes, so
  // "a,gw,b,gw" becomes "a,gw,b".
  for (std::size_t i = items.size(); i-- > 0;) {
    if (trim(items[i]) != host) continue;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  // Blank leftovers count as no item: "gw," without "gw" leaves one empty piece and gives nullopt.
  if (std::ranges::all_of(items, [](std::string_view item) { return is_blank(item); }))
    return std::nullopt;
  std::string line(assignment.key);
  line += "=";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line += ",";
    line += items[i];
  }
  return line;
}

}  // namespace

BypassEdit remove_bypass(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  // Owns the edited lines that out merely views, so it must live until join_lines has run.
  std::deque<std::string> rewritten;
  std::vector<std::string_view> out;
  bool changed = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto mark = bypass_mark(lines[i]);
    if (!mark) {
      out.push_back(lines[i]);
      continue;
    }
    changed = true;
    const auto assignment =
        i + 1 < lines.size() ? assignment_of(lines[i + 1]) : std::optional<Assignment>();
    const bool excludes =
        assignment && (assignment->key == kUpperExclusion || assignment->key == kLowerExclusion);
    // The index is not advanced, so the following line gets its own turn and may be a mark itself.
    if (!excludes) continue;  // a stray mark goes alone
    ++i;
    // The line as the helper left it: the user's line comes back byte for byte.
    if (mark->was) {
      const auto before = assignment_of(*mark->was);
      // Rebuilding the line from the mark and finding it equal shows that nobody edited it since.
      if (before && before->key == assignment->key &&
          extended_line(*before, mark->host) == lines[i]) {
        out.push_back(*mark->was);
        continue;
      }
    } else if (lines[i] == std::string(assignment->key) + "=" + std::string(mark->host)) {
      continue;
    }
    // Edited since: only the helper's item leaves it.
    if (auto line = without_item(*assignment, mark->host)) {
      out.push_back(rewritten.emplace_back(std::move(*line)));
    } else if (mark->was) {
      // The user had a line for this key, so it stays with an empty value; a line the helper added
      // disappears instead.
      out.push_back(rewritten.emplace_back(std::string(assignment->key) + "="));
    }
  }
  if (!changed) return {std::string(text), false};
  std::string result = join_lines(out);
  // If no line is left, the result is empty text, not a lone newline.
  if (!out.empty()) result += "\n";
  const bool differs = result != text;
  return {std::move(result), differs};
}

}  // namespace corvane
