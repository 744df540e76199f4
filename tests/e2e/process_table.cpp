/*
 * Finds processes by walking the numeric folders of /proc and matching their executable, working
 * folder or arguments. The walk is in scan, which leaves the choice to a predicate from its
 * caller; the waiting and ending functions repeat processes_inside until it finds nothing or a
 * deadline passes. Processes can start or vanish during a walk, so an unreadable entry counts as
 * empty and not as an error.
 */
#include "process_table.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// The kernel ends each argument with a NUL, so the bytes of sh, NUL, -c, NUL give two arguments. A
// remainder without a NUL becomes the last one.
std::vector<std::string> arguments_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::string::size_type start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\0', start);
    arguments.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

// On failure the path is empty, which then matches no folder.
std::string link_of(pid_t pid, const char* entry) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/" + entry, error).string();
}

template <typename Accept>
std::vector<ProcessInfo> scan(Accept accept) {
  std::vector<ProcessInfo> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const pid_t pid = std::stoi(name);
    // Leaving out the calling process keeps end_processes_inside from signalling the test itself.
    if (pid == ::getpid()) continue;
    const std::vector<std::string> arguments = arguments_of(pid);
    if (arguments.empty()) continue;  // a zombie, or gone meanwhile
    if (!accept(pid, arguments)) continue;
    std::string line;
    for (const std::string& argument : arguments)
      line += (line.empty() ? "" : " ") + argument;
    found.push_back({pid, line});
  }
  return found;
}

}  // namespace

std::vector<ProcessInfo> processes_inside(const fs::path& folder) {
  // The closing slash keeps /tmp/a from matching /tmp/ab. For the same reason the working folder
  // gets a slash below, so a process sitting in the folder itself still counts.
  const std::string prefix = folder.string() + "/";
  // Looks anywhere in the text, so an argument like --home=/tmp/a/x is found too.
  const auto inside = [&](const std::string& text) { return text.contains(prefix); };
  return scan([&](pid_t pid, const std::vector<std::string>& arguments) {
    return inside(link_of(pid, "exe")) || inside(link_of(pid, "cwd") + "/") ||
           std::ranges::any_of(arguments, inside);
  });
}

std::vector<ProcessInfo> processes_running(const fs::path& program) {
  // A script started through its #! line has the interpreter as first argument and its own path as
  // second. Reading the first is fine because scan drops empty lists.
  return scan([&](pid_t, const std::vector<std::string>& arguments) {
    return arguments[0] == program.string() ||
           (arguments.size() > 1 && arguments[1] == program.string());
  });
}

std::vector<ProcessInfo> await_processes_inside(const fs::path& folder,
                                                std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  for (const auto deadline = Clock::now() + limit;;) {
    std::vector<ProcessInfo> left = processes_inside(folder);
    if (left.empty() || Clock::now() > deadline) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::vector<ProcessInfo> end_processes_inside(const fs::path& folder) {
  const std::vector<ProcessInfo> running = processes_inside(folder);
  for (const ProcessInfo& process : running)
    ::kill(process.pid, SIGTERM);
  using Clock = std::chrono::steady_clock;
  for (const auto deadline = Clock::now() + std::chrono::seconds(10);;) {
    const std::vector<ProcessInfo> left = processes_inside(folder);
    if (left.empty() || Clock::now() > deadline) break;
    // From five seconds on, each round sends SIGKILL to whatever it finds, including processes
    // that started after the single SIGTERM.
    if (Clock::now() > deadline - std::chrono::seconds(5)) {
      for (const ProcessInfo& process : left)
        ::kill(process.pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return running;
}

std::string describe(const std::vector<ProcessInfo>& processes) {
  std::string text;
  for (const ProcessInfo& process : processes)
    text += std::to_string(process.pid) + ": " + process.command_line + "\n";
  return text.empty() ? "(none)\n" : text;
}

}  // namespace corvane::test
