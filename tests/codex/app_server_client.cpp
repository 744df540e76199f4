/*
 * Runs one Codex child over two pipes and exchanges lines of JSON with it. The constructor spawns
 * the child and performs the handshake through call() and notify(), as a test would. Both call()
 * and await_notification() read through next_message(), which cuts lines out of `unread_`;
 * whatever call() reads that is not an answer is parked in `notifications_` for a later
 * await_notification(). After shut_down() sending throws, and reading throws once the buffered
 * lines are used up.
 */
#include "app_server_client.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "codex_cli.h"
#include "process.h"

namespace corvane::test {
namespace {

using nlohmann::json;

// Reads errno, so it must come right after the failing call, or after the saved value is put back.
std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The -1 left behind marks the descriptor as closed, which makes a second call harmless.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes all of `bytes` with SIGPIPE blocked on this thread, so that a Codex which has gone away
// shows as EPIPE instead of ending the test program.
void write_all(int fd, std::string_view bytes) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    // A pipe may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == EPIPE) {
    // Must happen before the old mask returns: unblocking with SIGPIPE still pending would deliver
    // it. The zero timeout keeps this from waiting.
    const timespec no_wait{};
    ::sigtimedwait(&pipe_only, nullptr, &no_wait);  // the SIGPIPE this write left pending
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) {
    errno = error;
    throw system_error("cannot write to codex app-server");
  }
}

// A message with both "id" and "method" is a request from Codex, not an answer, so it is queued
// like a notification.
bool is_answer(const json& message) {
  return message.contains("id") && !message.contains("method");
}

}  // namespace

AppServerClient::AppServerClient(const Sandbox& sandbox, const std::string& name,
                                 std::chrono::seconds limit)
    : limit_(limit),
      transcript_path_(sandbox.path() / ("app-server-" + name + ".log")),
      stderr_path_(sandbox.path() / ("app-server-" + name + ".stderr")),
      transcript_(transcript_path_, std::ios::trunc) {
  if (!transcript_) throw std::runtime_error("cannot write " + transcript_path_.string());
  // The destructor does not run for a constructor that throws, so a child already started is ended
  // here.
  try {
    start(sandbox);
    call("initialize",
         {{"clientInfo",
           {{"name", "corvane_tests"}, {"title", "Corvane tests"}, {"version", "0.1.0"}}}});
    notify("initialized", json::object());
  } catch (...) {
    shut_down();
    throw;
  }
}

AppServerClient::~AppServerClient() {
  shut_down();
}

