// The devgateway program as a child process on 127.0.0.1 with a port it picked, for tests.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::test {

struct GatewayExit {
  int exit_code = -1;  // -1 when it ended by a signal or did not end in time
  std::string out;     // everything printed after the "listening on" line
  std::string err;
};

class GatewayProcess {
 public:
  // Starts the gateway and waits (at most 10 s) for its "listening on http://…:PORT" line.
  // Throws std::runtime_error when it does not come.
  explicit GatewayProcess(std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0"});
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;
  // Stops it like stop(SIGTERM) unless that was done.
  ~GatewayProcess();

  const std::string& listening_line() const { return line_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "http://HOST:PORT/v1", the base URL Codex is configured with.
  std::string base_url() const;

  // GET /__test/requests: the recorded requests; throws when the gateway does not answer.
  nlohmann::json requests() const;

  // Sends `signal` and waits up to 10 s for the exit (then SIGKILL), collecting the output.
  GatewayExit stop(int signal);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool stopped_ = false;
  std::string line_;
  std::string host_;
  int port_ = 0;
};

}  // namespace corvane::test
