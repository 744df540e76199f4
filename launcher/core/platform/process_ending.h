// Ending listed processes politely, then by force: the one loop behind stopping app-servers.
#pragma once

#include <signal.h>

#include <chrono>
#include <thread>

namespace corvane::launcher {

// SIGTERM to every process `list()` gives, SIGKILL to those it still gives after `grace`, then
// waits up to `killGrace` more for the list to empty; `list` is asked again every `poll`.
// `send(processes, signal)` signals only the processes that are still the ones listed.
template <typename List, typename Send>
void endListedProcesses(List list, Send send, std::chrono::milliseconds grace,
                        std::chrono::milliseconds killGrace, std::chrono::milliseconds poll) {
  using Clock = std::chrono::steady_clock;
  auto processes = list();
  if (processes.empty()) return;
  send(processes, SIGTERM);
  const auto termDeadline = Clock::now() + grace;
  while (Clock::now() < termDeadline) {
    processes = list();
    if (processes.empty()) return;
    std::this_thread::sleep_for(poll);
  }
  send(processes, SIGKILL);
  const auto killDeadline = Clock::now() + killGrace;
  while (Clock::now() < killDeadline && !list().empty())
    std::this_thread::sleep_for(poll);
}

}  // namespace corvane::launcher
