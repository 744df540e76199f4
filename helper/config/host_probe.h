// One reachability probe of an endpoint: name resolution, a TCP connection to its port with a time
// limit, then one curl request in its own scheme whose printed HTTP status decides.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/endpoint.h"

namespace corvane {

inline constexpr std::string_view kCurlProgram = "/usr/bin/curl";

// True when some resolved address of `host` accepts a TCP connection on `port`; each address is
// tried in order with `timeout` of its own. A name that does not resolve gives false.
bool tcp_connects(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

// Standard output of `program` started with `args` and exactly the "NAME=value" entries of
// `environment` (no shell, standard input and error on /dev/null), or nothing when it cannot be
// started. A child still running after `limit` is killed and what it printed so far is returned.
std::optional<std::string> capture_output(const std::string& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit,
                                          const std::vector<std::string>& environment);

// What a probe's curl sees of this process's environment: the search path and the trust store
// settings; no keys and no proxy. Messages in the C locale.
std::vector<std::string> probe_environment();

// The curl arguments of one probe of "<scheme>://<host>:<port>/"; no configuration file is read
// and `timeout` is at least 1 s.
std::vector<std::string> curl_probe_arguments(const Endpoint& endpoint,
                                              std::chrono::seconds timeout);

// Curl's "%{http_code}" output read as text: "000" or nothing means no HTTP answer came.
bool http_code_answered(std::string_view output);

// TCP on the endpoint's port, then `curl` (a curl that cannot be started counts as an answer).
bool probe_endpoint(const Endpoint& endpoint, std::chrono::seconds timeout,
                    const std::string& curl);

}  // namespace corvane
