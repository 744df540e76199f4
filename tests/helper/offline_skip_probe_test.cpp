#include "config/offline_skip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/host_probe.h"
#include "private_loopback.h"
#include "process.h"
#include "temp_dir.h"
#include "unique_fd.h"

#include "offline_skip_fixture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The probes' tests bind fixed loopback addresses on port 443; each test process holds them in a
// network namespace of its own.
[[maybe_unused]] const bool kPrivateLoopback = test::enter_private_loopback();
using test::ChildProcess;
using test::Endpoints;
using test::https;
using test::TempDir;
using test::write_file;

constexpr std::string_view kOpenssl = "/usr/bin/openssl";

void clear_proxy_variables() {
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
}

// A TCP socket bound to `address`:443; without listening, connections to it are refused.
class LoopbackPort {
 public:
  LoopbackPort(const std::string& address, bool listening)
      : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(443);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        (listening && ::listen(socket_.get(), 16) != 0)) {
      throw std::runtime_error("cannot bind " + address + ":443: " + std::strerror(errno));
    }
  }

 private:
  UniqueFd socket_;
};

// Waits until a server child accepts TCP connections at `address`:443.
void await_listener(const std::string& address) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!tcp_connects(address, 443, 1s)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("no server came up at " + address + ":443");
    std::this_thread::sleep_for(20ms);
  }
}

void run_openssl(const std::vector<std::string>& args) {
  const auto result = test::run_process(std::string(kOpenssl), args);
  if (result.exit_code != 0)
    throw std::runtime_error("openssl " + args.front() + " failed: " + result.err);
}

// A throwaway certificate authority and one server certificate for some IP addresses.
struct TestPki {
  std::filesystem::path ca;
  std::filesystem::path cert;
  std::filesystem::path key;
};

