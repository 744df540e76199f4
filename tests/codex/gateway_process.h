// The devgateway program as a child process on 127.0.0.1 with a port it picked, for tests.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

struct GatewayExit {
  int exit_code = -1;  // -1 when it ended by a signal or did not end in time
  std::string out;     // everything printed after the "listening on" line
  std::string err;
};

class GatewayProcess {
 public:
  // Starts the gateway and waits (at most 10 s) for its "listening on http(s)://…:PORT" line.
  // Throws std::runtime_error when it does not come. `ca` is the certificate authority that
  // clients made by client() trust when the gateway serves HTTPS.
  explicit GatewayProcess(std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0"},
                          std::filesystem::path ca = {});
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;
  // Stops it like stop(SIGTERM) unless that was done; an unclean end fails the running test.
  ~GatewayProcess();

  const std::string& listening_line() const { return line_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& scheme() const { return scheme_; }
  // "SCHEME://HOST:PORT", the service's base URL.
  std::string origin() const;
  // "SCHEME://HOST:PORT/v1", the base URL Codex is configured with.
  std::string base_url() const;
  // A client of the gateway with 5 s to connect and 10 s to read, trusting the CA given.
  httplib::Client client() const;

  // GET /__test/requests: the recorded requests; throws when the gateway does not answer.
  nlohmann::json requests() const;
  // DELETE /__test/requests: the log starts over. Throws when the gateway does not answer.
  void forget_requests() const;
  // Authorization and model of every POST /v1/responses (a Codex turn) in the log.
  std::vector<std::pair<std::string, std::string>> turn_requests() const;

  // Sends `signal` and waits up to 10 s for the exit (then SIGKILL), collecting the output.
  GatewayExit stop(int signal);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool stopped_ = false;
  std::filesystem::path ca_;
  std::string line_;
  std::string scheme_;
  std::string host_;
  int port_ = 0;
};

}  // namespace corvane::test
