// The machine's processes as /proc shows them, to find what a test started and left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

struct ProcessInfo {
  pid_t pid = 0;
  std::string command_line;  // arguments joined by spaces
};

// Processes other than this one whose executable, working folder or any argument lies inside
// `folder`.
std::vector<ProcessInfo> processes_inside(const std::filesystem::path& folder);

// Processes whose first or second argument is `program` exactly.
std::vector<ProcessInfo> processes_running(const std::filesystem::path& program);

// Waits up to `limit` for every process inside `folder` to end by itself; returns those left.
std::vector<ProcessInfo> await_processes_inside(const std::filesystem::path& folder,
                                                std::chrono::seconds limit);

// Sends SIGTERM to every process inside `folder`, then SIGKILL to what is left after 5 s; waits
// at most 5 s more. Returns what was still running when the SIGTERM went out.
std::vector<ProcessInfo> end_processes_inside(const std::filesystem::path& folder);

std::string describe(const std::vector<ProcessInfo>& processes);

}  // namespace corvane::test