TestPki make_pki(const std::filesystem::path& dir, const std::vector<std::string>& addresses) {
  const TestPki pki{dir / "ca.crt", dir / "server.crt", dir / "server.key"};
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  std::vector<std::string> ca_args = {"req", "-x509"};
  ca_args.insert(ca_args.end(), ec.begin(), ec.end());
  ca_args.insert(ca_args.end(),
                 {"-keyout", (dir / "ca.key").string(), "-out", pki.ca.string(), "-subj",
                  "/CN=corvane test CA", "-days", "2", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  run_openssl(ca_args);
  std::vector<std::string> csr_args = {"req", "-new"};
  csr_args.insert(csr_args.end(), ec.begin(), ec.end());
  csr_args.insert(csr_args.end(), {"-keyout", pki.key.string(), "-out",
                                   (dir / "server.csr").string(), "-subj", "/CN=loopback"});
  run_openssl(csr_args);
  std::string names = "subjectAltName=";
  for (const auto& address : addresses)
    names += (names.ends_with('=') ? "IP:" : ",IP:") + address;
  write_file(dir / "server.ext", names + "\n");
  run_openssl({"x509", "-req", "-in", (dir / "server.csr").string(), "-CA", pki.ca.string(),
               "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-out", pki.cert.string(),
               "-days", "2", "-extfile", (dir / "server.ext").string()});
  return pki;
}

// `openssl s_server -www`: answers every HTTPS request with 200.
std::unique_ptr<ChildProcess> start_tls_server(const TestPki& pki, const std::string& address) {
  auto server = std::make_unique<ChildProcess>(
      std::string(kOpenssl),
      std::vector<std::string>{"s_server", "-accept", address + ":443", "-cert", pki.cert.string(),
                               "-key", pki.key.string(), "-www", "-quiet"});
  await_listener(address);
  return server;
}

// Sets a variable of the test process (curl inherits it) and puts the old state back.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
  ~EnvironmentVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool have_tools() {
  return std::filesystem::exists(kOpenssl) && std::filesystem::exists(kCurlProgram);
}

TEST(EndpointReachable, RefusedPortsAndFailedTlsAreUnreachableAnHttpsAnswerIsReachable) {
  if (!have_tools()) GTEST_SKIP() << "needs /usr/bin/openssl and /usr/bin/curl";
  clear_proxy_variables();
  const TempDir dir;
  const TestPki pki = make_pki(dir.path(), {"127.0.0.3"});
  const LoopbackPort closed("127.0.0.2", false);
  const auto server = start_tls_server(pki, "127.0.0.3");

  {
    const EnvironmentVariable trust("CURL_CA_BUNDLE", pki.ca.string());
    EXPECT_FALSE(endpoint_reachable(https("127.0.0.2"), 4s));
    EXPECT_TRUE(endpoint_reachable(https("127.0.0.3"), 4s));
  }
  std::filesystem::create_directory(dir / "other");
  const TestPki stranger = make_pki(dir / "other", {"127.0.0.3"});
  const EnvironmentVariable distrust("CURL_CA_BUNDLE", stranger.ca.string());
  // curl prints "000" after a failed handshake
  EXPECT_FALSE(endpoint_reachable(https("127.0.0.3"), 4s));
}

TEST(EndpointReachable, HttpErrorStatusesAreReachable) {
  constexpr std::string_view kPython = "/usr/bin/python3";
  if (!have_tools() || !std::filesystem::exists(kPython))
    GTEST_SKIP() << "needs /usr/bin/openssl, /usr/bin/curl and /usr/bin/python3";
  clear_proxy_variables();
  // An HTTPS server answering every request with one status.
  constexpr std::string_view kServer = R"(
import socket, ssl, sys
address, status, cert, key = sys.argv[1:5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((address, 443))
server.listen(16)
while True:
    connection, _ = server.accept()
    try:
        with context.wrap_socket(connection, server_side=True) as tls:
            tls.recv(65536)
            tls.sendall(("HTTP/1.1 %s Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                         % status).encode())
    except OSError:
        connection.close()
)";
  const TempDir dir;
  const TestPki pki = make_pki(dir.path(), {"127.0.0.4", "127.0.0.5"});
  const EnvironmentVariable trust("CURL_CA_BUNDLE", pki.ca.string());
  for (const auto& [address, status] : {std::pair{"127.0.0.4", "403"}, {"127.0.0.5", "500"}}) {
    const ChildProcess server(std::string(kPython), {"-c", std::string(kServer), address, status,
                                                     pki.cert.string(), pki.key.string()});
    await_listener(address);
    EXPECT_TRUE(endpoint_reachable(https(address), 4s)) << status;
  }
}

TEST(EndpointReachable, DecidesByWhatCurlPrintsInAnEnvironmentWithoutKeysOrProxies) {
  const TempDir dir;
  const LoopbackPort accepting("127.0.0.6", true);
  const LoopbackPort closed("127.0.0.7", false);
  // Stands in for curl: records its arguments and environment and prints the file curl.output.
  const auto curl = dir / "curl";
  write_file(curl,
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n/usr/bin/env > \"$0.env\"\n"
             "exec /bin/cat \"$0.output\"\n");
  std::filesystem::permissions(curl, std::filesystem::perms::owner_all);
  // What the helper's caller may have set: keys and proxies stay out, the trust store stays in.
  const EnvironmentVariable user_key("OPENAI_API_KEY", "sk-user-secret");
  const EnvironmentVariable gateway_key("CORVANE_BEARER_TOKEN", "sk-gateway-secret");
  const EnvironmentVariable proxy("HTTPS_PROXY", "http://127.0.0.1:9");
  const EnvironmentVariable bypass("no_proxy", "*");
  const EnvironmentVariable home("HOME", dir.path().string());  // where a .curlrc would be
  const EnvironmentVariable trust("CURL_CA_BUNDLE", (dir / "ca.pem").string());

  const struct {
    std::string_view output;
    bool reachable;
  } cases[] = {
      {"200", true},  {"403", true},       {"500\n", true}, {"\xff", true},
      {"000", false}, {" 000\r\n", false}, {"", false},
  };
  for (const auto& c : cases) {
    write_file(dir / "curl.output", c.output);
    EXPECT_EQ(probe_endpoint(https("127.0.0.6"), 4s, curl.string()), c.reachable)
        << testing::PrintToString(std::string(c.output));
  }
  EXPECT_EQ(test::read_file(dir / "curl.args"),
            "-q\n--silent\n--show-error\n--globoff\n--output\n/dev/null\n--max-time\n4\n"
            "--write-out\n%{http_code}\nhttps://127.0.0.6:443/\n");
  write_file(dir / "curl.output", "404");
  EXPECT_TRUE(probe_endpoint({"http", "127.0.0.6", 443}, 4s, curl.string()));
  EXPECT_TRUE(test::read_file(dir / "curl.args").ends_with("\nhttp://127.0.0.6:443/\n"));

  std::vector<std::string> expected = {"LC_ALL=C"};
  for (const char* name : {"PATH", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (const char* value = std::getenv(name)) expected.push_back(std::string(name) + "=" + value);
  }
  std::vector<std::string> seen;
  std::istringstream lines(test::read_file(dir / "curl.env"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("PWD=")) seen.push_back(line);  // the shell's own
  }
  std::ranges::sort(expected);
  std::ranges::sort(seen);
  EXPECT_EQ(seen, expected);

  // Without curl a TCP connection decides; a refused one never starts curl.
  EXPECT_TRUE(probe_endpoint(https("127.0.0.6"), 4s, (dir / "no-curl").string()));
  std::filesystem::remove(dir / "curl.args");
  EXPECT_FALSE(probe_endpoint(https("127.0.0.7"), 4s, curl.string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "curl.args"));
}

TEST(CaptureOutput, ReadsStandardOutputOnlyAndEndsAChildPastItsLimit) {
  EXPECT_EQ(capture_output("/nonexistent/program", {}, 1s, {}), std::nullopt);
  EXPECT_EQ(
      capture_output("/bin/sh", {"-c", "echo out; echo err >&2; read x; echo \"in:$x\""}, 5s, {}),
      "out\nin:\n");
  EXPECT_EQ(capture_output("/bin/sh", {"-c", "echo \"$A-$B\""}, 5s, {"A=1"}), "1-\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(capture_output("/bin/sh", {"-c", "printf partial; exec sleep 30"}, 300ms, {}),
            "partial");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// A plain HTTP server on a port of its own that answers every request with 404, as an MCP
// server's root may; it counts the requests it answered.
class HttpAnswerer {
 public:
  explicit HttpAnswerer(const std::string& address)
      : socket_(bound_socket(address, &port_)), thread_([this] { serve(); }) {}
  HttpAnswerer(const HttpAnswerer&) = delete;
  HttpAnswerer& operator=(const HttpAnswerer&) = delete;
  ~HttpAnswerer() {
    ::shutdown(socket_.get(), SHUT_RDWR);  // ends the blocking accept
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }

  // A TCP socket at `address` on a free port; listening or not (then connections are refused).
  static UniqueFd bound_socket(const std::string& address, std::uint16_t* port,
                               bool listening = true) {
    const bool v6 = address.find(':') != std::string::npos;
    UniqueFd socket(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage where{};
    socklen_t size = 0;
    if (v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
      in6->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
      size = sizeof *in6;
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&where);
      in4->sin_family = AF_INET;
      ::inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
      size = sizeof *in4;
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&where), size) != 0 ||
        (listening && ::listen(socket.get(), 16) != 0) ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&where), &size) != 0) {
      throw std::runtime_error("cannot bind " + address + ": " + std::strerror(errno));
    }
    *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&where)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&where)->sin_port);
    return socket;
  }

 private:
  void serve() {
    constexpr std::string_view kAnswer =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    while (true) {
      const UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) {
        if (errno == EINTR) continue;
        return;
      }
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      if (request.find("\r\n\r\n") == std::string::npos) continue;  // a bare TCP probe
      ::send(connection.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      ++requests_;
    }
  }

  std::uint16_t port_ = 0;
  UniqueFd socket_;
  std::atomic<int> requests_ = 0;
  std::thread thread_;
};

