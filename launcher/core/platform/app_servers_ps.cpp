// The app-servers through /bin/ps and kill, for systems without /proc. The Codex CLI's own
// processes are not read there, and no terminal is known.
#include "platform/app_servers.h"

#include <signal.h>

#include <QProcess>

#include "platform/process_ending.h"
#include "platform/ps_output.h"

namespace corvane::launcher {
namespace {

const QString kPsProgram = QStringLiteral("/bin/ps");
// A ps that has not finished by then is treated as one that could not run.
constexpr int kPsLimitMs = 10000;

}  // namespace

std::vector<qint32> appServerPIDs(const QStringList& executables) {
  QProcess ps;
  ps.setStandardErrorFile(QProcess::nullDevice());
  ps.start(kPsProgram, {QStringLiteral("-Ao"), QStringLiteral("pid=,command=")},
           QIODevice::ReadOnly);
  if (!ps.waitForStarted()) return {};
  if (!ps.waitForFinished(kPsLimitMs)) {
    ps.kill();
    ps.waitForFinished();
    return {};
  }
  return appServerPIDsFromPsOutput(ps.readAllStandardOutput(), executables);
}

void endAppServers(const QStringList& executables, const AppServerEnding& ending) {
  endListedProcesses([&executables] { return appServerPIDs(executables); },
                     [](const std::vector<qint32>& pids, int signal) {
                       // Never a process group (ids of 0 or below).
                       for (const qint32 pid : pids)
                         if (pid > 0) ::kill(pid, signal);
                     },
                     ending.grace, ending.killGrace, ending.poll);
}

std::optional<QString> codexCliSessionsOnHome(const QString&) {
  return std::nullopt;
}

void stopCodexCliAppServers(const QString&) {}

std::expected<QString, LauncherError> openCommandInTerminal(const QStringList&, const QString&,
                                                            const QProcessEnvironment&) {
  return std::unexpected(
      LauncherError{QStringLiteral("Corvane.Launch"), 4, QStringLiteral("未找到终端程序")});
}

}  // namespace corvane::launcher
