/*
 * Clears running programs off the Codex home so that its configuration can be edited, then starts
 * Codex as a desktop application or in a terminal. The constructor fixes the mode, the CLI home
 * and the normalised candidates, and no method changes them afterwards. Which applications count
 * is decided in one filter, and quitting, waiting and reporting all go through it, taking a new
 * list from the workspace each time. Callers run the preparation first, edit only when it returns
 * no error, and launch last. Failures come back as LauncherError values whose code tells the cases
 * apart.
 */
#include "process_control.h"

#include <QDir>
#include <QFileInfo>
#include <future>
#include <thread>

#include "platform/app_servers.h"
#include "platform/codex_cli.h"
#include "platform/detached_process.h"
#include "platform/normalised_path.h"

namespace corvane::launcher {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kApplicationPoll(100);
constexpr milliseconds kApplicationQuitTimeout(6000);
constexpr milliseconds kApplicationForceGrace(2000);
constexpr milliseconds kAppServerPoll(200);
constexpr milliseconds kAppServerTermTimeout(4000);
constexpr milliseconds kAppServerKillGrace(2000);
// The polite request, and the forced one at once when the platform refuses it.
void askToQuit(const RunningApplication& application) {
  // An empty terminate function counts as a refusal, so an application offering only
  // forceTerminate is still asked. Acceptance says nothing about the exit itself, which is waited
  // for separately.
  const bool accepted = application.terminate && application.terminate();
  if (!accepted && application.forceTerminate) application.forceTerminate();
}

QStringList normalisedCandidates(const QStringList& candidates) {
  QStringList normalised;
  for (const QString& candidate : candidates)
    normalised.append(normalisedPath(candidate));
  return normalised;
}

// A desktop gets the gateway key through CORVANE_API_KEY, with OPENAI_API_KEY beside it; a
// terminal gets neither: Codex reads the key from the home's .env, and the user's shell must not
// hold it. A user's own OPENAI_API_KEY stays.
QProcessEnvironment withoutLaunchKey(QProcessEnvironment environment) {
  const QString key = environment.value(QStringLiteral("CORVANE_API_KEY"));
  if (key.isEmpty()) return environment;
  environment.remove(QStringLiteral("CORVANE_API_KEY"));
  // Equal values mean the launch key was copied here, so the base URL set with it goes too. With
  // CORVANE_API_KEY=a and OPENAI_API_KEY=b, only the first is removed and the user's own key and
  // URL stay.
  if (environment.value(QStringLiteral("OPENAI_API_KEY")) == key) {
    environment.remove(QStringLiteral("OPENAI_API_KEY"));
    environment.remove(QStringLiteral("OPENAI_BASE_URL"));
  }
  return environment;
}

// Codex starts in a folder the user chose; one that has gone since is named, not replaced.
std::optional<LauncherError> missingFolderError(const QString& folder) {
  // A path that exists but is a regular file is reported as missing too, as is an empty path.
  if (QFileInfo(folder).isDir()) return std::nullopt;
  return LauncherError{QStringLiteral("Corvane.Launch"), 6,
                       QStringLiteral("Codex 的工作文件夹不存在：%1，请重新选择").arg(folder)};
}

}  // namespace

bool isApplicationPath(QStringView bundlePath, QStringView name) {
  // The leading slash makes the name match a whole path component: "/Applications/MyCodex.app"
  // does not match "Codex", while "/Applications/Codex.app/Contents/Helper" does.
  const QString bundle = u'/' + name.toString() + QStringLiteral(".app");
  return bundlePath.endsWith(bundle) || bundlePath.contains(bundle + QStringLiteral("/Contents/"));
}

QString stillRunningMessage(const std::vector<RunningApplication>& applications) {
  QStringList names;
  for (const RunningApplication& application : applications) {
    if (names.size() == 3) break;
    names.append(application.localizedName.value_or(
        application.bundleIdentifier.value_or(QStringLiteral("未知应用"))));
  }
  const QString joined = names.join(QStringLiteral("、"));
  QString message = QStringLiteral("Codex 或旧路由仍未退出，尚未修改配置");
  // An empty list gives the sentence without brackets; this can happen when the last application
  // exits between the wait and the listing.
  if (!joined.isEmpty()) message += QStringLiteral("（") + joined + QStringLiteral("）");
  return message + QStringLiteral("。请稍后重试。");
}

