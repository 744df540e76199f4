// The Codex CLI processes of this machine that use one Codex home, as /proc shows them: the npm
// launcher script (node …/@openai/codex/bin/codex.js) and the native `codex` program it starts.
// App-servers (run by IDE extensions, which start them again) may be stopped; every other Codex
// process is someone's session and is never signalled.
#pragma once

#include <sys/types.h>

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/process_table_linux.h"

namespace corvane::launcher {

enum class CodexProcessKind {
  AppServer,    // `codex app-server`
  Interactive,  // `codex`, `codex exec`, `codex mcp-server`, … : a session of its own
};

// Whether `path` (normalised) is a Codex program: a file named "codex" (the native program, or a
// link to it) or the npm launcher script …/@openai/codex/bin/codex.js.
[[nodiscard]] bool isCodexProgram(const QString& path);

// The kind of a Codex command line given the arguments after the program (or after the script
// for the npm launcher): the first argument that is neither an option nor an option's value
// names the subcommand; "app-server" is an app-server, anything else (none included) a session.
[[nodiscard]] CodexProcessKind codexCommandKind(const QStringList& arguments);

// The Codex home a process with this environment (NUL-separated "NAME=value") and working folder
// uses: CODEX_HOME when set and not empty (a relative one against `workingFolder`), else
// "$HOME/.codex"; empty when neither is known. Not normalised.
[[nodiscard]] QString codexHomeOfEnvironment(QByteArrayView environment,
                                             const QString& workingFolder);

struct CodexProcess {
  ListedProcess process;
  CodexProcessKind kind = CodexProcessKind::Interactive;
  // The listed Codex process that started this one (the npm launcher of a native program).
  std::optional<pid_t> launcher;
};

// Every Codex process of the launcher's own user whose Codex home resolves to `home`; processes
// of other users, and those whose environment cannot be read, are someone else's and are left
// out.
[[nodiscard]] std::vector<CodexProcess> codexProcessesUsingHome(const QString& home);

// The ids of the sessions among `processes` (the launchers, not the programs they started), for
// a message: "1234、1240".
[[nodiscard]] QString sessionIDs(const std::vector<CodexProcess>& processes);

// SIGTERM to every app-server using `home`, SIGKILL to those left after `grace`, then waits up
// to 2 s more. A signal goes only to a process that is still the app-server that was listed.
void stopCodexAppServers(const QString& home,
                         std::chrono::milliseconds grace = std::chrono::seconds(4));

}  // namespace corvane::launcher
