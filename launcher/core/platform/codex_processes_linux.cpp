/*
 * Recognises Codex processes in the process table, ties each to the Codex home it uses and ends
 * the app-servers among them. codexProcessesUsingHome does the listing: for each process it takes
 * the Codex arguments, lets codexCommandKind sort them and compares the home worked out from the
 * process's own environment. stopCodexAppServers lists through it and signals through
 * signalAppServers, which repeats the tests for each process. Homes are compared as normalised
 * paths on both sides.
 */
#include "codex_processes_linux.h"

#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <array>
#include <string_view>

#include "platform/login_session_linux.h"
#include "platform/normalised_path.h"
#include "platform/process_ending.h"
#include "platform/process_signal_linux.h"

namespace corvane::launcher {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPoll(200);
constexpr milliseconds kKillGrace(2000);
// The leading slash makes the match start at a folder name, so "/x/my@openai/codex/bin/codex.js"
// does not count.
const QString kLauncherScript = QStringLiteral("/@openai/codex/bin/codex.js");

// The options of the Codex command line that take the next argument as their value.
constexpr std::array<std::u16string_view, 19> kOptionsWithValues{u"-c",
                                                                 u"--config",
                                                                 u"--enable",
                                                                 u"--disable",
                                                                 u"--remote",
                                                                 u"--env",
                                                                 u"--remote-auth-token-env",
                                                                 u"-m",
                                                                 u"--model",
                                                                 u"--local-provider",
                                                                 u"-p",
                                                                 u"--profile",
                                                                 u"-s",
                                                                 u"--sandbox",
                                                                 u"-C",
                                                                 u"--cd",
                                                                 u"--add-dir",
                                                                 u"-a",
                                                                 u"--ask-for-approval"};

// The whole argument must match. "--model" takes the next argument, while "--model=x" is not in
// the table and carries its own value, so nothing after it is skipped.
bool takesValue(const QString& option) {
  return std::ranges::any_of(kOptionsWithValues, [&](std::u16string_view known) {
    return QStringView(option) == QStringView(known.data(), qsizetype(known.size()));
  });
}

// The arguments after the Codex program when the process runs one: after argv[0] for the native
// program, after the script for Node running the npm launcher.
std::optional<QStringList> codexArguments(pid_t pid) {
  const QString executable = processExecutable(pid);
  const QStringList arguments = processArguments(pid);
  if (arguments.isEmpty()) return std::nullopt;
  // The arguments are not empty here, as sliced(1) requires; a program started without any gives
  // an empty list, not none.
  if (isCodexProgram(executable)) return arguments.sliced(1);
  if (!QFileInfo(executable).fileName().startsWith(QStringLiteral("node"))) return std::nullopt;
  // The script is Node's first argument that is not an option.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i].startsWith(u'-')) continue;
    // The first argument that is no option decides, even if codex.js comes later. "node
    // /usr/lib/node_modules/@openai/codex/bin/codex.js app-server" gives just "app-server".
    if (!normalisedArgumentPath(pid, arguments[i]).endsWith(kLauncherScript)) return std::nullopt;
    return arguments.sliced(i + 1);
  }
  return std::nullopt;
}

std::optional<CodexProcessKind> codexProcessKind(pid_t pid) {
  const auto arguments = codexArguments(pid);
  if (!arguments) return std::nullopt;
  return codexCommandKind(*arguments);
}

QString processCodexHome(pid_t pid) {
  const QString home = codexHomeOfEnvironment(processEnvironment(pid), processWorkingFolder(pid));
  // An unknown home stays empty and is not handed to normalisedPath, so it does not turn into some
  // real folder's path.
  return home.isEmpty() ? home : normalisedPath(home);
}

std::vector<ListedProcess> appServersUsingHome(const QString& home) {
  std::vector<ListedProcess> servers;
  for (const CodexProcess& process : codexProcessesUsingHome(home)) {
    if (process.kind == CodexProcessKind::AppServer) servers.push_back(process.process);
  }
  return servers;
}

void signalAppServers(const std::vector<ListedProcess>& servers, const QString& home, int signal) {
  // A process can end after it was listed and its id can go to another one, so owner, kind and
  // home are all tested anew. `home` must already be normalised, as processCodexHome returns it in
  // that form.
  const auto stillOurs = [&](pid_t pid) {
    return ofCurrentUser(pid) && codexProcessKind(pid) == CodexProcessKind::AppServer &&
           processCodexHome(pid) == home;
  };
  for (const ListedProcess& server : servers)
    (void)signalListedProcess(server, signal, stillOurs);
}

}  // namespace