void AppServerClient::start(const Sandbox& sandbox) {
  std::array<int, 2> input{};
  std::array<int, 2> output{};
  // Close-on-exec keeps the child from inheriting the parent's ends. Holding the write end of its
  // own input, it would never see end of file when shut_down() closes `input_`.
  if (::pipe2(input.data(), O_CLOEXEC) != 0) throw system_error("pipe2");
  if (::pipe2(output.data(), O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(input[0]);
    ::close(input[1]);
    // The closes may have changed errno.
    errno = error;
    throw system_error("pipe2");
  }
  const std::string program = codex_cli().string();
  ProcessOptions options;
  options.exact_environment = codex_environment(sandbox);
  options.working_directory = sandbox.work();
  // Its own process group, so that the Node launcher and the native binary end together.
  options.own_group = true;
  try {
    pid_ = spawn_process(
        program, {"app-server"}, options,
        {Stream::from(input[0]), Stream::from(output[1]), Stream::to_file(stderr_path_, false)});
  } catch (...) {
    for (int fd : {input[0], input[1], output[0], output[1]})
      ::close(fd);
    pid_ = -1;
    throw;
  }
  ::close(input[0]);
  ::close(output[1]);
  // With the child's ends closed here, the last writer going away shows as end of file on
  // `output_`.
  input_ = input[1];
  output_ = output[0];
}

void AppServerClient::record(std::string_view direction, std::string_view line) {
  transcript_ << direction << ' ' << line << '\n';
  transcript_.flush();
}

std::string AppServerClient::evidence() const {
  return "; transcript " + transcript_path_.string() + ", standard error " + stderr_path_.string();
}

void AppServerClient::send(const json& message) {
  if (input_ < 0) throw std::runtime_error("codex app-server was shut down");
  const std::string line = message.dump();
  // Recorded before the write, so the transcript also shows a message that could not be delivered.
  record(">", line);
  write_all(input_, line + "\n");
}

json AppServerClient::call(std::string_view method, const json& params) {
  const std::int64_t id = next_id_++;
  send({{"id", id}, {"method", method}, {"params", params}});
  // One deadline covers the whole wait; notifications arriving meanwhile do not extend it.
  const auto deadline = Clock::now() + limit_;
  for (;;) {
    json message = next_message(deadline, method);
    if (!is_answer(message)) {
      notifications_.push_back(std::move(message));
      continue;
    }
    // If request 2 timed out and request 3 is now waiting, a late answer with id 2 is dropped
    // here.
    if (message["id"] != id) continue;  // an answer to an earlier, abandoned request
    if (message.contains("error"))
      throw std::runtime_error(std::string(method) + " failed: " + message["error"].dump() +
                               evidence());
    return message.value("result", json());
  }
}

void AppServerClient::notify(std::string_view method, const json& params) {
  send({{"method", method}, {"params", params}});
}

json AppServerClient::await_notification(std::string_view method,
                                         const std::function<bool(const json&)>& accept) {
  const auto wanted = [&](const json& message) {
    return message.value("method", "") == method && accept(message.value("params", json()));
  };
  // Parked messages come first, oldest first; those that do not match keep their place.
  if (const auto it = std::ranges::find_if(notifications_, wanted); it != notifications_.end()) {
    json params = it->value("params", json());
    notifications_.erase(it);
    return params;
  }
  const auto deadline = Clock::now() + limit_;
  for (;;) {
    json message = next_message(deadline, method);
    // call() does not return before its answer unless it fails, so an answer seen here belongs to
    // a request already given up.
    if (is_answer(message)) continue;
    if (wanted(message)) return message.value("params", json());
    notifications_.push_back(std::move(message));
  }
}

json AppServerClient::next_message(Clock::time_point deadline, std::string_view awaited) {
  for (;;) {
    // One read can bring several lines. They are handed out before the deadline is checked, so a
    // message already received is returned even when time is up.
    if (const std::size_t end = unread_.find('\n'); end != std::string::npos) {
      const std::string line = unread_.substr(0, end);
      unread_.erase(0, end + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      record("<", line);
      // Without exceptions a malformed line parses to a discarded value, which is not an object,
      // so the check below covers both cases.
      json message = json::parse(line, nullptr, false);
      if (!message.is_object())
        throw std::runtime_error("codex app-server printed a line that is not a JSON object" +
                                 evidence());
      return message;
    }
    if (output_ < 0) throw std::runtime_error("codex app-server was shut down");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      throw std::runtime_error("no " + std::string(awaited) + " from codex app-server within " +
                               std::to_string(limit_.count()) + " s" + evidence());
    pollfd entry{output_, POLLIN, 0};
    // Waits in slices of at most 1000 ms, which also keeps the value within int; a slice without
    // data returns to the deadline check.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) throw system_error("poll");
    if (ready <= 0) continue;
    std::array<char, 65536> buffer{};
    const ssize_t n = ::read(output_, buffer.data(), buffer.size());
    if (n > 0) {
      // May end in the middle of a line, which stays in `unread_` until its newline arrives.
      unread_.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      throw std::runtime_error("codex app-server ended while " + std::string(awaited) +
                               " was awaited" + evidence());
    } else if (errno != EINTR) {
      throw system_error("cannot read from codex app-server");
    }
  }
}

// Reads and records what Codex still prints while waiting up to `limit` for it to exit. The
// exited child stays unreaped (WNOWAIT) so that its process group id cannot be reused meanwhile.
bool AppServerClient::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Zeroed because waitid() with WNOHANG also returns 0 when nothing has exited; `si_pid` then
    // stays 0 and differs from `pid_`.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_)
      return true;
    if (Clock::now() >= deadline) return false;
    if (output_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // Draining matters: a child blocked on a full output pipe could not exit. The short poll lets
    // the exit check repeat.
    pollfd entry{output_, POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) continue;
    std::array<char, 65536> buffer{};
    const ssize_t n = ::read(output_, buffer.data(), buffer.size());
    if (n > 0) {
      record("< (after shut-down)", std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      // From here on the loop only sleeps between exit checks.
      close_fd(output_);
    }
  }
}

void AppServerClient::shut_down() {
  if (ended_) return;
  // Set first, so the destructor does nothing after an explicit call.
  ended_ = true;
  close_fd(input_);
  if (pid_ > 0) {
    using std::chrono::seconds;
    if (!wait_for_exit(seconds(5))) {
      ::kill(-pid_, SIGTERM);
      if (!wait_for_exit(seconds(5))) ::kill(-pid_, SIGKILL);
    }
    ::kill(-pid_, SIGKILL);  // descendants left in the group
    int status = 0;
    // Reaping comes after the last group kill, while the child still holds its id.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  close_fd(output_);
}

}  // namespace corvane::test
