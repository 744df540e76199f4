#include "config/host_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <thread>

#include "config/lines.h"
#include "unique_fd.h"
#include "utf8.h"

extern char** environ;

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Inherited by the probe's curl as they are: where programs and trusted certificates are.
constexpr std::string_view kKeptVariables[] = {"PATH", "CURL_CA_BUNDLE", "SSL_CERT_FILE",
                                               "SSL_CERT_DIR"};
// Curl's own --max-time ends it; this only bounds a curl that hangs all the same.
constexpr std::chrono::seconds kCurlGrace{5};
constexpr std::chrono::milliseconds kExitPoll{5};

// Milliseconds left until `deadline` as poll() takes them; 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The events `fd` reports before the deadline; 0 when none came in time, POLLERR when poll fails.
short wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return entry.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

bool connect_within(const addrinfo& address, std::chrono::milliseconds timeout) {
  const UniqueFd socket(::socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!socket) return false;
  const auto deadline = Clock::now() + timeout;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  // An interrupted non-blocking connect goes on in the background, like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (wait_for(socket.get(), POLLOUT, deadline) == 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

class SpawnActions {
 public:
  SpawnActions() : ready_(::posix_spawn_file_actions_init(&actions_) == 0) {}
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (ready_) ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Standard input and error on /dev/null, standard output into `out`.
  bool route_output_to(int out) {
    return ready_ &&
           ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, out, 1) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ready_;
};

// A started child; one still unreaped when its owner goes away is killed and reaped.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
  }

  void kill() { ::kill(pid_, SIGKILL); }

  // Waits for the exit, killing the child when it is still running at the deadline.
  void wait_until(Clock::time_point deadline) {
    while (pid_ > 0 && !reap(false)) {
      if (Clock::now() >= deadline) {
        kill();
        reap(true);
        return;
      }
      std::this_thread::sleep_for(kExitPoll);
    }
  }

 private:
  bool reap(bool block) {
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return false;
    pid_ = -1;  // reaped, or not ours to wait for any more
    return true;
  }

  pid_t pid_;
};

}  // namespace

bool tcp_connects(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  const std::unique_ptr<addrinfo, AddressListFree> list(found);
  for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
    if (connect_within(*address, timeout)) return true;
  }
  return false;
}

std::optional<std::string> capture_output(const std::string& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit,
                                          const std::vector<std::string>& environment) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  SpawnActions actions;
  if (!actions.route_output_to(writer.get())) return std::nullopt;

  std::vector<std::string> texts{program};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<std::string> variables = environment;
  const auto pointers = [](std::vector<std::string>& from) {
    std::vector<char*> to;
    for (std::string& text : from)
      to.push_back(text.data());
    to.push_back(nullptr);
    return to;
  };
  std::vector<char*> argv = pointers(texts);
  std::vector<char*> envp = pointers(variables);

  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data()) != 0)
    return std::nullopt;
  Child child(pid);
  writer.reset();  // the child holds the only write end now, so its exit ends the output

  const auto deadline = Clock::now() + limit;
  std::string output;
  char buffer[4096];
  while (true) {
    if (wait_for(reader.get(), POLLIN, deadline) == 0) break;
    const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n > 0)
      output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  child.wait_until(deadline);
  return output;
}

std::vector<std::string> probe_environment() {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (name.size() < text.size() &&
        std::ranges::find(kKeptVariables, name) != std::end(kKeptVariables))
      kept.emplace_back(text);
  }
  kept.emplace_back("LC_ALL=C");
  return kept;
}

std::vector<std::string> curl_probe_arguments(const Endpoint& endpoint,
                                              std::chrono::seconds timeout) {
  const auto seconds = std::max<std::chrono::seconds::rep>(timeout.count(), 1);
  // "-q" must come first to keep curl from reading a .curlrc; "--globoff" lets an IPv6 address
  // in brackets through.
  return {"-q",          "--silent",     "--show-error",         "--globoff",
          "--output",    "/dev/null",    "--max-time",           std::to_string(seconds),
          "--write-out", "%{http_code}", endpoint.origin() + "/"};
}

bool http_code_answered(std::string_view output) {
  const std::string text = lossy_utf8(output);
  const std::string_view code = trim(text);
  return !code.empty() && code != "000";
}

bool probe_endpoint(const Endpoint& endpoint, std::chrono::seconds timeout,
                    const std::string& curl) {
  if (!tcp_connects(endpoint.host, endpoint.port, timeout)) return false;
  const auto output =
      capture_output(curl, curl_probe_arguments(endpoint, timeout),
                     std::max(timeout, std::chrono::seconds(1)) + kCurlGrace, probe_environment());
  if (!output) return true;
  return http_code_answered(*output);
}

}  // namespace corvane
