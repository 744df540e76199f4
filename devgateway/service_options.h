// The command line of the devgateway program.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvane::devgateway {

inline constexpr std::string_view kUsage =
    "usage: devgateway [--host 127.0.0.1] [--port N]\n"
    "  --host ADDR  an IPv4 loopback address (127.0.0.0/8); default 127.0.0.1\n"
    "  --port N     0 to 65535; 0 (the default) picks a free port\n"
    "Prints \"listening on http://ADDR:PORT\" once ready, then serves until SIGTERM or SIGINT.\n";

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  bool help = false;
};

// Parses the arguments after the program name; the error names the offending argument.
std::expected<ServiceOptions, std::string> parse_service_options(std::span<const std::string> args);

// Whether `host` is a dotted IPv4 literal in 127.0.0.0/8: the gateway never listens elsewhere.
bool is_loopback_literal(std::string_view host);

}  // namespace corvane::devgateway