TEST(SkipUnreachable, ProbesEachUrlInItsOwnSchemeAndPort) {
  if (!std::filesystem::exists(kCurlProgram)) GTEST_SKIP() << "needs /usr/bin/curl";
  // A proxy the caller set would swallow the probe's request; the probe goes direct.
  const EnvironmentVariable proxy("http_proxy", "http://127.0.0.1:9");
  const EnvironmentVariable all_proxy("ALL_PROXY", "http://127.0.0.1:9");
  const HttpAnswerer local("127.0.0.1");
  const HttpAnswerer local6("::1");
  std::uint16_t closed_port = 0;
  const UniqueFd closed = HttpAnswerer::bound_socket("127.0.0.1", &closed_port, false);
  const std::string text =
      "[mcp_servers.local]\nurl = \"http://127.0.0.1:" + std::to_string(local.port()) +
      "/mcp\"\n"
      "[mcp_servers.local6]\nurl = \"http://[::1]:" +
      std::to_string(local6.port()) +
      "/mcp\"\n"
      "[mcp_servers.gone]\nurl = \"http://127.0.0.1:" +
      std::to_string(closed_port) + "/mcp\"\n";
  const TempDir home;

  const SkipResult result = skip_unreachable(text, home.path());
  EXPECT_EQ(result.skipped, std::vector<std::string>{"gone"});
  EXPECT_EQ(result.text, disable_sections(text, {"mcp_servers.gone"}));
  EXPECT_EQ(local.requests(), 1);
  EXPECT_EQ(local6.requests(), 1);
}

