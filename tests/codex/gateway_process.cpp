/*
 * Runs the gateway binary as a child with stdout and stderr on pipes, learns its scheme, host and
 * port from the first line it prints, and talks to it over HTTP. The constructor fills those
 * fields, origin() joins them, and the request helpers reach the child through client(). stop()
 * ends and reaps the child once; stopped_ turns later calls, the destructor's included, into
 * no-ops.
 */
#include "gateway_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "process.h"

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Leaves -1 behind, so closing twice is harmless and read_some() sees the end as already reached.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends what `fd` has within `wait`; closes it at its end. Returns false once it is closed.
bool read_some(int& fd, std::string& sink, std::chrono::milliseconds wait) {
  if (fd < 0) return false;
  pollfd entry{fd, POLLIN, 0};
  // A timeout and a failed poll both count as "still open", so callers need a deadline of their
  // own.
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return true;
  std::array<char, 4096> buffer{};
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  if (n > 0) {
    sink.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  close_fd(fd);
  return false;
}

}  // namespace

GatewayProcess::GatewayProcess(std::vector<std::string> args, std::filesystem::path ca)
    : ca_(std::move(ca)) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  try {
    pid_ = spawn_process(DEVGATEWAY_BINARY, args, {},
                         {Stream::null(), Stream::from(out[1]), Stream::from(err[1])});
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the raw descriptors must be
    // closed here.
    for (int fd : {out[0], out[1], err[0], err[1]})
      ::close(fd);
    throw;
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; with one left open, reading would never reach the
  // end of the output.
  out_ = out[0];
  err_ = err[0];

  std::string printed;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (printed.find('\n') == std::string::npos && Clock::now() < deadline &&
         read_some(out_, printed, std::chrono::milliseconds(100))) {
  }
  const std::size_t newline = printed.find('\n');
  constexpr std::string_view kPrefix = "listening on ";
  const std::size_t scheme_end = printed.find("://");
  const std::size_t colon = printed.rfind(':', newline);
  if (newline == std::string::npos || !printed.starts_with(kPrefix) ||
      scheme_end == std::string::npos || colon <= scheme_end) {
    // Kills and reaps the child before throwing, since no destructor will; its remaining output
    // goes into the message.
    const GatewayExit exit = stop(SIGKILL);
    throw std::runtime_error("devgateway did not report its port; stdout: " + printed + exit.out +
                             " stderr: " + exit.err);
  }
  line_ = printed.substr(0, newline);
  scheme_ = printed.substr(kPrefix.size(), scheme_end - kPrefix.size());
  host_ = printed.substr(scheme_end + 3, colon - scheme_end - 3);
  port_ = std::stoi(printed.substr(colon + 1, newline - colon - 1));
}

GatewayProcess::~GatewayProcess() {
  if (stopped_) return;
  const GatewayExit exit = stop(SIGTERM);
  // A clean stop prints nothing; anything else (a sanitizer report, a crash) fails the test.
  if (exit.exit_code != 0 || !exit.out.empty() || !exit.err.empty())
    ADD_FAILURE() << "devgateway ended with status " << exit.exit_code << "; stdout: " << exit.out
                  << " stderr: " << exit.err;
}

std::string GatewayProcess::origin() const {
  return scheme_ + "://" + host_ + ":" + std::to_string(port_);
}

std::string GatewayProcess::base_url() const {
  return origin() + "/v1";
}

httplib::Client GatewayProcess::client() const {
  httplib::Client client(origin());
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  if (!ca_.empty()) client.set_ca_cert_path(ca_.string());
  return client;
}

nlohmann::json GatewayProcess::requests() const {
  httplib::Client client = this->client();
  const httplib::Result answer = client.Get("/__test/requests");
  if (!answer || answer->status != 200)
    throw std::runtime_error("GET /__test/requests failed on port " + std::to_string(port_));
  return nlohmann::json::parse(answer->body);
}

void GatewayProcess::forget_requests() const {
  httplib::Client client = this->client();
  const httplib::Result answer = client.Delete("/__test/requests");
  if (!answer || answer->status != 204)
    throw std::runtime_error("DELETE /__test/requests failed on port " + std::to_string(port_));
}

std::vector<std::pair<std::string, std::string>> GatewayProcess::turn_requests() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const nlohmann::json& entry : requests()) {
    if (entry.value("path", "") != "/v1/responses" || entry.value("method", "") != "POST") continue;
    const auto text = [&](const char* key) {
      // The member must be present, as a const json cannot add it; a value that is no string, such
      // as null, becomes "".
      return entry[key].is_string() ? entry[key].get<std::string>() : std::string();
    };
    out.emplace_back(text("authorization"), text("model"));
  }
  return out;
}

GatewayExit GatewayProcess::stop(int signal) {
  GatewayExit exit;
  if (stopped_) return exit;
  stopped_ = true;
  ::kill(pid_, signal);
  int status = 0;
  bool reaped = false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Both pipes are emptied while waiting, because a child blocked on a full pipe could not exit.
  // The 20 ms polls also pace the waitpid() checks.
  while (!reaped && Clock::now() < deadline) {
    read_some(out_, exit.out, std::chrono::milliseconds(20));
    read_some(err_, exit.err, std::chrono::milliseconds(20));
    reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
  }
  if (!reaped) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Output can still sit in the pipes after the exit. The 2 s limit covers a descendant that
  // inherited a write end and holds it open.
  const auto drain_until = Clock::now() + std::chrono::seconds(2);
  // The single | reads both pipes in each round; || would skip stderr for as long as stdout stays
  // open.
  while (Clock::now() < drain_until && (read_some(out_, exit.out, std::chrono::milliseconds(20)) |
                                        read_some(err_, exit.err, std::chrono::milliseconds(20)))) {
  }
  close_fd(out_);
  close_fd(err_);
  // `reaped` stays false after the forced kill, so a late end gives -1 whatever the status says.
  exit.exit_code = reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit;
}

}  // namespace corvane::test