bool isCodexProgram(const QString& path) {
  if (path.isEmpty()) return false;
  return QFileInfo(path).fileName() == QStringLiteral("codex") || path.endsWith(kLauncherScript);
}

// The first argument that is neither an option nor an option's value is the subcommand. In "-m x
// app-server" the "-m" skips "x", which leaves "app-server"; a lone "app-server" after "--" is a
// prompt and counts as Interactive.
CodexProcessKind codexCommandKind(const QStringList& arguments) {
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // Images take any number of values: what follows cannot be told from a subcommand.
    if (argument == QStringLiteral("-i") || argument.startsWith(QStringLiteral("--image")))
      return CodexProcessKind::Interactive;
    if (argument == QStringLiteral("--")) break;
    if (argument.startsWith(u'-')) {
      // This skips the value, and the loop's own step then skips the option. When the option is
      // the last argument the loop simply ends, and the result is Interactive.
      if (takesValue(argument)) ++i;
      continue;
    }
    return argument == QStringLiteral("app-server") ? CodexProcessKind::AppServer
                                                    : CodexProcessKind::Interactive;
  }
  return CodexProcessKind::Interactive;
}

QString codexHomeOfEnvironment(QByteArrayView environment, const QString& workingFolder) {
  QString codexHome;
  QString home;
  // Entries are separated by NUL bytes, and a later entry replaces an earlier one of the same
  // name. The lengths 11 and 5 are those of "CODEX_HOME=" and "HOME=".
  for (const QByteArray& entry : environment.toByteArray().split('\0')) {
    if (entry.startsWith("CODEX_HOME="))
      codexHome = QFile::decodeName(entry.sliced(11));
    else if (entry.startsWith("HOME="))
      home = QFile::decodeName(entry.sliced(5));
  }
  if (!codexHome.isEmpty()) {
    if (codexHome.startsWith(u'/')) return codexHome;
    // A relative value is relative to that process's folder, not the launcher's: "cfg" in "/work"
    // gives "/work/cfg". With the folder unknown the home is unknown too; falling back to ~/.codex
    // would name a home the process does not use.
    return workingFolder.isEmpty() ? QString() : workingFolder + u'/' + codexHome;
  }
  return home.isEmpty() ? QString() : home + QStringLiteral("/.codex");
}

std::vector<CodexProcess> codexProcessesUsingHome(const QString& givenHome) {
  const QString home = normalisedPath(givenHome);
  std::vector<CodexProcess> found;
  for (const pid_t pid : processIDs()) {
    const auto kind = codexProcessKind(pid);
    if (!kind || !ofCurrentUser(pid) || processCodexHome(pid) != home) continue;
    auto listed = listProcess(pid);
    // A process may have ended since its id was read; it is then left out.
    if (!listed) continue;
    found.push_back({std::move(*listed), *kind, processParent(pid)});
  }
  // Keep the parent only when it is one of the listed Codex processes.
  for (CodexProcess& process : found) {
    // This needs a second pass, since a parent may come after its child in the process table. If
    // shell 90 started Node 100 and that started the native program 101, 100 loses its parent 90
    // and 101 keeps 100.
    const bool listed = process.launcher && std::ranges::any_of(found, [&](const auto& other) {
                          return other.process.pid == *process.launcher;
                        });
    if (!listed) process.launcher.reset();
  }
  return found;
}

QString sessionIDs(const std::vector<CodexProcess>& processes) {
  QStringList ids;
  for (const CodexProcess& process : processes) {
    // The npm launcher and the native program it started are one session to the user, so only the
    // topmost process is named: for 100 and its child 101 the text is "100".
    if (!process.launcher) ids.append(QString::number(process.process.pid));
  }
  return ids.join(QStringLiteral("、"));
}

void stopCodexAppServers(const QString& givenHome, milliseconds grace) {
  // Normalised once here, because signalAppServers compares it as it stands with the home of each
  // process.
  const QString home = normalisedPath(givenHome);
  endListedProcesses(
      [&home] { return appServersUsingHome(home); },
      [&home](const auto& servers, int signal) { signalAppServers(servers, home, signal); }, grace,
      kKillGrace, kPoll);
}

}  // namespace corvane::launcher
