/*
 * Blocks SIGTERM and SIGINT so that they stay pending until wait_for collects them, and puts the
 * saved signal mask back on destruction, in the thread that destroys the object.
 */
#include "stop_signals.h"

#include <pthread.h>

namespace corvane::devgateway {

StopSignals::StopSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigemptyset(&set_);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
}

StopSignals::~StopSignals() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int StopSignals::wait_for(std::chrono::milliseconds timeout) const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  // The part below a second becomes nanoseconds: 1500 ms gives 1 s and 500000000 ns.
  const timespec limit{static_cast<time_t>(seconds.count()),
                       static_cast<long>((timeout - seconds).count() * 1'000'000)};
  const int signal = ::sigtimedwait(&set_, nullptr, &limit);
  return signal > 0 ? signal : 0;
}

}  // namespace corvane::devgateway
