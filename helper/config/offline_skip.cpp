/*
 * Takes a config text, switches off the plugin and MCP server sections whose endpoints do not
 * answer, and returns the new text with the names it switched off. A run has a fixed order: lines
 * marked earlier are turned back on, enabled sections are collected with their endpoints, the
 * endpoints are probed, and unreachable sections get a marked line. Re-enabling has to come first,
 * because collection drops disabled sections and an extension skipped once would otherwise not be
 * probed again. A section disabled without the marker stays disabled. Parsing goes line by line on
 * views, so the text must outlive them.
 */
#include "config/offline_skip.h"

#include <algorithm>

#include "codex_home.h"
#include "config/host_probe.h"
#include "config/lines.h"
#include "config/url_authority.h"
#include "file_io.h"
#include "utf8.h"

namespace corvane {
namespace {

constexpr std::string_view kMarkedLine = "enabled = false # corvane 已跳过：此地址当前不可达";
// Ties what is written to what is searched for: reenable_marked finds its lines by kSkipMarker
// alone, so a marked line without it could not be undone.
static_assert(kMarkedLine.ends_with(kSkipMarker));
constexpr std::string_view kReenabledLine = "enabled = true";
constexpr std::chrono::seconds kProbeTimeout{4};

constexpr std::string_view kPluginPrefix = "plugins.\"";
constexpr std::string_view kMcpPrefix = "mcp_servers.";

// Lines joined, each followed by "\n".
std::string lines_text(const std::vector<std::string_view>& lines) {
  return lines.empty() ? std::string() : join_lines(lines) + "\n";
}

// The header text of a section line: "[" … "]" once trimmed, the inside untrimmed.
std::optional<std::string_view> section_header(std::string_view line) {
  const std::string_view trimmed = trim(line);
  // The size test comes first because front() and back() need a non-empty view. "[[x]]" yields
  // "[x]", which matches neither tracked prefix but still ends the section before it.
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
  return trimmed.substr(1, trimmed.size() - 2);
}

enum class Kind { kPlugin, kMcpServer };

struct Tracked {
  Kind kind;
  std::string_view name;
};

std::optional<Tracked> extension_kind(std::string_view header) {
  if (header.size() <= 8) return std::nullopt;
  if (header.starts_with(kPluginPrefix) && header.size() > kPluginPrefix.size() &&
      header.ends_with('"')) {
    // The prefix includes the opening quote and the extra 1 drops the closing one: `plugins."a@b"`
    // has 13 characters, the prefix 9, so the 3 of `a@b` remain.
    return Tracked{Kind::kPlugin,
                   header.substr(kPluginPrefix.size(), header.size() - kPluginPrefix.size() - 1)};
  }
  if (header.starts_with(kMcpPrefix))
    return Tracked{Kind::kMcpServer, header.substr(kMcpPrefix.size())};
  return std::nullopt;
}

// The trimmed value of a line whose key (trimmed text before the first "=") is `enabled`.
std::optional<std::string_view> enabled_value(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "enabled")
    return std::nullopt;
  return trim(line.substr(equals + 1));
}

// A line starting with "url": the rest after spaces and "=" signs, trimmed, quotes stripped.
std::optional<std::string_view> url_value(std::string_view line) {
  std::string_view rest = trim(line);
  if (!rest.starts_with("url")) return std::nullopt;
  rest.remove_prefix(3);
  rest.remove_prefix(std::min(rest.find_first_not_of(" ="), rest.size()));
  rest = trim(rest);
  while (!rest.empty() && rest.front() == '"')
    rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"')
    rest.remove_suffix(1);
  return rest;
}

// The first quoted string after each `"url"` of a package file; escapes are not interpreted.
std::vector<std::string_view> package_urls(std::string_view json) {
  constexpr std::string_view kKey = "\"url\"";
  std::vector<std::string_view> urls;
  for (std::size_t at = json.find(kKey); at != std::string_view::npos;
       at = json.find(kKey, at + kKey.size())) {
    const std::size_t open = json.find('"', at + kKey.size());
    const std::size_t close = open == std::string_view::npos ? open : json.find('"', open + 1);
    if (close == std::string_view::npos) break;
    urls.push_back(json.substr(open + 1, close - open - 1));
  }
  return urls;
}

void add_endpoints(std::set<Endpoint>& endpoints, const std::vector<std::string_view>& urls) {
  for (const std::string_view url : urls) {
    // Text that yields no endpoint is dropped, and the set merges URLs that share one.
    if (auto endpoint = endpoint_of(url)) endpoints.insert(std::move(*endpoint));
  }
}

// Endpoints of every package of "plugin@marketplace" under plugins/cache; unreadable ones are
// skipped.
std::set<Endpoint> plugin_endpoints(std::string_view name,
                                    const std::filesystem::path& codex_home) {
  std::set<Endpoint> endpoints;
  const std::size_t at = name.find('@');
  // Both halves become directory names, so neither may be empty: "p@m" leads to m/p under the
  // cache, while "@m", "p@" and "p" give no endpoints.
  if (at == std::string_view::npos || at == 0 || at + 1 == name.size()) return endpoints;
  const std::filesystem::path packages = codex_home / names::kPluginCache /
                                         std::string(name.substr(at + 1)) /
                                         std::string(name.substr(0, at));
  std::error_code error;
  // A missing directory sets `error` in the constructor, so the loop is not entered. An error
  // while advancing ends the loop and keeps the endpoints gathered so far.
  for (std::filesystem::directory_iterator entry(packages, error), end; !error && entry != end;
       entry.increment(error)) {
    const auto bytes = read_file_bytes(entry->path() / ".mcp.json");
    if (bytes && is_valid_utf8(*bytes)) add_endpoints(endpoints, package_urls(*bytes));
  }
  return endpoints;
}

// The section being read; its views point into the config text. `enabled` starts as true because a
// section without such a line counts as enabled.
struct OpenSection {
  std::string_view header;
  Tracked tracked;
  bool enabled = true;
  std::vector<std::string_view> urls;
};

}  // namespace

