/*
 * Starts child processes with posix_spawn and gathers their results. spawn_process() turns the
 * options into file actions, attributes, arguments and environment. run_process() builds on it: it
 * reads both output pipes while the child runs, enforces the limit, kills the group, reaps the
 * child and then reads what is left. ChildProcess uses the same spawn and wait functions for a
 * child that outlives the call, and two file helpers complete the set.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Output still arriving from descendants after the child ended is read this much longer.
constexpr std::chrono::seconds kDrainAfterExit{5};
// Also bounds how late run_process() notices an exit or a passed limit while the pipes are quiet.
constexpr std::chrono::milliseconds kPollStep{50};

// The texts as the null-terminated array of C strings that posix_spawn takes; valid while `texts`
// is unchanged.
std::vector<char*> c_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts)
    out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Drops the entries that are unset or about to be replaced, then appends the new ones, so no name
// set here occurs twice. PATH=/bin and HOME=/a with PATH unset and HOME set to /b leave just
// HOME=/b. A name both set and unset ends up set.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> base;
  if (options.exact_environment) {
    base = *options.exact_environment;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry)
      base.emplace_back(*entry);
  }
  std::vector<std::string> env;
  for (std::string& text : base) {
    const std::string name = text.substr(0, text.find('='));
    bool drop = options.environment.contains(name);
    for (const auto& unset : options.unset)
      drop = drop || unset == name;
    if (!drop) env.push_back(std::move(text));
  }
  for (const auto& [name, value] : options.environment)
    env.push_back(name + "=" + value);
  return env;
}

// Exit status 3 gives 3. A child killed by SIGKILL gives -1 and stores the signal; after a normal
// exit `signal_out` is left alone.
int decode_status(int status, int* signal_out) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status) && signal_out != nullptr) *signal_out = WTERMSIG(status);
  return -1;
}

// Owns the list of steps the child performs before the program starts. They run in the order
// added, which is why "2>&1" works: stream 1 is routed before stream 2 is duplicated from it.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

  void route(int target, const Stream& stream) {
    switch (stream.kind) {
      case Stream::Kind::kInherit:
        break;
      case Stream::Kind::kNull:
        posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::Kind::kDescriptor:
        // The duplicate does not carry the close-on-exec flag, so a pipe end from make_pipe()
        // stays open in the child under the number `target` while the original closes.
        posix_spawn_file_actions_adddup2(&actions_, stream.descriptor, target);
        break;
      case Stream::Kind::kFile:
        posix_spawn_file_actions_addopen(&actions_, target, stream.file.c_str(),
                                         O_WRONLY | O_CREAT | (stream.append ? O_APPEND : O_TRUNC),
                                         0600);
        break;
    }
  }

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

// One end of a pipe, closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // Not copyable, since two owners would close the same number twice, and by then it might belong
  // to another file. -1 means that nothing is open.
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
  // Close-on-exec keeps other children from inheriting the write end; one stray copy would keep
  // the reader from ever seeing the end of the output.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  // Fd can be neither copied nor moved; the temporaries initialise the members directly.
  return {Fd(fds[0]), Fd(fds[1])};
}

// Reads what is ready on the open pipes, waiting at most `wait`; closes a pipe at its end.
void drain(std::array<Fd*, 2> pipes, std::array<std::string*, 2> sinks,
           std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{};
  for (std::size_t i = 0; i < 2; ++i)
    fds[i] = {pipes[i]->get(), POLLIN, 0};
  // poll() skips negative descriptors, so a pipe that is already closed can stay in the array. A
  // timeout and an interrupted call both return here, and the caller's loop tries again.
  if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return;
  std::array<char, 65536> buffer{};
  for (std::size_t i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    // One read per pipe and call, so a chatty stream cannot starve the other. A hang-up also sets
    // revents, and the read then returns 0, which closes the pipe.
    const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
    if (n > 0)
      sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      pipes[i]->reset();
  }
}

// True once the child has ended; it stays unreaped (WNOWAIT), so that its process group id
// cannot be taken by an unrelated process before the group is killed.
bool has_ended(pid_t pid) {
  // Zeroed because waitid() also returns 0 when the child is still running; si_pid then stays 0
  // and the comparison fails.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

pid_t spawn_process(const std::string& program, const std::vector<std::string>& args,
                    const ProcessOptions& options, const Streams& streams) {
  SpawnActions actions;
  actions.route(0, streams.in);
  actions.route(1, streams.out);
  actions.route(2, streams.err);
  // Added after the streams, so a relative output file is resolved in the test's folder and not in
  // the child's. A relative `program` is looked up after the change of folder.
  if (options.working_directory)
    posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory->c_str());
  SpawnAttributes attributes;
  if (options.own_group) {
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
    // 0 makes the child's own pid the group id, which lets run_process() address the group as
    // -pid.
    posix_spawnattr_setpgroup(attributes.get(), 0);
  }
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = child_environment(options);
  auto argv = c_pointers(argv_text);
  auto envp = c_pointers(env_text);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                               envp.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

int wait_for_exit(pid_t pid, int* signal_out) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decode_status(status, signal_out);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const pid_t pid =
      spawn_process(program, args, options,
                    {Stream::null(), Stream::from(out.write.get()), Stream::from(err.write.get())});
  // The parent's write ends must go once the child has its own, or the pipes would never report
  // their end.
  out.write.reset();
  err.write.reset();

  ProcessResult result;
  const std::array<Fd*, 2> pipes{&out.read, &err.read};
  const std::array<std::string*, 2> sinks{&result.out, &result.err};
  const auto deadline = options.limit ? Clock::now() + *options.limit : Clock::time_point::max();
  // A negative pid makes kill() signal the whole process group.
  const pid_t target = options.own_group ? -pid : pid;
  // Reading goes on while the child runs, because a child that fills a pipe blocks until someone
  // empties it. Once both pipes are closed the loop sleeps 2 ms per round instead of spinning.
  while (!has_ended(pid)) {
    if (out.read.get() >= 0 || err.read.get() >= 0)
      drain(pipes, sinks, kPollStep);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // `timed_out` makes the kill happen once. The loop then goes on until the child has really
    // ended, and the result carries SIGKILL with exit code -1.
    if (!result.timed_out && Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(target, SIGKILL);
    }
  }
  // Has to come before the child is reaped, while its pid still reserves the group id. It also
  // ends descendants that hold the pipes open, so the final read need not last the full 5 s.
  if (options.own_group) ::kill(-pid, SIGKILL);  // descendants left in the group
  result.exit_code = wait_for_exit(pid, &result.signal);
  const auto drain_until = Clock::now() + kDrainAfterExit;
  while ((out.read.get() >= 0 || err.read.get() >= 0) && Clock::now() < drain_until)
    drain(pipes, sinks, kPollStep);
  return result;
}

ProcessResult run_helper(const std::vector<std::string>& args, const ProcessOptions& options) {
  return run_process(CORVANE_HELPER_BINARY, args, options);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : pid_(spawn_process(program, args)) {}

ChildProcess::~ChildProcess() {
  // A child that was already waited for is left alone. Otherwise the wait() after the kill keeps
  // it from lingering as a zombie.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void ChildProcess::kill(int signal) {
  // After reaping, the system may give the pid to another process, so no signal is sent any more.
  if (!reaped_) ::kill(pid_, signal);
}

int ChildProcess::wait() {
  // The child can be reaped once; later calls return the stored code.
  if (!reaped_) {
    exit_code_ = wait_for_exit(pid_);
    reaped_ = true;
  }
  return exit_code_;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  // An empty file gives an empty string: inserting no characters only sets the fail bit of `text`,
  // which is not checked.
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has no parent, and an empty path cannot be created.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace corvane::test
