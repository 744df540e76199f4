#include "timed_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "process.h"

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  return {Fd(fds[0]), Fd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// Reads what is ready on the open pipes, waiting at most `wait`; closes a pipe at its end.
void drain(std::array<Fd*, 2> pipes, std::array<std::string*, 2> sinks,
           std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{};
  for (std::size_t i = 0; i < 2; ++i)
    fds[i] = {pipes[i]->get(), POLLIN, 0};
  if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return;
  std::array<char, 65536> buffer{};
  for (std::size_t i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
    if (n > 0)
      sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      pipes[i]->reset();
  }
}

}  // namespace

TimedResult run_timed(const TimedRun& run) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
  if (!run.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(actions.get(), run.working_directory.c_str());
  SpawnAttributes attributes;
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(attributes.get(), 0);

  std::vector<std::string> argv_text{run.program};
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_text = run.environment;
  auto argv = c_pointers(argv_text);
  auto envp = c_pointers(env_text);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, run.program.c_str(), actions.get(), attributes.get(),
                               argv.data(), envp.data());
  if (rc != 0) throw std::runtime_error("cannot start " + run.program + ": " + std::strerror(rc));
  out.write.reset();
  err.write.reset();

  TimedResult result;
  const std::array<Fd*, 2> pipes{&out.read, &err.read};
  const std::array<std::string*, 2> sinks{&result.out, &result.err};
  const auto deadline = Clock::now() + run.limit;
  // The exited leader stays unreaped (WNOWAIT) until its group is killed, so the group id cannot
  // be reused by an unrelated process in between.
  for (bool exited = false; !exited;) {
    drain(pipes, sinks, std::chrono::milliseconds(50));
    siginfo_t info{};
    exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    if (!exited && Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
    }
  }
  ::kill(-pid, SIGKILL);  // descendants left in the group
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto drain_until = Clock::now() + std::chrono::seconds(5);
  while ((out.read.get() >= 0 || err.read.get() >= 0) && Clock::now() < drain_until)
    drain(pipes, sinks, std::chrono::milliseconds(50));

  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

std::string describe(const TimedResult& result) {
  std::string text = result.timed_out     ? "timed out and was killed"
                     : result.signal != 0 ? "ended by signal " + std::to_string(result.signal)
                                          : "exit status " + std::to_string(result.exit_code);
  return text + "\n--- stdout ---\n" + result.out + "\n--- stderr ---\n" + result.err;
}

}  // namespace corvane::test
