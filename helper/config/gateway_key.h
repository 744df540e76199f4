// The gateway key that `configure` writes into CODEX_HOME/.env and Codex sends in an HTTP header.
#pragma once

#include <cstddef>
#include <string_view>

#include "failure.h"

namespace corvane {

inline constexpr std::size_t kMinGatewayKeyLength = 8;
inline constexpr std::size_t kMaxGatewayKeyLength = 512;
// Besides ASCII letters and digits: the token characters of real keys (sk-proj-…, base64).
inline constexpr std::string_view kGatewayKeyPunctuation = "-._~+/=";

// Whether every character of `key` is one that no reader gives a meaning: dotenv (no `$`, quote,
// `#`, `\` or white space), TOML and an HTTP header (no control character); and its length fits.
bool is_gateway_key(std::string_view key);

// Refuses, with "API key 无效：…" and a reason that never quotes the key, what is_gateway_key
// refuses.
Status check_gateway_key(std::string_view key);

}  // namespace corvane
