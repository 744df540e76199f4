// Disabling extensions whose endpoints cannot be reached, marked so that it can be undone.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/probe_pool.h"

namespace corvane {

// The comment that marks an `enabled = false` line written by this module.
inline constexpr std::string_view kSkipMarker = "# corvane 已跳过：此地址当前不可达";

struct ReenableResult {
  std::string text;
  std::size_t count = 0;
};

// An enabled plugin or MCP server section and the endpoints its URLs name.
struct Extension {
  std::string section;  // header text between the brackets
  std::string name;     // "plugin@marketplace" or the MCP server's name
  std::set<Endpoint> endpoints;

  friend bool operator==(const Extension&, const Extension&) = default;
};

struct SkipResult {
  std::string text;
  std::vector<std::string> skipped;
};

// Every line holding the skip marker becomes "enabled = true"; all lines end with "\n".
ReenableResult reenable_marked(std::string_view text);

// Enabled `[plugins."p@m"]` sections (URLs from plugins/cache/m/p/*/.mcp.json) and
// `[mcp_servers.x]` sections (their url lines) with at least one endpoint, in text order.
std::vector<Extension> collect_extensions(std::string_view text,
                                          const std::filesystem::path& codex_home);

// Host of an "https://" or "http://" URL without user information and port; an IPv6 address
// without its brackets.
std::optional<std::string> host_of(std::string_view url);

// TCP on the endpoint's port within `timeout`, then /usr/bin/curl in the endpoint's scheme; a curl
// that cannot start counts as reachable.
bool endpoint_reachable(const Endpoint& endpoint, std::chrono::seconds timeout);

// Marks the sections with these headers disabled: their first `enabled` line, or a new line right
// after the header when the section has none, becomes the marked line. Lines end with "\n".
std::string disable_sections(std::string_view text, const std::vector<std::string>& headers);

// Re-enables earlier marks, probes every endpoint (4 s each, in parallel) and disables the
// extensions whose endpoints all answered unreachable. Never fails: an endpoint without an answer
// counts as reachable.
SkipResult skip_unreachable(std::string_view text, const std::filesystem::path& codex_home);

// The same with another probe (for tests and measurements).
SkipResult skip_unreachable(std::string_view text, const std::filesystem::path& codex_home,
                            const EndpointProbe& probe);

}  // namespace corvane
