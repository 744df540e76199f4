/*
 * Finds, quits and starts the programs that use a Codex home: desktop applications through the
 * platform's list, app-servers through the process table, and the command-line Codex through a
 * terminal. prepareForConfigEdit clears the way for an edit: it refuses while interactive sessions
 * use the home, then asks applications to quit, waits, forces the remaining ones, and ends the
 * app-servers last. The launch functions start Codex with the environment they are given. The
 * calls block, by polling or waiting, so they belong on a worker thread; the settings are read
 * once, in the constructor.
 */
#include "process_control.h"

#include <signal.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <future>
#include <limits>
#include <thread>

#include "platform/codex_cli.h"
#include "platform/detached_process.h"
#include "platform/normalised_path.h"
#include "platform/process_ending.h"
#ifdef __linux__
#include "platform/codex_processes_linux.h"
#include "platform/login_session_linux.h"
#include "platform/process_signal_linux.h"
#include "platform/process_table_linux.h"
#include "platform/terminal_linux.h"
#endif

namespace corvane::launcher {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Applications get the polite timeout and then the force grace, so a caller can wait about 6 + 2 =
// 8 seconds for them; app-servers have limits of their own.
constexpr milliseconds kApplicationPoll(100);
constexpr milliseconds kApplicationQuitTimeout(6000);
constexpr milliseconds kApplicationForceGrace(2000);
constexpr milliseconds kAppServerPoll(200);
constexpr milliseconds kAppServerTermTimeout(4000);
constexpr milliseconds kAppServerKillGrace(2000);
// A ps that has not finished by then is treated as one that could not run.
constexpr int kPsLimitMs = 10000;

const QString kPsProgram = QStringLiteral("/bin/ps");

// A decimal 32-bit integer with an optional sign, nothing else.
std::optional<qint32> parseInt32(QStringView text) {
  qsizetype i = 0;
  const bool negative = text.startsWith(u'-');
  if (negative || text.startsWith(u'+')) i = 1;
  // Covers empty text as well as a lone sign, since i already stands past the sign.
  if (i == text.size()) return std::nullopt;
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 has to pass here because "-2147483648" is valid; the range check below refuses it
    // without the minus.
    if (value > qint64(std::numeric_limits<qint32>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
    return std::nullopt;
  return static_cast<qint32>(value);
}

QStringView trimSpacesAndTabs(QStringView text) {
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (!text.isEmpty() && blank(text.front()))
    text = text.sliced(1);
  while (!text.isEmpty() && blank(text.back()))
    text.chop(1);
  return text;
}

// The polite request, and the forced one at once when the platform refuses it.
void askToQuit(const RunningApplication& application) {
  // False when the request was refused and also when the application offers no terminate at all;
  // both cases go straight to the forced one.
  const bool accepted = application.terminate && application.terminate();
  if (!accepted && application.forceTerminate) application.forceTerminate();
}

QStringList normalisedCandidates(const QStringList& candidates) {
  QStringList normalised;
  for (const QString& candidate : candidates)
    normalised.append(normalisedPath(candidate));
  return normalised;
}

// A desktop gets the gateway key through CORVANE_API_KEY, with OPENAI_API_KEY and OPENAI_BASE_URL
// beside it; a terminal gets none of them: Codex reads the key from the home's .env, and the
// user's shell must not hold it. A user's own OPENAI_API_KEY stays.
QProcessEnvironment withoutLaunchKey(QProcessEnvironment environment) {
  // launchEnvironment gives OPENAI_API_KEY the same value as CORVANE_API_KEY. An equal value
  // therefore marks the launcher's own entry, and the base URL goes with it; a different value is
  // the user's, and both variables stay.
  const QString key = environment.value(QStringLiteral("CORVANE_API_KEY"));
  if (key.isEmpty()) return environment;
  environment.remove(QStringLiteral("CORVANE_API_KEY"));
  if (environment.value(QStringLiteral("OPENAI_API_KEY")) == key) {
    environment.remove(QStringLiteral("OPENAI_API_KEY"));
    environment.remove(QStringLiteral("OPENAI_BASE_URL"));
  }
  return environment;
}

}  // namespace

// Matches a bundle or anything inside it. For "Codex", "/Applications/Codex.app" and
// "/Applications/Codex.app/Contents/MacOS/Codex" match, while "/Applications/MyCodex.app" does
// not, because of the leading slash. Upper and lower case count.
bool isApplicationPath(QStringView bundlePath, QStringView name) {
  const QString bundle = u'/' + name.toString() + QStringLiteral(".app");
  return bundlePath.endsWith(bundle) || bundlePath.contains(bundle + QStringLiteral("/Contents/"));
}

// Expects lines of pid and command without a heading. The line "  412
// /Applications/Codex.app/Contents/Resources/codex app-server" gives 412 if that path is among the
// executables. Both tests look for text anywhere in the line, and a line that does not begin with
// a number is skipped.
std::vector<qint32> appServerPIDsFromPsOutput(QByteArrayView output,
                                              const QStringList& executables) {
  QStringDecoder decoder(QStringConverter::Utf8);
  QString text = decoder(output);
  // Output that is not valid UTF-8 gives no pids at all, not a partial list.
  if (decoder.hasError()) text.clear();

  std::vector<qint32> pids;
  for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
    if (!line.contains(QStringLiteral("app-server"))) continue;
    const bool ofCandidate = std::ranges::any_of(
        executables, [&](const QString& executable) { return line.contains(executable); });
    if (!ofCandidate) continue;
    const auto pieces = trimSpacesAndTabs(line).split(u' ', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) continue;
    if (const auto pid = parseInt32(pieces.first())) pids.push_back(*pid);
  }
  return pids;
}

// Names at most three applications, each by its localized name, else its bundle identifier, else a
// fixed text. The list may be empty, because prepareForConfigEdit reads it again after the wait
// and the last application may have quit in between; the brackets are then left out.
QString stillRunningMessage(const std::vector<RunningApplication>& applications) {
  QStringList names;
  for (const RunningApplication& application : applications) {
    if (names.size() == 3) break;
    names.append(application.localizedName.value_or(
        application.bundleIdentifier.value_or(QStringLiteral("未知应用"))));
  }
  const QString joined = names.join(QStringLiteral("、"));
  QString message = QStringLiteral("Codex 或旧路由仍未退出，尚未修改配置");
  if (!joined.isEmpty()) message += QStringLiteral("（") + joined + QStringLiteral("）");
  return message + QStringLiteral("。请稍后重试。");
}

QString cliSessionsRunningMessage(const QString& ids) {
  return QStringLiteral("Codex 仍在终端中运行（pid ") + ids +
         QStringLiteral("），尚未修改配置。请先退出这些 Codex 会话后重试。");
}

// Everything needed from the settings is taken here, so a ProcessControl can be made on the main
// thread and handed to a worker. cliHome_ is set only when the settings choose the command-line
// Codex, and it switches on the checks for terminal sessions.
ProcessControl::ProcessControl(const LauncherSettings& settings,
                               std::shared_ptr<RunningApplications> applications)
    : isolated_(settings.isIsolatedVerification),
      cliHome_(settings.codexIsCli() ? std::optional(settings.codexHomeURL()) : std::nullopt),
      candidates_(normalisedCandidates(settings.desktopAppCandidates())),
      applications_(std::move(applications)) {}

// Candidates were normalised in the constructor and the given path is normalised here, so like is
// compared with like. The "/Contents/" suffix keeps a neighbour that merely begins with the same
// text, such as "Codex.app2", from matching.
bool ProcessControl::isCandidatePath(const QString& givenPath) const {
  const QString bundlePath = normalisedPath(givenPath);
  return std::ranges::any_of(candidates_, [&](const QString& candidate) {
    return bundlePath == candidate ||
           bundlePath.startsWith(candidate + QStringLiteral("/Contents/"));
  });
}

// The applications that have to be gone before an edit. In isolated verification these are only
// the configured candidates, so copies installed elsewhere are left running. Without a platform
// list the result is empty, and waits on it succeed at once.
std::vector<RunningApplication> ProcessControl::managedApplications() const {
  std::vector<RunningApplication> managed;
  if (!applications_) return managed;
  for (RunningApplication& application : applications_->applications()) {
    // Every returned entry therefore has a bundle path, which prepareForConfigEdit relies on when
    // it dereferences one unchecked.
    if (!application.bundlePath) continue;
    const QString& path = *application.bundlePath;
    const bool include = isolated_ ? isCandidatePath(path)
                                   : isApplicationPath(path, u"Codex") ||
                                         isApplicationPath(path, u"ChatGPT") ||
                                         isApplicationPath(path, u"Nimbrel");
    if (include) managed.push_back(std::move(application));
  }
  return managed;
}

// In isolated verification any candidate counts as Codex, whatever its name; otherwise only the
// two names do, and Nimbrel is managed without being Codex.
bool ProcessControl::isCodexApplication(const RunningApplication& application) const {
  if (!application.bundlePath) return false;
  const QString& path = *application.bundlePath;
  if (isolated_) return isCandidatePath(path);
  return isApplicationPath(path, u"Codex") || isApplicationPath(path, u"ChatGPT");
}

std::vector<RunningApplication> ProcessControl::runningCodexApplications() const {
  std::vector<RunningApplication> running = managedApplications();
  std::erase_if(running,
                [this](const auto& application) { return !isCodexApplication(application); });
  return running;
}

// Polls until the timeout, forces whatever is left, then polls again for the grace period. The
// list is read anew each time, so an application started meanwhile also counts as running. True
// means that none was left at the last look.
bool ProcessControl::waitForManagedApplicationsToExit(milliseconds timeout) const {
  const auto pollUntil = [this](Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      if (managedApplications().empty()) return true;
      std::this_thread::sleep_for(kApplicationPoll);
    }
    return false;
  };
  if (pollUntil(Clock::now() + timeout)) return true;
  for (const RunningApplication& application : managedApplications()) {
    if (application.forceTerminate) application.forceTerminate();
  }
  if (pollUntil(Clock::now() + kApplicationForceGrace)) return true;
  // An application may have quit during the last sleep, after the last look inside the loop.
  return managedApplications().empty();
}

