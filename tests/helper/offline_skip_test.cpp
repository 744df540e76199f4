#include "config/offline_skip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "config/host_probe.h"
#include "process.h"
#include "temp_dir.h"
#include "unique_fd.h"

// The marked line as the module writes it, for exact expected texts.
#define MARKED "enabled = false # corvane 已跳过：此地址当前不可达"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;
using test::write_file;

// ---- pure text rules ---------------------------------------------------------------------------

TEST(ReenableMarked, TurnsEveryMarkedLineIntoEnabledTrue) {
  const struct {
    std::string_view text;
    std::string_view expected;
    std::size_t count;
  } cases[] = {
      {"", "", 0},
      {"[mcp_servers.a]\r\n" MARKED "\r\nurl = \"https://a.example\"",
       "[mcp_servers.a]\nenabled = true\nurl = \"https://a.example\"\n", 1},
      {"[a]\n    " MARKED "   \n[b]\n" MARKED "\n", "[a]\nenabled = true\n[b]\nenabled = true\n",
       2},
      {"x = 1 # corvane 已跳过：此地址当前不可达\n", "enabled = true\n", 1},
      {"# corvane 已跳过：此地址当前不可达 (note)\n", "enabled = true\n", 1},
      {"[a]\nenabled = false\nenabled = false # corvane 已跳过\n",
       "[a]\nenabled = false\nenabled = false # corvane 已跳过\n", 0},
  };
  for (const auto& c : cases) {
    const ReenableResult result = reenable_marked(c.text);
    EXPECT_EQ(result.text, c.expected) << c.text;
    EXPECT_EQ(result.count, c.count) << c.text;
  }
}