ReenableResult reenable_marked(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::size_t count = 0;
  for (std::string_view& line : lines) {
    if (line.find(kSkipMarker) != std::string_view::npos) {
      // The whole line is replaced, wherever the marker stands in it.
      line = kReenabledLine;
      ++count;
    }
  }
  return {lines_text(lines), count};
}

std::optional<std::string> host_of(std::string_view url) {
  const auto parts = url_host_port(url);
  if (!parts) return std::nullopt;
  return std::string(parts->host);
}

std::vector<Extension> collect_extensions(std::string_view text,
                                          const std::filesystem::path& codex_home) {
  std::vector<Extension> extensions;
  std::optional<OpenSection> open;
  // Records the section read so far if it is enabled and has an endpoint. It runs at the next
  // header and once more after the loop, or the last section would be lost. A plugin's endpoints
  // come from its package files, so url lines in its section have no effect. Header and name are
  // copied, so the result does not depend on the text.
  const auto finish = [&] {
    if (!open || !open->enabled) return;
    std::set<Endpoint> endpoints;
    if (open->tracked.kind == Kind::kPlugin)
      endpoints = plugin_endpoints(open->tracked.name, codex_home);
    else
      add_endpoints(endpoints, open->urls);
    if (!endpoints.empty()) {
      extensions.push_back(
          {std::string(open->header), std::string(open->tracked.name), std::move(endpoints)});
    }
  };
  for (const std::string_view line : split_lines(text)) {
    if (const auto header = section_header(line)) {
      finish();
      // Done for untracked headers too, so that their lines are not credited to the extension
      // above.
      open.reset();
      if (const auto tracked = extension_kind(*header))
        open = OpenSection{*header, *tracked, true, {}};
    } else if (!open) {
      continue;
    } else if (const auto value = enabled_value(line)) {
      // A prefix test, so `false # off` still counts as disabled. With several `enabled` lines the
      // last one decides.
      open->enabled = !value->starts_with("false");
    } else if (const auto url = url_value(line)) {
      open->urls.push_back(*url);
    }
  }
  finish();
  return extensions;
}