// Only the folders are resolved, so a link named codex stays visible as a link; isAppServer needs
// that to tell a bundle's own file from a shared one.
QStringList ProcessControl::appServerExecutables() const {
  QStringList executables;
  for (const QString& candidate : candidates_)
    executables.append(
        normalisedFolderPath(candidate + QStringLiteral("/Contents/Resources/codex")));
  return executables;
}

#ifdef __linux__

// An app-server of ours: "app-server" is one of its arguments, it runs in `session`, as the
// application that started it does, and it was started as one of `executables` (argv[0], folders
// resolved) or runs that very file (its program). A bundle's Contents/Resources/codex may be a link
// to a Codex shared with other programs: then only a start through the link makes it the bundle's.
static bool isAppServer(pid_t pid, const QStringList& executables, const LoginSession& session) {
  // The list can be empty, and sliced(1) would then be out of range; hence the minimum. Dropping
  // argv[0] keeps a program that is itself named app-server from matching.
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

// Reads the process table anew on each call. A process that matches but can no longer be listed is
// left out.
std::vector<ListedProcess> ProcessControl::appServers() const {
  const QStringList executables = appServerExecutables();
  const LoginSession session = currentLoginSession();
  std::vector<ListedProcess> servers;
  for (const pid_t pid : processIDs()) {
    if (!isAppServer(pid, executables, session)) continue;
    if (auto listed = listProcess(pid)) servers.push_back(std::move(*listed));
  }
  return servers;
}

// A pid may have passed to another process since the listing, so the full isAppServer test goes
// along as a predicate for the moment of signalling. Executables and session are computed once for
// the whole batch.
void ProcessControl::signalAppServers(const std::vector<ListedProcess>& servers, int signal) const {
  const QStringList executables = appServerExecutables();
  const LoginSession session = currentLoginSession();
  const auto stillOurs = [&](pid_t pid) { return isAppServer(pid, executables, session); };
  for (const ListedProcess& server : servers)
    (void)signalListedProcess(server, signal, stillOurs);
}

#else

std::vector<ListedProcess> ProcessControl::appServers() const {
  QProcess ps;
  ps.setStandardErrorFile(QProcess::nullDevice());
  // The empty headings after "=" suppress the title line, so each line of output is a process.
  ps.start(kPsProgram, {QStringLiteral("-Ao"), QStringLiteral("pid=,command=")},
           QIODevice::ReadOnly);
  // A ps that cannot start looks to callers the same as no app-server running.
  if (!ps.waitForStarted()) return {};
  if (!ps.waitForFinished(kPsLimitMs)) {
    ps.kill();
    // Lets the killed ps end before the QProcess is destroyed.
    ps.waitForFinished();
    return {};
  }
  std::vector<ListedProcess> servers;
  for (const qint32 pid :
       appServerPIDsFromPsOutput(ps.readAllStandardOutput(), appServerExecutables()))
    servers.push_back(ListedProcess{.pid = pid});
  return servers;
}

void ProcessControl::signalAppServers(const std::vector<ListedProcess>& servers, int signal) const {
  // Never a process group (ids of 0 or below).
  for (const ListedProcess& server : servers)
    if (server.pid > 0) ::kill(server.pid, signal);
}

#endif

std::vector<qint32> ProcessControl::runningAppServerPIDs() const {
  std::vector<qint32> pids;
  for (const ListedProcess& server : appServers())
    pids.push_back(server.pid);
  return pids;
}

// Passes the listing as a function, not a list, so that it can be repeated while waiting. Nothing
// is returned, so callers carry on whether or not every server has ended.
void ProcessControl::terminateAppServer() const {
  endListedProcesses([this] { return appServers(); },
                     [this](const auto& servers, int signal) { signalAppServers(servers, signal); },
                     kAppServerTermTimeout, kAppServerKillGrace, kAppServerPoll);
}

// Returns nothing when the home may be edited, otherwise the reason for refusing. The order
// matters: interactive sessions are checked first, so that a refusal on their account leaves every
// application running.
std::optional<ControlError> ProcessControl::prepareForConfigEdit() const {
#ifdef __linux__
  if (cliHome_) {
    std::vector<CodexProcess> sessions = codexProcessesUsingHome(*cliHome_);
    // Only interactive sessions block the edit; the home's app-servers are stopped at the end
    // instead.
    std::erase_if(sessions, [](const CodexProcess& process) {
      return process.kind != CodexProcessKind::Interactive;
    });
    if (!sessions.empty()) {
      return ControlError{QStringLiteral("Corvane.ModeSwitch"), 1,
                          cliSessionsRunningMessage(sessionIDs(sessions))};
    }
  }
#endif
  // Nimbrel is asked before Codex. Together the two loops reach everything managedApplications
  // returns, so the wait below never waits for an application that was not asked, unless it
  // started later.
  for (const RunningApplication& application : managedApplications()) {
    if (isApplicationPath(*application.bundlePath, u"Nimbrel")) askToQuit(application);
  }
  for (const RunningApplication& application : managedApplications()) {
    if (isCodexApplication(application)) askToQuit(application);
  }
  if (!waitForManagedApplicationsToExit(kApplicationQuitTimeout)) {
    return ControlError{QStringLiteral("Corvane.ModeSwitch"), 1,
                        stillRunningMessage(managedApplications())};
  }
  // Comes after the applications have gone, so that none of them is left to start another server.
  terminateAppServer();
#ifdef __linux__
  // Reaches servers by the home they use, including those not started from a candidate bundle.
  if (cliHome_) stopCodexAppServers(*cliHome_);
#endif
  return std::nullopt;
}

// On success returns the file name of the terminal program that was opened, for use in messages;
// it does not wait for Codex itself.
std::expected<QString, ControlError> ProcessControl::launchCodexCli(
    const QProcessEnvironment& environment) const {
  const CodexCliSearch search = searchCodexCli(environment);
  const auto& codex = search.program;
  if (!codex) {
    // 1: none installed; 5: one was passed over because someone else can change it.
    return std::unexpected(ControlError{QStringLiteral("Corvane.Launch"), search.refused ? 5 : 1,
                                        codexCliMissingText(search)});
  }
#ifdef __linux__
  const QString home = cliHome_.value_or(environment.value(QStringLiteral("CODEX_HOME")));
  const QString env = QFileInfo(QStringLiteral("/usr/bin/env")).isExecutable()
                          ? QStringLiteral("/usr/bin/env")
                          : QStringLiteral("env");
  // CODEX_HOME is part of the command because some terminals hand a new window to a server process
  // already running, which does not pass on our environment. The result has the form: env
  // CODEX_HOME=<home> <codex>.
  const QStringList command{env, QStringLiteral("CODEX_HOME=") + home, *codex};
  const QString folder = environment.value(QStringLiteral("HOME"), QDir::homePath());
  auto opened = openInTerminal(command, folder, withoutLaunchKey(environment));
  if (!opened)
    return std::unexpected(ControlError{QStringLiteral("Corvane.Launch"), 4, opened.error()});
  return QFileInfo(opened->program).fileName();
#else
  return std::unexpected(
      ControlError{QStringLiteral("Corvane.Launch"), 4, QStringLiteral("未找到终端程序")});
#endif
}

std::optional<ControlError> ProcessControl::launchDesktopApp(
    const QString& bundlePath, const QProcessEnvironment& environment) const {
  // A running process keeps the environment it was started with, so an old app-server would not
  // see the new one.
  terminateAppServer();
  // Removes a trailing slash, which would leave the file name empty. "/Applications/Codex.app/"
  // then gives "/Applications/Codex.app/Contents/MacOS/Codex", since completeBaseName drops only
  // the last suffix.
  const QString bundle = QDir::cleanPath(bundlePath);
  const QString executable =
      bundle + QStringLiteral("/Contents/MacOS/") + QFileInfo(bundle).completeBaseName();
  const QFileInfo info(executable);
  // Direct start works only if the executable is named after its bundle; otherwise the platform is
  // asked to open the bundle. Error code 2 means the direct start failed, 3 the workspace.
  if (!info.isFile() || !info.isExecutable()) return launchViaWorkspace(bundlePath, environment);
  if (auto failure = startDetachedProcess(executable, environment))
    return ControlError{QStringLiteral("Corvane.Launch"), 2, *failure};
  return std::nullopt;
}

std::optional<ControlError> ProcessControl::launchViaWorkspace(
    const QString& bundlePath, const QProcessEnvironment& environment) const {
  if (!applications_) {
    return ControlError{QStringLiteral("Corvane.Launch"), 3,
                        QStringLiteral("No workspace to open the application")};
  }
  // The workspace may answer on another thread, after this call has returned.
  auto answer = std::make_shared<std::promise<std::optional<QString>>>();
  auto answered = answer->get_future();
  applications_->openApplication(bundlePath, environment, [answer](std::optional<QString> error) {
    answer->set_value(std::move(error));
  });
  // Waits without a time limit, so the callback has to be called, and only once: a second
  // set_value would throw.
  if (auto failure = answered.get())
    return ControlError{QStringLiteral("Corvane.Launch"), 3, *failure};
  return std::nullopt;
}

}  // namespace corvane::launcher
