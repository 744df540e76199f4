// The HTTP server of the service: plain, or HTTPS with a certificate and key in PEM files.
#pragma once

#include <httplib.h>

#include <expected>
#include <memory>
#include <string>

#include "service_options.h"

namespace corvane::devgateway {

// An httplib::SSLServer when the options name a certificate and key, else an httplib::Server.
// The error says which file could not be used.
std::expected<std::unique_ptr<httplib::Server>, std::string> make_server(
    const ServiceOptions& options);

}  // namespace corvane::devgateway
