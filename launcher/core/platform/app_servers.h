// The Codex processes a switch ends or waits for, through the system's process table: the
// app-servers a Codex Desktop bundle leaves behind, the Codex CLI's sessions and app-servers on a
// Codex home, and a terminal that runs the Codex CLI. One header; one implementation per system,
// which CMake picks: app_servers_linux.cpp (/proc, pidfds, the login session) and
// app_servers_ps.cpp (/bin/ps and kill, for other systems). Everything blocks; any thread.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <expected>
#include <optional>
#include <vector>

#include "base/launcher_error.h"

namespace corvane::launcher {

// How long ending app-servers waits: SIGTERM, `grace`, SIGKILL to those left, `killGrace`
// more, and the process table read again every `poll`.
struct AppServerEnding {
  std::chrono::milliseconds grace;
  std::chrono::milliseconds killGrace;
  std::chrono::milliseconds poll;
};

// The ids of the app-servers of `executables` (a bundle's Contents/Resources/codex, folders
// resolved) running now. On Linux: those of the launcher's own login session with an
// "app-server" argument that were started as one of those paths (argv[0], folders resolved) or
// run that file where it is no link. Elsewhere: the "app-server" lines of /bin/ps that name one
// of them; empty when ps cannot be run.
[[nodiscard]] std::vector<qint32> appServerPIDs(const QStringList& executables);

// Ends the app-servers appServerPIDs lists, as `ending` says. On Linux each signal goes only to a
// process that is still the app-server that was listed.
void endAppServers(const QStringList& executables, const AppServerEnding& ending);

// The ids of the Codex CLI sessions (not app-servers) using the Codex home `home`, for a message
// ("1234、1240"); absent when there is none, and always on systems without a process table to
// read them from.
[[nodiscard]] std::optional<QString> codexCliSessionsOnHome(const QString& home);

// Ends the Codex CLI's app-servers on `home`; nothing on systems without a process table to read
// them from.
void stopCodexCliAppServers(const QString& home);

// Starts a terminal running `command` in `workingFolder` with exactly `environment`; the file
// name of the terminal program used, or why none could be started ("Corvane.Launch", 4).
[[nodiscard]] std::expected<QString, LauncherError> openCommandInTerminal(
    const QStringList& command, const QString& workingFolder,
    const QProcessEnvironment& environment);

}  // namespace corvane::launcher
