// Extension probes run in parallel: with 8 hosts that all time out, skip_unreachable should take
// about one probe time (~4-5 s), not eight. Prints the ratio of the wall time to the slowest probe.
// Binds 127.0.0.2 to 127.0.0.9 port 443 (run as root, not alongside the tests that use them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_table.h"
#include "config/offline_skip.h"
#include "unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Accepts TCP connections at `address`:443 (the kernel completes them) and never answers TLS.
corvane::UniqueFd silent_listener(const std::string& address) {
  // The UniqueFd owns the descriptor from here on, and returning it hands that ownership to the
  // caller.
  corvane::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(443);
  ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(socket.get(), 16) != 0) {
    std::fprintf(stderr, "cannot listen on %s:443: %s\n", address.c_str(), std::strerror(errno));
    std::exit(1);
  }
  return socket;
}

}  // namespace

int main() {
  // A proxy named in the environment could answer in place of the listeners, so these variables
  // are removed before the first probe.
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
  // Keeps the sockets open until main returns. Were one closed earlier, its port would refuse
  // connections and that probe would fail at once instead of waiting out its limit.
  std::vector<corvane::UniqueFd> listeners;
  std::string text;
  for (int i = 2; i <= 9; ++i) {
    const std::string address = "127.0.0." + std::to_string(i);
    listeners.push_back(silent_listener(address));
    text +=
        "[mcp_servers.silent" + std::to_string(i) + "]\nurl = \"https://" + address + "/mcp\"\n";
  }

  std::mutex mutex;
  std::map<std::string, double> probe_seconds;
  // Wraps the real probe to record its duration by host. The lock is taken only after the probe
  // has returned: held around it, it would make parallel probes queue and push the ratio towards
  // 8.
  const auto timed_probe = [&](const corvane::Endpoint& endpoint) {
    const auto start = Clock::now();
    const bool reachable = corvane::endpoint_reachable(endpoint, std::chrono::seconds(4));
    const double took = Seconds(Clock::now() - start).count();
    const std::lock_guard lock(mutex);
    probe_seconds[endpoint.host] = took;
    return reachable;
  };

  const auto start = Clock::now();
  const corvane::SkipResult result =
      corvane::skip_unreachable(text, std::filesystem::temp_directory_path(), timed_probe);
  const double wall = Seconds(Clock::now() - start).count();

  double slowest = 0;
  for (const auto& [host, took] : probe_seconds) {
    std::printf("probe %-12s %.2f s\n", host.c_str(), took);
    slowest = std::max(slowest, took);
  }
  std::printf("hosts: %zu, skipped: %zu\n", probe_seconds.size(), result.skipped.size());
  // Zero stands for no recorded probe and avoids a division by zero. With a slowest probe of 4.0
  // s, a wall time of 4.2 s gives 1.05, while eight probes in a row would give about 8.
  const double ratio = slowest > 0 ? wall / slowest : 0.0;
  std::printf("wall time: %.2f s, slowest single probe: %.2f s, ratio: %.2f\n", wall, slowest,
              ratio);
  char measured[64];
  std::snprintf(measured, sizeof measured, "%.2f (%.2f s / %.2f s)", ratio, wall, slowest);
  char of_target[16];
  // The share of the 1.5 target that was used: a ratio of 1.05 is written as 0.70, and anything
  // above 1.00 misses the target.
  std::snprintf(of_target, sizeof of_target, "%.2f", ratio / 1.5);
  append_bench_row("8 unreachable extension hosts: wall time / slowest probe", "< 1.5", measured,
                   of_target);
  // The exit status reflects only whether eight entries were skipped; the timing is reported but
  // does not change it.
  return result.skipped.size() == 8 ? 0 : 1;
}
