#include "service_options.h"

#include <arpa/inet.h>

#include <charconv>

namespace corvane::devgateway {
namespace {

std::expected<int, std::string> parse_port(std::string_view text) {
  int port = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return std::unexpected("--port needs a number from 0 to 65535, not \"" + std::string(text) +
                           "\"");
  return port;
}

}  // namespace

bool is_loopback_literal(std::string_view host) {
  in_addr address{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::expected<ServiceOptions, std::string> parse_service_options(
    std::span<const std::string> args) {
  ServiceOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name != "--host" && name != "--port")
      return std::unexpected("unknown argument \"" + name + "\"");
    if (i + 1 == args.size())
      return std::unexpected(name + " needs a value");
    const std::string& value = args[++i];
    if (name == "--host") {
      if (!is_loopback_literal(value))
        return std::unexpected("--host must be an IPv4 loopback address such as 127.0.0.1, not \"" +
                               value + "\"");
      options.host = value;
    } else {
      auto port = parse_port(value);
      if (!port)
        return std::unexpected(port.error());
      options.port = *port;
    }
  }
  return options;
}

}  // namespace corvane::devgateway
