/*
 * Turns the command-line arguments into ServiceOptions or into a message about the first problem
 * found. parse_service_options walks the list once: it sets plain flags itself, asks takes_value
 * whether a name uses up the next argument, and leaves checking and storing that value to
 * take_value. The TLS file names are gathered apart and enter the options only after the loop,
 * when both are known to be present.
 */
#include "service_options.h"

#include <arpa/inet.h>

#include <charconv>

namespace corvane::devgateway {
namespace {

// This is 17179869184, which the range text for --installer-size repeats, so change both together.
constexpr std::uint64_t kMaxInstallerSize = std::uint64_t{1} << 34;

template <typename Number>
std::expected<Number, std::string> parse_number(std::string_view name, std::string_view text,
                                                Number low, Number high, std::string_view range) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "80x" reads as 80 and only the
  // end test refuses it. Empty text and overflow arrive as errors.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::unexpected(std::string(name) + " needs a number from " + std::string(range) +
                           ", not \"" + std::string(text) + "\"");
  return value;
}

// Stores the value of one option that takes a value.
std::expected<void, std::string> take_value(ServiceOptions& options, std::string_view name,
                                            const std::string& value, TlsFiles& tls) {
  if (name == "--host") {
    if (!is_loopback_literal(value))
      return std::unexpected("--host must be an IPv4 loopback address such as 127.0.0.1, not \"" +
                             value + "\"");
    options.host = value;
  } else if (name == "--port") {
    const auto port = parse_number<int>(name, value, 0, 65535, "0 to 65535");
    if (!port) return std::unexpected(port.error());
    options.port = *port;
  } else if (name == "--installer-size") {
    const auto size =
        parse_number<std::uint64_t>(name, value, 0, kMaxInstallerSize, "0 to 17179869184");
    if (!size) return std::unexpected(size.error());
    options.installer_size = *size;
  } else {
    // Only the two TLS names get this far. A name added to takes_value without its own branch here
    // would be stored as the key file.
    if (value.empty()) return std::unexpected(std::string(name) + " needs a file name");
    (name == "--tls-cert" ? tls.certificate : tls.key) = value;
  }
  return {};
}

bool takes_value(std::string_view name) {
  return name == "--host" || name == "--port" || name == "--installer-size" ||
         name == "--tls-cert" || name == "--tls-key";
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
  TlsFiles tls;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      // Parsing goes on, so a bad argument after --help is still an error.
      options.help = true;
    } else if (name == "--seed-demo") {
      options.seed_demo = true;
    } else if (!takes_value(name)) {
      return std::unexpected("unknown argument \"" + name + "\"");
    } else if (i + 1 == args.size()) {
      // This must precede the ++i below, which would otherwise read past the end. The next
      // argument is taken whatever it looks like: in "--host --port" the host is "--port", which
      // is then refused.
      return std::unexpected(name + " needs a value");
    } else if (auto taken = take_value(options, name, args[++i], tls); !taken) {
      return std::unexpected(taken.error());
    }
  }
  // Empty means not given, which holds because take_value refuses empty file names.
  if (tls.certificate.empty() != tls.key.empty())
    return std::unexpected("--tls-cert and --tls-key go together");
  if (!tls.certificate.empty()) options.tls = std::move(tls);
  return options;
}

}  // namespace corvane::devgateway
