// The processes of this machine as /proc shows them, with paths normalised (absolute, "." and
// ".." resolved, links resolved where the file exists) so that one file reached two ways compares
// equal. Every read may find the process gone: the answers are then empty.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "platform/normalised_path.h"
#include "platform/process_handle_linux.h"

namespace corvane::launcher {

// A process as listed: the start time tells it apart from a later one with the same id, and the
// handle holds it (process_signal_linux.h signals through it).
struct ListedProcess {
  pid_t pid = 0;
  quint64 startTime = 0;
  // Absent where the kernel has no pidfds.
  std::shared_ptr<const ProcessHandle> handle;
  friend bool operator==(const ListedProcess& a, const ListedProcess& b) {
    return a.pid == b.pid && a.startTime == b.startTime;
  }
};

// Every process id in /proc.
[[nodiscard]] std::vector<pid_t> processIDs();

// The process that has `pid` now, held first and then its start time read; absent when it has
// gone.
[[nodiscard]] std::optional<ListedProcess> listProcess(pid_t pid);

// Field 22 of /proc/<pid>/stat, in clock ticks since boot; absent for a process that has gone.
[[nodiscard]] std::optional<quint64> processStartTime(pid_t pid);

// Field 4 of /proc/<pid>/stat, the parent's id; absent for a process that has gone.
[[nodiscard]] std::optional<pid_t> processParent(pid_t pid);

// The real user id of the process (the first "Uid:" field of /proc/<pid>/status); absent for a
// process that has gone.
[[nodiscard]] std::optional<uid_t> processUser(pid_t pid);

// Whether `process` still runs under that id (the same start time).
[[nodiscard]] bool stillRunning(const ListedProcess& process);

// The program the process runs (/proc/<pid>/exe), normalised; empty when unknown.
[[nodiscard]] QString processExecutable(pid_t pid);

// The process's arguments, argv[0] first; empty when unknown.
[[nodiscard]] QStringList processArguments(pid_t pid);

// The process's working folder as the system names it; empty when unknown.
[[nodiscard]] QString processWorkingFolder(pid_t pid);

// The process's environment as it was when it started (/proc/<pid>/environ): NUL-separated
// "NAME=value" entries; empty when it cannot be read.
[[nodiscard]] QByteArray processEnvironment(pid_t pid);

// `path` made absolute against the process's working folder and normalised; empty for a bare
// name (found through PATH) or an unknown folder.
[[nodiscard]] QString normalisedArgumentPath(pid_t pid, const QString& path);

// The same, made absolute only: neither "..", nor links resolved.
[[nodiscard]] QString absoluteArgumentPath(pid_t pid, const QString& path);

}  // namespace corvane::launcher