TEST(HostOf, TakesTheHostWithoutUserInformationOrPort) {
  const struct {
    std::string_view url;
    std::optional<std::string> host;
  } cases[] = {
      {"https://mcp.example.com", "mcp.example.com"},
      {"http://mcp.example.com/sse", "mcp.example.com"},
      {"https://user:pw@mcp.example.com:8443/sse?x=1#y", "mcp.example.com"},
      {"https://a@b@mcp.example.com/", "mcp.example.com"},
      {"https://mcp.example.com?next=a@b", "mcp.example.com"},
      {"https://mcp.example.com#a@b", "mcp.example.com"},
      {"https://user@/x", std::nullopt},
      {"https://:443", std::nullopt},
      {"HTTPS://mcp.example.com", std::nullopt},
      {"wss://mcp.example.com", std::nullopt},
      {"mcp.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_of(c.url), c.host) << c.url;
}

using Hosts = std::set<std::string>;

}  // namespace

void PrintTo(const Extension& extension, std::ostream* out) {
  *out << "{" << extension.section << " / " << extension.name << " /";
  for (const auto& host : extension.hosts)
    *out << " " << host;
  *out << "}";
}

namespace {

TEST(CollectExtensions, ReadsEnabledMcpServerSections) {
  const struct {
    std::string_view label;
    std::string_view text;
    std::vector<Extension> expected;
  } cases[] = {
      {"no extension sections",
       "model = \"gpt-5\"\n[profiles.a]\nurl = \"https://a.example\"\n",
       {}},
      {"url lines before any section", "url = \"https://a.example\"\n[mcp_servers.a]\n", {}},
      {"one url, CRLF",
       "[mcp_servers.docs]\r\nurl = \"https://docs.example.com/mcp\"\r\n",
       {{"mcp_servers.docs", "docs", Hosts{"docs.example.com"}}}},
      {"url spellings",
       "  [mcp_servers.a]  \nurl=\"https://one.example\"\n   url  =  \"https://two.example\"  \n"
       "url = https://three.example/x\nurl = \"ftp://dropped.example\"\n",
       {{"mcp_servers.a", "a", Hosts{"one.example", "three.example", "two.example"}}}},
      {"user information, port and path",
       "[mcp_servers.a]\nurl = \"https://token:x@mcp.example.com:8443/v1/sse\"\n",
       {{"mcp_servers.a", "a", Hosts{"mcp.example.com"}}}},
      {"no url line", "[mcp_servers.local]\ncommand = \"npx\"\nargs = [\"-y\", \"server\"]\n", {}},
      {"disabled", "[mcp_servers.a]\nenabled = false\nurl = \"https://a.example\"\n", {}},
      {"disabled, then keys beginning with enabled",
       "[mcp_servers.a]\nenabled = false # mine\nenabled_tools = [\"x\"]\n"
       "url = \"https://a.example\"\n",
       {}},
      {"the last enabled line counts",
       "[mcp_servers.a]\nenabled = false\n  enabled = true\nurl = \"https://a.example\"\n"
       "[mcp_servers.b]\nenabled = true\nenabled = falsehood\nurl = \"https://b.example\"\n",
       {{"mcp_servers.a", "a", Hosts{"a.example"}}}},
      {"url lines of the next section stay there",
       "[mcp_servers.a]\nurl = \"https://a.example\"\n[mcp_servers.a.env]\nX = \"1\"\n"
       "[other]\nurl = \"https://other.example\"\n[mcp_servers.b]\nurl = \"https://b.example\"\n",
       {{"mcp_servers.a", "a", Hosts{"a.example"}}, {"mcp_servers.b", "b", Hosts{"b.example"}}}},
      {"plugins without packages", "[plugins.\"tool@market\"]\n[plugins.\"noat\"]\n", {}},
  };
  const TempDir home;
  for (const auto& c : cases)
    EXPECT_EQ(collect_extensions(c.text, home.path()), c.expected) << c.label;
}

TEST(CollectExtensions, ReadsTheUrlsOfEveryCachedPackageOfAPlugin) {
  const TempDir home;
  const auto packages = home / "plugins/cache/market/tool";
  write_file(packages / "1.0.0/.mcp.json",
             R"({"mcpServers": {"a": {"url": "https://a.example/mcp"},
                 "b": {"type": "http", "url":"https://key@b.example:8443/x", "urls": "https://no.example"}}})");
  write_file(
      packages / "2.0.0/.mcp.json",
      R"({"url": "https://c.example", "x": {"url": "stdio"}, "y": {"url": "https:\/\/d.example"}})");
  std::filesystem::create_directories(packages / "3.0.0/.mcp.json");  // unreadable: a directory
  std::filesystem::create_directories(packages / "4.0.0");            // no package file
  write_file(packages / "NOTES", "not a package");
  write_file(packages / "5.0.0/.mcp.json", "{\"url\": \"https://e.example\xff\"}");  // not UTF-8
  write_file(home / "plugins/cache/market/off/1/.mcp.json", R"({"url": "https://off.example"})");
  write_file(home / "plugins/cache/tool/market/1/.mcp.json", R"({"url": "https://swap.example"})");

  const std::string text =
      "[mcp_servers.first]\nurl = \"https://first.example\"\n"
      "[plugins.\"tool@market\"]\nenabled = true\n"
      "[plugins.\"off@market\"]\nenabled = false\n"
      "[plugins.\"missing@market\"]\n";
  EXPECT_EQ(
      collect_extensions(text, home.path()),
      (std::vector<Extension>{
          {"mcp_servers.first", "first", Hosts{"first.example"}},
          {"plugins.\"tool@market\"", "tool@market", Hosts{"a.example", "b.example", "c.example"}},
      }));
}

TEST(DisableSections, MarksTheListedSections) {
  using Headers = std::vector<std::string>;
  const struct {
    std::string_view label;
    std::string_view text;
    Headers headers;
    std::string_view expected;
  } cases[] = {
      {"nothing listed: untouched, CRLF kept",
       "[mcp_servers.a]\r\nenabled = true\r\n",
       {},
       "[mcp_servers.a]\r\nenabled = true\r\n"},
      {"no enabled line: inserted after the header",
       "model = \"m\"\r\n[mcp_servers.a]\r\nurl = \"https://a.example\"", Headers{"mcp_servers.a"},
       "model = \"m\"\n[mcp_servers.a]\n" MARKED "\nurl = \"https://a.example\"\n"},
      {"indented enabled line with a comment: replaced without indentation",
       "[mcp_servers.a]\nurl = \"https://a.example\"\n  enabled = true # mine\nx = 1\n",
       Headers{"mcp_servers.a"},
       "[mcp_servers.a]\nurl = \"https://a.example\"\n" MARKED "\nx = 1\n"},
      {"only keys beginning with enabled: inserted, the keys stay",
       "[mcp_servers.a]\nenabled_tools = [\"x\"]\n", Headers{"mcp_servers.a"},
       "[mcp_servers.a]\n" MARKED "\nenabled_tools = [\"x\"]\n"},
      {"only the first enabled line is replaced",
       "[mcp_servers.a]\nenabled = true\nenabled = true\n", Headers{"mcp_servers.a"},
       "[mcp_servers.a]\n" MARKED "\nenabled = true\n"},
      {"other sections stay, even with a longer name",
       "[mcp_servers.ab]\nenabled = true\n[plugins.\"t@m\"]\n[mcp_servers.a]\nenabled = true\n"
       "[mcp_servers.c]\n",
       Headers{"plugins.\"t@m\"", "mcp_servers.a"},
       "[mcp_servers.ab]\nenabled = true\n[plugins.\"t@m\"]\n" MARKED "\n[mcp_servers.a]\n" MARKED
       "\n[mcp_servers.c]\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(disable_sections(c.text, c.headers), c.expected) << c.label;
}

TEST(DisableSections, IsUndoneByReenableMarked) {
  const std::string text =
      "[mcp_servers.a]\n  enabled = true\nurl = \"https://a.example\"\n"
      "[mcp_servers.b]\nurl = \"https://b.example\"\n";
  const std::string disabled = disable_sections(text, {"mcp_servers.a", "mcp_servers.b"});
  const ReenableResult back = reenable_marked(disabled);
  EXPECT_EQ(back.count, 2u);
  EXPECT_EQ(back.text,
            "[mcp_servers.a]\nenabled = true\nurl = \"https://a.example\"\n"
            "[mcp_servers.b]\nenabled = true\nurl = \"https://b.example\"\n");
  // A second disable finds the restored line and replaces it instead of inserting another.
  EXPECT_EQ(disable_sections(back.text, {"mcp_servers.b"}),
            "[mcp_servers.a]\nenabled = true\nurl = \"https://a.example\"\n"
            "[mcp_servers.b]\n" MARKED "\nurl = \"https://b.example\"\n");
}

// ---- skipping with a probe the test controls ------------------------------------------------

// Answers from a table; a host missing from it makes the probe throw.
HostProbe answering(std::map<std::string, bool> answers, std::atomic<int>* calls = nullptr) {
  return [answers = std::move(answers), calls](const std::string& host) {
    if (calls != nullptr) ++*calls;
    const auto answer = answers.find(host);
    if (answer == answers.end()) throw std::runtime_error("probe failed for " + host);
    return answer->second;
  };
}

TEST(SkipUnreachable, WithoutExtensionsProbesNothing) {
  const TempDir home;
  std::atomic<int> calls = 0;
  const SkipResult result = skip_unreachable(
      "model = \"m\"\r\n[mcp_servers.off]\r\nenabled = false\r\nurl = \"https://x\"", home.path(),
      answering({}, &calls));
  EXPECT_EQ(result.text,
            "model = \"m\"\n[mcp_servers.off]\nenabled = false\nurl = \"https://x\"\n");
  EXPECT_TRUE(result.skipped.empty());
  EXPECT_EQ(calls, 0);
}

TEST(SkipUnreachable, DisablesExtensionsWhoseHostsAllAnsweredUnreachable) {
  const TempDir home;
  const std::string text =
      "[mcp_servers.down]\nurl = \"https://down.example\"\n"
      "[mcp_servers.half]\nurl = \"https://down.example/a\"\nurl = \"https://up.example/b\"\n"
      "[mcp_servers.broken]\nurl = \"https://down.example\"\nurl = \"https://throws.example\"\n"
      "[mcp_servers.up]\n" MARKED
      "\nurl = \"https://up.example\"\n"
      "[mcp_servers.also_down]\nenabled = true\nurl = \"https://down2.example\"\n";
  std::atomic<int> calls = 0;
  const SkipResult result = skip_unreachable(
      text, home.path(),
      answering({{"down.example", false}, {"down2.example", false}, {"up.example", true}}, &calls));
  EXPECT_EQ(result.skipped, (std::vector<std::string>{"down", "also_down"}));
  EXPECT_EQ(
      result.text,
      "[mcp_servers.down]\n" MARKED
      "\nurl = \"https://down.example\"\n"
      "[mcp_servers.half]\nurl = \"https://down.example/a\"\nurl = \"https://up.example/b\"\n"
      "[mcp_servers.broken]\nurl = \"https://down.example\"\nurl = \"https://throws.example\"\n"
      "[mcp_servers.up]\nenabled = true\nurl = \"https://up.example\"\n"
      "[mcp_servers.also_down]\n" MARKED "\nurl = \"https://down2.example\"\n");
  EXPECT_EQ(calls, 4);  // each distinct host once
}

TEST(SkipUnreachable, GivesTheSameTextOnEveryRunAndRestoresHostsThatCameBack) {
  const TempDir home;
  const std::string text =
      "# mine\r\n[mcp_servers.a]\r\n  enabled = true\r\nurl = \"https://a.example\"\r\n"
      "[mcp_servers.b]\r\nurl = \"https://b.example\"\r\n";
  const auto down = answering({{"a.example", false}, {"b.example", false}});
  const SkipResult first = skip_unreachable(text, home.path(), down);
  const SkipResult second = skip_unreachable(first.text, home.path(), down);
  EXPECT_EQ(first.text, "# mine\n[mcp_servers.a]\n" MARKED
                        "\nurl = \"https://a.example\"\n"
                        "[mcp_servers.b]\n" MARKED "\nurl = \"https://b.example\"\n");
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(second.skipped, first.skipped);

  const SkipResult back = skip_unreachable(second.text, home.path(),
                                           answering({{"a.example", true}, {"b.example", true}}));
  EXPECT_TRUE(back.skipped.empty());
  EXPECT_EQ(back.text,
            "# mine\n[mcp_servers.a]\nenabled = true\nurl = \"https://a.example\"\n"
            "[mcp_servers.b]\nenabled = true\nurl = \"https://b.example\"\n");
}

TEST(SkipUnreachable, ProbesInParallelWithABoundedNumberOfThreads) {
  const TempDir home;
  constexpr int kHosts = 40;
  std::string text;
  for (int i = 0; i < kHosts; ++i) {
    text += "[mcp_servers.s" + std::to_string(i) + "]\nurl = \"https://h" + std::to_string(i) +
            ".example\"\n";
  }
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  const SkipResult result = skip_unreachable(text, home.path(), [&](const std::string&) {
    const int now = ++running;
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(100ms);
    --running;
    return false;
  });
  EXPECT_EQ(result.skipped.size(), static_cast<std::size_t>(kHosts));
  EXPECT_LE(peak, static_cast<int>(kMaxProbeThreads));
  EXPECT_GT(peak, 1);
}

// ---- real probes on loopback addresses ------------------------------------------------------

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

TEST(HostReachable, RefusedPortsAndFailedTlsAreUnreachableAnHttpsAnswerIsReachable) {
  if (!have_tools()) GTEST_SKIP() << "needs /usr/bin/openssl and /usr/bin/curl";
  clear_proxy_variables();
  const TempDir dir;
  const TestPki pki = make_pki(dir.path(), {"127.0.0.3"});
  const LoopbackPort closed("127.0.0.2", false);
  const auto server = start_tls_server(pki, "127.0.0.3");

  {
    const EnvironmentVariable trust("CURL_CA_BUNDLE", pki.ca.string());
    EXPECT_FALSE(host_reachable("127.0.0.2", 4s));
    EXPECT_TRUE(host_reachable("127.0.0.3", 4s));
  }
  std::filesystem::create_directory(dir / "other");
  const TestPki stranger = make_pki(dir / "other", {"127.0.0.3"});
  const EnvironmentVariable distrust("CURL_CA_BUNDLE", stranger.ca.string());
  EXPECT_FALSE(host_reachable("127.0.0.3", 4s));  // curl prints "000" after a failed handshake
}

TEST(HostReachable, HttpErrorStatusesAreReachable) {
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
    EXPECT_TRUE(host_reachable(address, 4s)) << status;
  }
}

TEST(HostReachable, DecidesByWhatCurlPrints) {
  const TempDir dir;
  const LoopbackPort accepting("127.0.0.6", true);
  const LoopbackPort closed("127.0.0.7", false);
  // Stands in for curl: records its arguments and prints $FAKE_CURL_OUTPUT.
  const auto curl = dir / "curl";
  write_file(curl,
             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nprintf '%s' \"$FAKE_CURL_OUTPUT\"\n");
  std::filesystem::permissions(curl, std::filesystem::perms::owner_all);

  const struct {
    std::string_view output;
    bool reachable;
  } cases[] = {
      {"200", true},  {"403", true},       {"500\n", true}, {"\xff", true},
      {"000", false}, {" 000\r\n", false}, {"", false},
  };
  for (const auto& c : cases) {
    const EnvironmentVariable output("FAKE_CURL_OUTPUT", std::string(c.output));
    EXPECT_EQ(probe_host("127.0.0.6", 4s, curl.string()), c.reachable)
        << testing::PrintToString(std::string(c.output));
  }
  EXPECT_EQ(test::read_file(dir / "curl.args"),
            "--silent\n--show-error\n--output\n/dev/null\n--max-time\n4\n--write-out\n"
            "%{http_code}\nhttps://127.0.0.6/\n");

  // Without curl a TCP connection decides; a refused one never starts curl.
  EXPECT_TRUE(probe_host("127.0.0.6", 4s, (dir / "no-curl").string()));
  std::filesystem::remove(dir / "curl.args");
  EXPECT_FALSE(probe_host("127.0.0.7", 4s, curl.string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "curl.args"));
}

TEST(CaptureOutput, ReadsStandardOutputOnlyAndEndsAChildPastItsLimit) {
  EXPECT_EQ(capture_output("/nonexistent/program", {}, 1s), std::nullopt);
  EXPECT_EQ(capture_output("/bin/sh", {"-c", "echo out; echo err >&2; read x; echo \"in:$x\""}, 5s),
            "out\nin:\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(capture_output("/bin/sh", {"-c", "printf partial; exec sleep 30"}, 300ms), "partial");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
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
