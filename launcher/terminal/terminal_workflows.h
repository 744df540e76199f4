// The workflows the window drives, made once more for the terminal commands: the same objects
// over the same platform services, minus the desktop (no display, no QML). It also runs the event
// loop until a workflow's outcome shows, and turns Ctrl-C into a request to stop.
#pragma once

#include <QProcessEnvironment>
#include <functional>
#include <optional>

#include "codex/codex_switch.h"
#include "platform/keychain_with_file.h"
#include "platform/platform_services.h"
#include "service/account_session.h"
#include "service/billing.h"
#include "service/launcher_configuration.h"
#include "service/model_catalog.h"
#include "service/recharge_flow.h"
#include "service/service_api.h"
#include "service/status_line.h"

namespace corvane::launcher {

// What a command says when Ctrl-C ended its wait.
inline const QString kCancelled = QStringLiteral("已取消");

// The platform services of a terminal: the keyring with the token file behind it (writes go to
// the file when the keyring refuses them), user defaults, the process table; URLs are printed
// for the user to open.
[[nodiscard]] PlatformServices makeTerminalPlatformServices();

class TerminalWorkflows {
 public:
  // `userEnvironment` is the environment the user's shell gave, kept for the Codex CLI that `run`
  // starts; the workflows themselves run without a display.
  TerminalWorkflows(const LauncherSettings& settings, QProcessEnvironment userEnvironment);

  // Runs the event loop until `finished()` holds, checking it after every event; false when
  // Ctrl-C came first and `interruptible` (then the work is left as it stands).
  bool runUntil(const std::function<bool()>& finished, bool interruptible = true);
  // Signs in with the saved session; why not, in the window's words, when it could not
  // (kCancelled after Ctrl-C).
  [[nodiscard]] std::optional<QString> restoreSession();
  // Waits until every keychain operation started so far has ended.
  void settleKeychain();
  // Whether the session token of `phone` lies in the token file (the keyring refused it).
  [[nodiscard]] bool tokenInFile(const QString& phone) const;
  [[nodiscard]] QString tokenFilePath() const { return keychain_->file().path(); }
  // Why the token file's last change failed; empty when it succeeded.
  [[nodiscard]] QString tokenFileFailure() const;
  // Where secrets that were to be removed remain, once the keychain has settled.
  [[nodiscard]] QStringList remainingSecrets() const;
  // Whether Ctrl-C has been pressed since the program started.
  [[nodiscard]] static bool interrupted();

  [[nodiscard]] const LauncherSettings& settings() const { return settings_; }
  [[nodiscard]] const QProcessEnvironment& userEnvironment() const { return userEnvironment_; }
  [[nodiscard]] PlatformServices& platform() { return platform_; }

 private:
  const LauncherSettings settings_;
  const QProcessEnvironment userEnvironment_;
  PlatformServices platform_;
  KeychainWithFile* keychain_;  // owned by platform_

 public:
  // In dependency order, as the window makes them.
  ServiceApi api;
  StatusLine status;
  AccountSession session;
  ModelCatalog catalog;
  Billing billing;
  RechargeFlow recharges;
  CodexSwitch codex;
};

}  // namespace corvane::launcher
