// Keeps gateway requests away from a proxy set in CODEX_HOME/.env.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct BypassEdit {
  std::string text;
  bool changed = false;
};

// Host of an "https://" or "http://" URL: the text before the first "/", "?" or "#", cut at the
// first ":", or the address inside the brackets of an IPv6 literal. User information is kept.
// Other schemes and empty hosts give nothing.
std::optional<std::string> host_of_gateway(std::string_view url);

// Adds `host` to NO_PROXY and no_proxy (adding missing lines) when the text sets a non-blank
// proxy; without a proxy the text comes back as it was. Output lines end with "\n".
BypassEdit add_bypass(std::string_view text, std::string_view host);

}  // namespace corvane
