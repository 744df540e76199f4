// The gateway base URL that `configure` may write into config.toml and whose host goes into .env.
#pragma once

#include <string_view>

#include "failure.h"

namespace corvane {

// Refuses, with "gateway base URL 无效：…" and a reason, a URL that is not valid UTF-8 or holds
// white space or control characters anywhere, and an http(s) URL whose authority is not a host
// name, an IPv4 address or a bracketed IPv6 address with an optional port 1-65535 (no user
// information). URLs of other forms carry no host for .env and are left to Codex.
Status check_gateway_url(std::string_view url);

}  // namespace corvane
