// Signalling a listed process without ever reaching another that took its id since.
//
// A listed process is held by a pidfd from the listing on. The checks run while it is held: when
// it is still alive, its id names that process, so /proc/<id> shows it; when it still is ours by
// `stillOurs`, the signal goes through the pidfd, to that process or, once it has ended, to none.
// Where the kernel has no pidfds the signal goes by id after the same checks and the start time.
#pragma once

#include <sys/types.h>

#include <functional>

#include "platform/process_table_linux.h"

namespace corvane::launcher {

// Whether the signal was delivered. Ids of 0 or below (process groups) are never signalled.
[[nodiscard]] bool signalListedProcess(const ListedProcess& process, int signal,
                                       const std::function<bool(pid_t)>& stillOurs);

}  // namespace corvane::launcher
