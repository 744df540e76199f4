// The command line of the devgateway program.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::devgateway {

inline constexpr std::string_view kUsage =
    "usage: devgateway [--host 127.0.0.1] [--port N] [--tls-cert FILE --tls-key FILE]\n"
    "                  [--seed-demo] [--installer-size BYTES]\n"
    "  --host ADDR            an IPv4 loopback address (127.0.0.0/8); default 127.0.0.1\n"
    "  --port N               0 to 65535; 0 (the default) picks a free port\n"
    "  --tls-cert FILE        serve HTTPS with this PEM certificate chain (needs --tls-key)\n"
    "  --tls-key FILE         the PEM private key of --tls-cert\n"
    "  --seed-demo            add the demo account 13800138000 / demo1234 with a balance and "
    "bills\n"
    "  --installer-size BYTES size of the generated desktop installer; default 4194304\n"
    "Prints \"listening on http://ADDR:PORT\" (https with TLS) once ready, then serves until "
    "SIGTERM\n"
    "or SIGINT.\n";

struct TlsFiles {
  std::string certificate;
  std::string key;
};

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::optional<TlsFiles> tls;
  bool seed_demo = false;
  std::uint64_t installer_size = 4 * 1024 * 1024;
  bool help = false;
};

// Parses the arguments after the program name; the error names the offending argument.
std::expected<ServiceOptions, std::string> parse_service_options(std::span<const std::string> args);

// Whether `host` is a dotted IPv4 literal in 127.0.0.0/8: the gateway never listens elsewhere.
bool is_loopback_literal(std::string_view host);

}  // namespace corvane::devgateway
