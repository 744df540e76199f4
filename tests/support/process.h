// Runs a program as a child process and collects what it printed, for tests.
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
};

struct ProcessOptions {
  // Extra variables set in the child's environment (added to the test's own).
  std::map<std::string, std::string> environment;
  // Variables removed from the child's environment.
  std::vector<std::string> unset;
  std::optional<std::filesystem::path> working_directory;
};

// The texts as the null-terminated array of C strings that exec and posix_spawn take; valid while
// `texts` is unchanged.
std::vector<char*> c_pointers(std::vector<std::string>& texts);

// Starts `program` with `args` (position 0 is added) and waits for it; never uses a shell.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Runs the helper binary under test.
ProcessResult run_helper(const std::vector<std::string>& args, const ProcessOptions& options = {});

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
  int status_ = 0;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::test
