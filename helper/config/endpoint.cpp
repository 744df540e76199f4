#include "config/endpoint.h"

#include <charconv>

#include "config/url_authority.h"

namespace corvane {
namespace {

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;

}  // namespace

std::string Endpoint::origin() const {
  // The port is stored apart, so a colon in the host means IPv6; without brackets "::1" and port
  // 80 would run together.
  const bool v6 = host.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<Endpoint> endpoint_of(std::string_view url) {
  const auto parts = url_host_port(url);
  if (!parts) return std::nullopt;

  Endpoint endpoint;
  endpoint.scheme = url.starts_with("https://") ? "https" : "http";
  endpoint.host = std::string(parts->host);
  endpoint.port = endpoint.scheme == "https" ? kHttpsPort : kHttpPort;
  if (parts->port && !parts->port->empty()) {
    const std::string_view digits = *parts->port;
    // Wider than the port field, so 65536 is seen as out of range and does not wrap to 0.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
      return std::nullopt;
    endpoint.port = static_cast<std::uint16_t>(value);
  }
  return endpoint;
}

}  // namespace corvane
