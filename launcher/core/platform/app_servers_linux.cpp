// The app-servers and Codex CLI processes through /proc, held by pidfds, within the launcher's
// own login session.
#include "platform/app_servers.h"

#include <QFileInfo>

#include "platform/codex_processes_linux.h"
#include "platform/login_session_linux.h"
#include "platform/normalised_path.h"
#include "platform/process_ending.h"
#include "platform/process_signal_linux.h"
#include "platform/process_table_linux.h"
#include "platform/terminal_linux.h"

namespace corvane::launcher {
namespace {

// An app-server of ours: "app-server" is one of its arguments, it runs in `session`, as the
// application that started it does, and it was started as one of `executables` (argv[0], folders
// resolved) or runs that very file (its program). A bundle's Contents/Resources/codex may be a link
// to a Codex shared with other programs: then only a start through the link makes it the bundle's.
bool isAppServer(pid_t pid, const QStringList& executables, const LoginSession& session) {
  const QStringList arguments = processArguments(pid);
  if (!arguments.sliced(std::min<qsizetype>(1, arguments.size()))
           .contains(QStringLiteral("app-server"))) {
    return false;
  }
  const QString startedAs = absoluteArgumentPath(pid, arguments.value(0));
  const QString program = processExecutable(pid);
  const bool ours =
      (!startedAs.isEmpty() && executables.contains(normalisedFolderPath(startedAs))) ||
      std::ranges::any_of(executables, [&](const QString& executable) {
        return executable == program && !QFileInfo(executable).isSymLink();
      });
  return ours && inLoginSession(pid, session);
}

std::vector<ListedProcess> appServers(const QStringList& executables) {
  const LoginSession session = currentLoginSession();
  std::vector<ListedProcess> servers;
  for (const pid_t pid : processIDs()) {
    if (!isAppServer(pid, executables, session)) continue;
    if (auto listed = listProcess(pid)) servers.push_back(std::move(*listed));
  }
  return servers;
}

void signalAppServers(const std::vector<ListedProcess>& servers, const QStringList& executables,
                      int signal) {
  const LoginSession session = currentLoginSession();
  const auto stillOurs = [&](pid_t pid) { return isAppServer(pid, executables, session); };
  for (const ListedProcess& server : servers)
    (void)signalListedProcess(server, signal, stillOurs);
}

}  // namespace

std::vector<qint32> appServerPIDs(const QStringList& executables) {
  std::vector<qint32> pids;
  for (const ListedProcess& server : appServers(executables))
    pids.push_back(server.pid);
  return pids;
}

void endAppServers(const QStringList& executables, const AppServerEnding& ending) {
  endListedProcesses([&executables] { return appServers(executables); },
                     [&executables](const auto& servers, int signal) {
                       signalAppServers(servers, executables, signal);
                     },
                     ending.grace, ending.killGrace, ending.poll);
}

std::optional<QString> codexCliSessionsOnHome(const QString& home) {
  std::vector<CodexProcess> sessions = codexProcessesUsingHome(home);
  std::erase_if(sessions, [](const CodexProcess& process) {
    return process.kind != CodexProcessKind::Interactive;
  });
  if (sessions.empty()) return std::nullopt;
  return sessionIDs(sessions);
}

void stopCodexCliAppServers(const QString& home) {
  stopCodexAppServers(home);
}

std::expected<QString, LauncherError> openCommandInTerminal(
    const QStringList& command, const QString& workingFolder,
    const QProcessEnvironment& environment) {
  auto opened = openInTerminal(command, workingFolder, environment);
  if (!opened) return std::unexpected(opened.error());
  return QFileInfo(opened->program).fileName();
}

}  // namespace corvane::launcher