QString cliSessionsRunningMessage(const QString& ids) {
  return QStringLiteral("Codex 仍在终端中运行（pid ") + ids +
         QStringLiteral("），尚未修改配置。请先退出这些 Codex 会话后重试。");
}

ProcessControl::ProcessControl(const LauncherSettings& settings,
                               std::shared_ptr<RunningApplications> applications)
    : isolated_(settings.isIsolatedVerification),
      cliHome_(settings.codexIsCli() ? std::optional(settings.codexHomeURL()) : std::nullopt),
      candidates_(normalisedCandidates(settings.desktopAppCandidates())),
      applications_(std::move(applications)) {}

bool ProcessControl::isCandidatePath(const QString& givenPath) const {
  // The candidates were normalised in the constructor, so the given path has to go through the
  // same function before the two can be compared as text.
  const QString bundlePath = normalisedPath(givenPath);
  return std::ranges::any_of(candidates_, [&](const QString& candidate) {
    return bundlePath == candidate ||
           bundlePath.startsWith(candidate + QStringLiteral("/Contents/"));
  });
}

std::vector<RunningApplication> ProcessControl::managedApplications() const {
  std::vector<RunningApplication> managed;
  if (!applications_) return managed;
  for (RunningApplication& application : applications_->applications()) {
    if (!application.bundlePath) continue;
    const QString& path = *application.bundlePath;
    // An isolated build matches only its configured candidates, so an installed Codex elsewhere is
    // not quit by its name alone.
    const bool include = isolated_ ? isCandidatePath(path)
                                   : isApplicationPath(path, u"Codex") ||
                                         isApplicationPath(path, u"ChatGPT") ||
                                         isApplicationPath(path, u"Nimbrel");
    // `path` refers into `application`, so the decision is made before the move and `path` is not
    // read after it.
    if (include) managed.push_back(std::move(application));
  }
  return managed;
}

bool ProcessControl::isCodexApplication(const RunningApplication& application) const {
  if (!application.bundlePath) return false;
  const QString& path = *application.bundlePath;
  // This is the same test managedApplications() applies in isolated mode, so there every managed
  // application counts as Codex.
  if (isolated_) return isCandidatePath(path);
  return isApplicationPath(path, u"Codex") || isApplicationPath(path, u"ChatGPT");
}

std::vector<RunningApplication> ProcessControl::runningCodexApplications() const {
  std::vector<RunningApplication> running = managedApplications();
  std::erase_if(running,
                [this](const auto& application) { return !isCodexApplication(application); });
  return running;
}

bool ProcessControl::waitForManagedApplicationsToExit(milliseconds timeout) const {
  // The list is fetched again on each pass, so an application that starts during the wait also
  // holds it up. A zero timeout makes no pass at all and leads straight to forcing.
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
  // The loop can reach its deadline while asleep; this last look catches an exit during that final
  // 100 ms.
  return managedApplications().empty();
}

QStringList ProcessControl::appServerExecutables() const {
  QStringList executables;
  for (const QString& candidate : candidates_)
    executables.append(
        normalisedFolderPath(candidate + QStringLiteral("/Contents/Resources/codex")));
  return executables;
}

std::vector<qint32> ProcessControl::runningAppServerPIDs() const {
  return appServerPIDs(appServerExecutables());
}

void ProcessControl::terminateAppServer() const {
  endAppServers(appServerExecutables(),
                {kAppServerTermTimeout, kAppServerKillGrace, kAppServerPoll});
}

std::optional<LauncherError> ProcessControl::prepareForConfigEdit() const {
  if (cliHome_) {
    // Checked before anything is asked to quit, so a refusal leaves the applications and
    // app-servers as they were.
    if (const auto sessions = codexCliSessionsOnHome(*cliHome_)) {
      return LauncherError{QStringLiteral("Corvane.ModeSwitch"), 1,
                           cliSessionsRunningMessage(*sessions)};
    }
  }
  for (const RunningApplication& application : managedApplications()) {
    // bundlePath has a value here because managedApplications() drops entries without one.
    if (isApplicationPath(*application.bundlePath, u"Nimbrel")) askToQuit(application);
  }
  // Listed afresh after the first round of requests, so a Nimbrel that has already gone is not in
  // this list.
  for (const RunningApplication& application : managedApplications()) {
    if (isCodexApplication(application)) askToQuit(application);
  }
  if (!waitForManagedApplicationsToExit(kApplicationQuitTimeout)) {
    // The names come from a new listing, not from the one the wait ended on.
    return LauncherError{QStringLiteral("Corvane.ModeSwitch"), 1,
                         stillRunningMessage(managedApplications())};
  }
  terminateAppServer();
  if (cliHome_) stopCodexCliAppServers(*cliHome_);
  return std::nullopt;
}

