// Test program: takes the configuration lock of a Codex home, appends "enter <pid> <ms>" to a log,
// holds the lock, appends "leave <pid> <ms>" and releases it. On failure prints the failure text
// on stderr and exits 1.
// Usage: lock_holder HOME LOG HOLD_MS [START_AT_MS]; START_AT_MS (wall clock) lines several
// holders up on one moment.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "config_lock.h"
#include "stamp.h"
#include "unique_fd.h"

namespace {

// One write per record with O_APPEND, so records of several processes never interleave.
bool append_record(const char* log, const char* event) {
  const corvane::UniqueFd fd(::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  const std::string record = std::string(event) + " " + std::to_string(::getpid()) + " " +
                             std::to_string(corvane::millisecond_stamp()) + "\n";
  return fd &&
         ::write(fd.get(), record.data(), record.size()) == static_cast<ssize_t>(record.size());
}

// Sleeps most of the way, then spins, so processes started apart begin within microseconds.
void wait_until(std::uint64_t start_at_ms) {
  using namespace std::chrono_literals;
  while (corvane::millisecond_stamp() + 3 < start_at_ms)
    std::this_thread::sleep_for(1ms);
  while (corvane::millisecond_stamp() < start_at_ms) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: lock_holder HOME LOG HOLD_MS [START_AT_MS]\n", stderr);
    return 2;
  }
  const char* log = argv[2];
  const auto hold = std::chrono::milliseconds(std::stoll(argv[3]));
  if (argc == 5) wait_until(std::stoull(argv[4]));

  auto lock = corvane::ConfigLock::acquire(argv[1]);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().text().c_str());
    return 1;
  }
  if (!append_record(log, "enter")) return 3;
  std::this_thread::sleep_for(hold);
  if (!append_record(log, "leave")) return 3;
  return 0;
}
