// Opening the user's terminal emulator with a command running in it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <expected>
#include <vector>

#include "base/launcher_error.h"

namespace corvane::launcher {

struct TerminalCommand {
  QString program;  // absolute
  QStringList arguments;
  friend bool operator==(const TerminalCommand&, const TerminalCommand&) = default;
};

// The ways to run `command` in a terminal that this environment's PATH offers, in the order they
// are tried: $TERMINAL, xdg-terminal-exec, x-terminal-emulator, then common emulators, each with
// the arguments it takes for a command. Programs that someone other than the user and root can
// change (the file or a folder above it) are left out.
[[nodiscard]] std::vector<TerminalCommand> terminalCommands(const QProcessEnvironment& environment,
                                                            const QStringList& command);

// Starts the first of those that starts, detached, in `workingFolder` with exactly
// `environment`; the terminal used, or why none could be started ("Corvane.Launch", 4; none is
// tried when the environment names no display: DISPLAY or WAYLAND_DISPLAY). The last terminal
// that failed is named, with the system's description as its cause.
[[nodiscard]] std::expected<TerminalCommand, LauncherError> openInTerminal(
    const QStringList& command, const QString& workingFolder,
    const QProcessEnvironment& environment);

}  // namespace corvane::launcher
