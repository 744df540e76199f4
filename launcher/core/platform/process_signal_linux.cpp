#include "process_signal_linux.h"

#include <signal.h>

#include "platform/process_handle_linux.h"

namespace corvane::launcher {

bool signalListedProcess(const ListedProcess& process, int signal,
                         const std::function<bool(pid_t)>& stillOurs) {
  if (process.pid <= 0) return false;
  if (process.handle) {
    return process.handle->alive() && stillRunning(process) && stillOurs(process.pid) &&
           process.handle->send(signal);
  }
  // Listed without a handle: only where the kernel cannot give one.
  if (ProcessHandle::pidfdsSupported()) return false;
  return stillRunning(process) && stillOurs(process.pid) && ::kill(process.pid, signal) == 0;
}

}  // namespace corvane::launcher
