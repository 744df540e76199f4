// The switch of Codex back to its own login as one transaction on one worker: quit, take the
// adopted conversations back, leave the gateway line (helper `native`), start Codex. Each step is
// all or nothing on its own (restore and native are the helper's transactions), so the switch
// stops at the first that fails and the home stays as that step left it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "codex/process_control.h"
#include "service/status_line.h"

namespace corvane::launcher {

struct NativeSwitchInputs {
  QString helperPath;
  QString home;
  std::optional<QString> ourKey;  // the gateway key `native` recognises as the launcher's own
  QStringList manifests;          // the adoptions on record, newest first
  QStringList desktopCandidates;  // the first that exists is started
  QProcessEnvironment launchEnvironment;  // without the gateway's variables
  QString workingFolder;                  // Codex starts there
};

struct NativeSwitchOutcome {
  enum class End {
    QuitRefused,    // nothing changed
    RestoreFailed,  // a restore failed: still on the line, its adoption and the older ones kept
    NativeFailed,   // the conversations are back, the configuration still on the line
    LaunchFailed,   // native mode; Codex did not start
    Launched,       // native mode; Codex started
  };
  End end = End::QuitRefused;
  // The final status line; empty when the last one shown along the way stands.
  StatusKind kind = StatusKind::Error;
  QString status;

  // The verification scenario's record of the switch, once it reached native mode.
  [[nodiscard]] std::optional<QString> scenarioRecord() const {
    if (end == End::Launched) return QStringLiteral("native_switch_success");
    if (end == End::LaunchFailed) return QStringLiteral("native_switch_launch_failed");
    return std::nullopt;
  }
};

class NativeSwitch {
 public:
  // What the worker reports along the way; each is called on the worker: post it.
  struct Events {
    // A status line to show now.
    std::function<void(StatusKind kind, const QString& status)> progress;
    // The adoptions still on record after the restores, when they differ from the inputs'.
    std::function<void(const QStringList& left)> adoptionsLeft;
    // Codex runs on its own login from here on; Codex is started next.
    std::function<void()> nativeReached;
  };

  NativeSwitch(NativeSwitchInputs inputs, ProcessControl control, Events events);

  // Blocks for the whole switch: the quit, the helper runs, the start, and with the Codex CLI
  // until the session it opened shows up (`cliSessionWait` at most). Any thread but the main
  // one: the start may wait for the workspace's answer there.
  [[nodiscard]] NativeSwitchOutcome run(std::chrono::milliseconds cliSessionWait);

 private:
  [[nodiscard]] NativeSwitchOutcome launch(std::chrono::milliseconds cliSessionWait);

  NativeSwitchInputs in_;
  ProcessControl control_;
  Events events_;
};

}  // namespace corvane::launcher
