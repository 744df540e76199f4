// Turns SIGTERM and SIGINT into values one thread waits for, so no handler runs inside the
// server's threads; SIGPIPE is ignored because the HTTP library writes without MSG_NOSIGNAL.
#pragma once

#include <signal.h>

#include <chrono>

namespace corvane::devgateway {

class StopSignals {
 public:
  // Blocks the signals in the calling thread and so in every thread it starts later: create it
  // before any other thread.
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // Waits up to `timeout` for one of the signals; returns its number, or 0 after the timeout.
  int wait_for(std::chrono::milliseconds timeout) const;

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

}  // namespace corvane::devgateway
