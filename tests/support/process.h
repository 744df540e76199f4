// Starts programs as child processes for tests: one way to spawn (streams, environment, working
// folder, process group), a run that collects what the child printed, and a child that is killed
// when its owner goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when the child ended by a signal
  int signal = 0;
  bool timed_out = false;  // killed at the limit
};

struct ProcessOptions {
  // Extra variables set in the child's environment (added to the test's own).
  std::map<std::string, std::string> environment;
  // Variables removed from the child's environment.
  std::vector<std::string> unset;
  std::optional<std::filesystem::path> working_directory;
  // The child's whole environment ("NAME=value" entries) instead of the test's own; `environment`
  // and `unset` still apply to it.
  std::optional<std::vector<std::string>> exact_environment{};
  // The child leads a process group of its own; the group is killed once the child has exited, so
  // no descendant outlives a run.
  bool own_group = false;
  // For run_process: a child still running after this long is killed (its group with own_group).
  std::optional<std::chrono::milliseconds> limit{};
};

// Where one standard stream of a child goes.
struct Stream {
  enum class Kind { kInherit, kNull, kDescriptor, kFile };
  Kind kind = Kind::kInherit;
  int descriptor = -1;           // kDescriptor: duplicated onto the stream (1 for "2>&1")
  std::filesystem::path file{};  // kFile: opened for writing, created 0600
  bool append = false;           // kFile: appended to rather than truncated

  static Stream inherit() { return {}; }
  static Stream null() { return {Kind::kNull}; }
  static Stream from(int fd) { return {Kind::kDescriptor, fd}; }
  static Stream to_file(std::filesystem::path path, bool append) {
    return {Kind::kFile, -1, std::move(path), append};
  }
};

struct Streams {
  Stream in = Stream::null();
  Stream out = Stream::inherit();
  Stream err = Stream::inherit();
};

// Starts `program` with `args` (position 0 is added); never uses a shell. Throws
// std::runtime_error when it cannot be started. The caller reaps the child.
pid_t spawn_process(const std::string& program, const std::vector<std::string>& args,
                    const ProcessOptions& options = {}, const Streams& streams = {});

// Starts `program` with `args` (standard input on /dev/null) and waits for it, collecting both
// outputs; honours the limit and process group of `options`.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Runs the helper binary under test.
ProcessResult run_helper(const std::vector<std::string>& args, const ProcessOptions& options = {});

// Waits for a started child and reaps it: its exit code, -1 after a signal (in `signal_out`).
int wait_for_exit(pid_t pid, int* signal_out = nullptr);

// A child started without waiting; killed and reaped when the object goes away.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  void kill(int signal);
  // Waits for the exit status (as run_process reports it); -1 after a signal.
  int wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::test
