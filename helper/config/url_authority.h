// The part of an http(s) URL between the scheme and the path, as the host rules read it.
#pragma once

#include <optional>
#include <string_view>

namespace corvane {

// After a lower-case "https://" or "http://", up to the first "/", "?" or "#"; none for other
// schemes.
inline std::optional<std::string_view> url_authority(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  return rest.substr(0, rest.find_first_of("/?#"));
}

struct HostPort {
  std::string_view host;
  std::optional<std::string_view> port;  // the text after the ":" that follows the host
};

// "host[:port]" cut at the first ":", or "[v6][:port]" with the brackets dropped from the host;
// none when a bracket is not closed or something other than ":" follows it.
inline std::optional<HostPort> split_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = text.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    HostPort parts{text.substr(1, close - 1), std::nullopt};
    if (!after.empty()) parts.port = after.substr(1);
    return parts;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return HostPort{text, std::nullopt};
  return HostPort{text.substr(0, colon), text.substr(colon + 1)};
}

// Host and port of an http(s) URL with any user information dropped; none without a host or with
// a bracket left in it ("a]b", "[[::1]").
inline std::optional<HostPort> url_host_port(std::string_view url) {
  const auto authority = url_authority(url);
  if (!authority) return std::nullopt;
  std::string_view rest = *authority;
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  auto parts = split_host_port(rest);
  if (!parts || parts->host.empty() || parts->host.find_first_of("[]") != std::string_view::npos)
    return std::nullopt;
  return parts;
}

}  // namespace corvane
