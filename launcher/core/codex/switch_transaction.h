// The switch of Codex onto the gateway line as one transaction on one worker: quit, back up,
// catalog, configure, adopt, verify, launch. Every way out either completes or puts back all it
// changed (config.toml, the catalog, .env, auth.json and the adopted conversations).
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "codex/process_control.h"
#include "service/status_line.h"

namespace corvane::launcher {

class UndoLog;

struct SwitchInputs {
  QString helperPath;
  QString home;
  QString key;
  QStringList modelIDs;  // the trusted model ids
  QString gateway;
  QString model;  // Codex's default model
  bool launchAfter = true;
  // False: configure and adopt as for a launch, then start nothing here (a terminal with no
  // display, where Codex Desktop cannot start); the switch ends as Configured.
  bool startCodex = true;
  QStringList desktopCandidates;  // the first that exists is launched
  QProcessEnvironment launchEnvironment;
  QString workingFolder;  // Codex starts there
};

struct SwitchOutcome {
  enum class End {
    QuitRefused,     // nothing changed
    WriteFailed,     // the write step put back what it changed (or says it could not)
    Configured,      // gateway mode, Codex not started
    Launched,        // gateway mode, Codex started
    RolledBack,      // a later step failed; everything was put back
    RollbackFailed,  // a later step failed and putting back failed too
  };
  End end = End::QuitRefused;
  QString status;  // the final status line
  // The adoption to remember: a completed switch's, or one a failed switch could not take back.
  std::optional<QString> manifest;
  bool historyNotMoved = false;  // the conversations stayed where they were; `status` says why

  [[nodiscard]] bool inGatewayMode() const {
    return end == End::Configured || end == End::Launched;
  }
  // Launched is done (unless the conversations stayed behind); Configured leaves the user a step
  // (restart Codex, start it in a terminal); every other end means the switch did not happen.
  [[nodiscard]] StatusKind kind() const {
    if (end == End::Launched) return historyNotMoved ? StatusKind::Warning : StatusKind::Success;
    if (end == End::Configured) return StatusKind::Warning;
    return StatusKind::Error;
  }
};

// The status when Codex is ready to use (`lead` says how) but the Codex CLI could not be started
// in a terminal: how to start it, with the install command when it is not installed.
[[nodiscard]] QString cliNotStartedStatus(const QString& lead, const LauncherError& failure);

class SwitchTransaction {
 public:
  // `progress` gets the status texts along the way, on the worker: post them.
  using Progress = std::function<void(const QString& status)>;

  SwitchTransaction(SwitchInputs inputs, ProcessControl control, Progress progress);

  // Blocks for the whole switch (bounded by the quit, helper and launch timeouts). Any thread
  // but the main one: the launch may wait for the workspace's answer there.
  [[nodiscard]] SwitchOutcome run();

 private:
  // `changes` holds the undo steps of what the run has changed so far.
  SwitchOutcome launchCli(UndoLog& changes, const std::optional<QString>& manifest);
  SwitchOutcome rollBack(UndoLog& changes, const QString& reason, const QString& failure);
  // A completed switch's outcome, saying so when the conversations were not moved.
  SwitchOutcome completed(SwitchOutcome::End end, const QString& status,
                          const std::optional<QString>& manifest) const;

  SwitchInputs in_;
  ProcessControl control_;
  Progress progress_;
  std::optional<QString> unrestored_;  // the adoption the rollback could not take back
  bool restoredAdoption_ = false;      // the rollback took the adoption back
  std::optional<QString> notMoved_;    // why the conversations were not moved
};

}  // namespace corvane::launcher