TEST(SkipUnreachable, ProbesRealLoopbackHostsAtTheSameTime) {
  if (!have_tools()) GTEST_SKIP() << "needs /usr/bin/openssl and /usr/bin/curl";
  clear_proxy_variables();
  const TempDir dir;
  const TestPki pki = make_pki(dir.path(), {"127.0.0.9"});
  const EnvironmentVariable trust("CURL_CA_BUNDLE", pki.ca.string());
  const LoopbackPort refused("127.0.0.8", false);
  const auto live = start_tls_server(pki, "127.0.0.9");
  const LoopbackPort silent("127.0.0.10", true);  // accepts TCP, never speaks TLS
  const LoopbackPort silent_too("127.0.0.11", true);
  const TempDir home;
  write_file(home / "plugins/cache/market/relay/1.2.0/.mcp.json",
             R"({"mcpServers": {"relay": {"url": "https://127.0.0.10/mcp"}}})");
  write_file(home / "plugins/cache/market/relay/1.3.0/.mcp.json",
             R"({"mcpServers": {"relay": {"type": "http", "url": "https://127.0.0.11:443/mcp"}}})");

  const std::string text =
      "# personal settings\r\nmodel = \"gpt-5\"\r\n\r\n"
      "[mcp_servers.refused]\r\nurl = \"https://127.0.0.8/mcp\"\r\n\r\n"
      "[mcp_servers.silent]\r\n  enabled = true\r\nurl = "
      "\"https://token@127.0.0.10:443/sse\"\r\n\r\n"
      "[mcp_servers.live]\r\n" MARKED
      "\r\nurl = \"https://127.0.0.9/\"\r\n\r\n"
      "[mcp_servers.mixed]\r\nurl = \"https://127.0.0.8/a\"\r\nurl = "
      "\"https://127.0.0.9/b\"\r\n\r\n"
      "[plugins.\"relay@market\"]\r\nenabled = true\r\n\r\n"
      "[mcp_servers.local]\r\ncommand = \"npx\"\r\n";
  const SkipResult result = skip_unreachable(text, home.path());

  EXPECT_EQ(result.skipped, (std::vector<std::string>{"refused", "silent", "relay@market"}));
  EXPECT_EQ(result.text,
            "# personal settings\nmodel = \"gpt-5\"\n\n"
            "[mcp_servers.refused]\n" MARKED
            "\nurl = \"https://127.0.0.8/mcp\"\n\n"
            "[mcp_servers.silent]\n" MARKED
            "\nurl = \"https://token@127.0.0.10:443/sse\"\n\n"
            "[mcp_servers.live]\nenabled = true\nurl = \"https://127.0.0.9/\"\n\n"
            "[mcp_servers.mixed]\nurl = \"https://127.0.0.8/a\"\nurl = \"https://127.0.0.9/b\"\n\n"
            "[plugins.\"relay@market\"]\n" MARKED
            "\n\n"
            "[mcp_servers.local]\ncommand = \"npx\"\n");
}

}  // namespace
}  // namespace corvane