bool endpoint_reachable(const Endpoint& endpoint, std::chrono::seconds timeout) {
  return probe_endpoint(endpoint, timeout, std::string(kCurlProgram));
}

// Needs two passes, because at a header it must already be known whether an `enabled` line comes
// further down: adding another would assign the key twice, which TOML forbids. `[mcp_servers.a]`
// with just a url line gains the marked line between the two; if `enabled = true` follows the url,
// that line is replaced where it stands.
std::string disable_sections(std::string_view text, const std::vector<std::string>& headers) {
  if (headers.empty()) return std::string(text);
  const std::vector<std::string_view> lines = split_lines(text);
  const std::set<std::string_view> wanted(headers.begin(), headers.end());

  // Listed headers that have an `enabled` line in some section of that header.
  std::set<std::string_view> with_setting;
  std::optional<std::string_view> current;
  for (const std::string_view line : lines) {
    if (const auto header = section_header(line))
      current = header;
    else if (current && wanted.contains(*current) && enabled_value(line))
      with_setting.insert(*current);
  }

  std::vector<std::string_view> out;
  out.reserve(lines.size() + headers.size());
  bool pending = false;  // the current section's first `enabled` line is still to be marked
  for (const std::string_view line : lines) {
    if (const auto header = section_header(line)) {
      out.push_back(line);
      pending = wanted.contains(*header) && with_setting.contains(*header);
      if (wanted.contains(*header) && !pending) out.push_back(kMarkedLine);
    } else if (pending && enabled_value(line)) {
      out.push_back(kMarkedLine);
      // Later `enabled` lines of this section are copied unchanged.
      pending = false;
    } else {
      out.push_back(line);
    }
  }
  return lines_text(out);
}

SkipResult skip_unreachable(std::string_view text, const std::filesystem::path& codex_home) {
  return skip_unreachable(text, codex_home, [](const Endpoint& endpoint) {
    return endpoint_reachable(endpoint, kProbeTimeout);
  });
}

SkipResult skip_unreachable(std::string_view text, const std::filesystem::path& codex_home,
                            const EndpointProbe& probe) {
  std::string enabled = reenable_marked(text).text;
  const std::vector<Extension> extensions = collect_extensions(enabled, codex_home);
  // With nothing to probe, the result is still the re-enabled text, not the input.
  if (extensions.empty()) return {std::move(enabled), {}};

  // Pooled in one set so that an endpoint shared by several extensions is probed once.
  std::set<Endpoint> endpoints;
  for (const Extension& extension : extensions)
    endpoints.insert(extension.endpoints.begin(), extension.endpoints.end());
  const std::map<Endpoint, bool> answers = probe_all(endpoints, probe);

  std::vector<std::string> headers;
  std::vector<std::string> skipped;
  for (const Extension& extension : extensions) {
    // all_of is true for an empty set, so this relies on collect_extensions leaving out extensions
    // without endpoints. One reachable or unanswered endpoint is enough to keep an extension: with
    // A answered false and B missing from `answers`, it stays enabled.
    const bool unreachable =
        std::ranges::all_of(extension.endpoints, [&](const Endpoint& endpoint) {
          const auto answer = answers.find(endpoint);
          return answer != answers.end() && !answer->second;
        });
    if (unreachable) {
      headers.push_back(extension.section);
      skipped.push_back(extension.name);
    }
  }
  return {disable_sections(enabled, headers), std::move(skipped)};
}

}  // namespace corvane
