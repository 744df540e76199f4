/*
 * Builds a plain or TLS server and checks the certificate and key in two stages, so that a missing
 * file and unusable contents give different errors.
 */
#include "tls.h"

#include <filesystem>

namespace corvane::devgateway {

std::expected<std::unique_ptr<httplib::Server>, std::string> make_server(
    const ServiceOptions& options) {
  if (!options.tls) return std::make_unique<httplib::Server>();
  for (const std::string& path : {options.tls->certificate, options.tls->key}) {
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined counts as no regular
    // file.
    if (!std::filesystem::is_regular_file(path, error))
      return std::unexpected("cannot read \"" + path + "\"");
  }
  auto server = std::make_unique<httplib::SSLServer>(options.tls->certificate.c_str(),
                                                     options.tls->key.c_str());
  if (!server->is_valid())
    return std::unexpected("\"" + options.tls->certificate + "\" and \"" + options.tls->key +
                           "\" are not a PEM certificate chain and its private key");
  return server;
}

}  // namespace corvane::devgateway
