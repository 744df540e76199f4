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

// Each exclusion line the helper adds or extends has this comment right above it, followed by the
// host and, for a line of the user's, "; the line was: " and that line as it was, so that exactly
// the helper's entries can be taken out again.
inline constexpr std::string_view kBypassMarker = "# corvane: proxy bypass (managed) for ";
inline constexpr std::string_view kBypassWas = "; the line was: ";

// Adds `host` to NO_PROXY and no_proxy (adding missing lines), each change marked, when the text
// sets a non-blank proxy; without a proxy the text comes back as it was. An entry already listed
// (the user's own) is left as it is and unmarked. Output lines end with "\n".
BypassEdit add_bypass(std::string_view text, std::string_view host);

// Takes out the entries add_bypass marked, and only those: a line it added goes, a line of the
// user's gets back the text it had; when the user has since edited such a line, only the helper's
// item leaves it. The user's own entries stay, one equal to the helper's too. Output lines end
// with "\n" when something changed; otherwise the text comes back as it was.
BypassEdit remove_bypass(std::string_view text);

}  // namespace corvane
