// Where an extension's URL is served: scheme, host and port, the unit that is probed.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // an IPv6 address without brackets
  std::uint16_t port = 0;

  // "scheme://host:port", the IPv6 address in brackets.
  std::string origin() const;

  friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

// The endpoint of an "https://" or "http://" URL (lower case): the host without user information,
// the port written in the URL or 443 / 80. None for other schemes, an empty host or a port that is
// not a number from 1 to 65535.
std::optional<Endpoint> endpoint_of(std::string_view url);

}  // namespace corvane
