// Quitting Codex Desktop, the ChatGPT application and the old router ("Nimbrel") before the Codex
// home is edited, ending the app-servers they leave behind, and starting Codex Desktop.
//
// Everything here blocks the thread it runs on (at most about 16 s for a quit) and is meant for a
// worker thread. A ProcessControl is an immutable value: copies may be used on several threads.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "base/launcher_error.h"
#include "platform/running_applications.h"
#include "service/launcher_configuration.h"

namespace corvane::launcher {

// Whether the bundle at `bundlePath` is the application `name`: the path ends with
// "/<name>.app" or contains "/<name>.app/Contents/" (a helper inside it). Exact and
// case-sensitive.
[[nodiscard]] bool isApplicationPath(QStringView bundlePath, QStringView name);

// The message shown when applications are still running after the quit sequence: it names the
// first three (name, else bundle identifier, else "未知应用").
[[nodiscard]] QString stillRunningMessage(const std::vector<RunningApplication>& applications);

// The message shown when Codex CLI sessions use the Codex home: `ids` names their processes.
[[nodiscard]] QString cliSessionsRunningMessage(const QString& ids);

class ProcessControl {
 public:
  // The rules follow `settings` (desktop candidates, isolated verification builds, and whether
  // Codex is the Codex CLI of the settings' Codex home).
  ProcessControl(const LauncherSettings& settings,
                 std::shared_ptr<RunningApplications> applications);

  // The running applications that must not use the Codex home while it is edited, in the
  // workspace's order.
  [[nodiscard]] std::vector<RunningApplication> managedApplications() const;
  [[nodiscard]] bool isCodexApplication(const RunningApplication& application) const;
  // The managed applications that are Codex Desktop (or ChatGPT), running now.
  [[nodiscard]] std::vector<RunningApplication> runningCodexApplications() const;

  // Polls every 0.1 s for `timeout`, then forces the remaining applications and polls 2 s more;
  // whether none is left.
  [[nodiscard]] bool waitForManagedApplicationsToExit(std::chrono::milliseconds timeout) const;

  // The ids of the desktop candidates' Contents/Resources/codex app-server processes
  // (platform/app_servers.h says which count on each system).
  [[nodiscard]] std::vector<qint32> runningAppServerPIDs() const;
  // SIGTERM to every app-server, SIGKILL to those left after 4 s; waits up to 2 s more. Each
  // signal goes only to a process that is still the app-server that was listed.
  void terminateAppServer() const;

  // Asks the old router, then Codex, to quit, forces them after 6 s and ends the app-servers.
  // The error ("Corvane.ModeSwitch", 1) names applications that are still running; app-servers
  // are left alone then. With the Codex CLI, its sessions on the Codex home are never ended: while
  // one runs, nothing is done and the error names them; its app-servers are ended.
  [[nodiscard]] std::optional<LauncherError> prepareForConfigEdit() const;

  // Ends the app-servers, then starts the bundle's Contents/MacOS/<bundle name> with exactly
  // `environment` in `folder` (when given), or opens the bundle through the workspace when that
  // file is not executable. The error carries the system's description ("Corvane.Launch", 2 for
  // the start, 3 for the workspace, 6 for a folder that is not there).
  [[nodiscard]] std::optional<LauncherError> launchDesktopApp(
      const QString& bundlePath, const QProcessEnvironment& environment,
      const QString& folder = {}) const;
  [[nodiscard]] bool codexIsCli() const { return cliHome_.has_value(); }
  // Opens the user's terminal running `codex` on the Codex home, in `folder` (the user's home
  // folder when none is given), with `environment` less the gateway key a desktop would get
  // (Codex reads it from the home's .env). Only CODEX_HOME appears on the command line. The
  // terminal used, or the error: ("Corvane.Launch", 1) when the Codex CLI is not installed, 4 when
  // no terminal could be started, 6 when the folder is not there.
  [[nodiscard]] std::expected<QString, LauncherError> launchCodexCli(
      const QProcessEnvironment& environment, const QString& folder = {}) const;
  // The ids of the Codex CLI sessions on the home ("" for none, and without the Codex CLI).
  [[nodiscard]] QString cliSessions() const;
  // Polls every 0.1 s for `timeout` until the Codex CLI sessions on the home differ from
  // `before` (as cliSessions() gave them before a terminal was opened); whether they did.
  bool waitForNewCliSession(const QString& before, std::chrono::milliseconds timeout) const;
  // Opens the bundle through the workspace with `environment`; waits for its answer.
  [[nodiscard]] std::optional<LauncherError> launchViaWorkspace(
      const QString& bundlePath, const QProcessEnvironment& environment) const;

 private:
  [[nodiscard]] bool isCandidatePath(const QString& bundlePath) const;
  [[nodiscard]] QStringList appServerExecutables() const;

  bool isolated_;
  std::optional<QString> cliHome_;  // the Codex home, when Codex is the Codex CLI
  QStringList candidates_;          // normalised
  std::shared_ptr<RunningApplications> applications_;
};

}  // namespace corvane::launcher