std::expected<QString, LauncherError> ProcessControl::launchCodexCli(
    const QProcessEnvironment& environment, const QString& folder) const {
  const CodexCliSearch search = searchCodexCli(environment);
  const auto& codex = search.program;
  if (!codex) {
    // 1: none installed; 5: one was passed over because someone else can change it.
    return std::unexpected(LauncherError{QStringLiteral("Corvane.Launch"), search.refused ? 5 : 1,
                                         codexCliMissingText(search)});
  }
  const QString home = cliHome_.value_or(environment.value(QStringLiteral("CODEX_HOME")));
  const QString env = QFileInfo(QStringLiteral("/usr/bin/env")).isExecutable()
                          ? QStringLiteral("/usr/bin/env")
                          : QStringLiteral("env");
  // env sets CODEX_HOME for the program it runs, so the home reaches Codex even if the terminal
  // does not pass on its own environment.
  const QStringList command{env, QStringLiteral("CODEX_HOME=") + home, *codex};
  // The fallback applies only when HOME is unset; a HOME that is set but empty stays empty and
  // fails the folder check below.
  const QString start =
      folder.isEmpty() ? environment.value(QStringLiteral("HOME"), QDir::homePath()) : folder;
  if (auto missing = missingFolderError(start)) return std::unexpected(*missing);
  auto opened = openCommandInTerminal(command, start, withoutLaunchKey(environment));
  if (!opened) return std::unexpected(opened.error());
  return *opened;
}

QString ProcessControl::cliSessions() const {
  if (!cliHome_) return {};
  return codexCliSessionsOnHome(*cliHome_).value_or(QString());
}

bool ProcessControl::waitForNewCliSession(const QString& before,
                                          std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Compared before the deadline is looked at, so even a zero timeout gets one check. Any
    // difference counts, including a session that ended.
    if (cliSessions() != before) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<LauncherError> ProcessControl::launchDesktopApp(
    const QString& bundlePath, const QProcessEnvironment& environment,
    const QString& folder) const {
  if (!folder.isEmpty()) {
    // Checked before the app-servers are ended, so a wrong folder leaves them running.
    if (auto missing = missingFolderError(folder)) return missing;
  }
  terminateAppServer();
  // A trailing slash would leave the base name empty. Cleaned, "/Applications/Codex.app/" gives
  // "/Applications/Codex.app/Contents/MacOS/Codex".
  const QString bundle = QDir::cleanPath(bundlePath);
  const QString executable =
      bundle + QStringLiteral("/Contents/MacOS/") + QFileInfo(bundle).completeBaseName();
  const QFileInfo info(executable);
  // The workspace route takes no folder, so `folder` has no effect on where Codex starts in this
  // case.
  if (!info.isFile() || !info.isExecutable()) return launchViaWorkspace(bundlePath, environment);
  return startDetachedProcess(executable, environment, {}, folder);
}

std::optional<LauncherError> ProcessControl::launchViaWorkspace(
    const QString& bundlePath, const QProcessEnvironment& environment) const {
  if (!applications_) {
    return LauncherError{QStringLiteral("Corvane.Launch"), 3,
                         QStringLiteral("No workspace to open the application")};
  }
  // The workspace may answer on another thread, after this call has returned.
  auto answer = std::make_shared<std::promise<std::optional<LauncherError>>>();
  auto answered = answer->get_future();
  applications_->openApplication(
      bundlePath, environment,
      [answer](std::optional<LauncherError> error) { answer->set_value(std::move(error)); });
  // This wait has no time limit, so the callback must run exactly once and must not depend on the
  // thread blocked here. A second call would throw from set_value, and a callback destroyed
  // uncalled would make get() throw.
  if (auto failure = answered.get())
    return LauncherError{QStringLiteral("Corvane.Launch"), 3, failure->text()};
  return std::nullopt;
}

}  // namespace corvane::launcher
