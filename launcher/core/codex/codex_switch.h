// Which line Codex runs on, and the switch between the gateway line and Codex's own login: mode
// detection, the configuration transaction, the native switch, the busy guard that keeps two
// switches apart, starting Codex Desktop and the scripted verification scenarios.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <chrono>
#include <functional>
#include <optional>

#include "base/busy_guard.h"
#include "base/launcher_error.h"
#include "codex/codex_folder.h"
#include "codex/switch_transaction.h"
#include "platform/platform_services.h"
#include "service/launcher_configuration.h"

namespace corvane::launcher {

class AccountSession;
class ModelCatalog;
class StatusLine;

class CodexSwitch final : public QObject {
  Q_OBJECT
  // The window binds to these directly (the state object's `codex`).
  Q_PROPERTY(bool useNativeCodex READ useNativeCodex NOTIFY useNativeCodexChanged)
  Q_PROPERTY(QString nativeAuthStatus READ nativeAuthStatus NOTIFY nativeAuthStatusChanged)
  Q_PROPERTY(bool hasChatGPTAccount READ hasChatGPTAccount NOTIFY hasChatGPTAccountChanged)
  Q_PROPERTY(bool hasApiKeyLogin READ hasApiKeyLogin NOTIFY hasApiKeyLoginChanged)
  Q_PROPERTY(bool needsReconfigure READ needsReconfigure NOTIFY needsReconfigureChanged)
  Q_PROPERTY(bool modeChangedNeedsRestart READ modeChangedNeedsRestart NOTIFY
                 modeChangedNeedsRestartChanged)
  Q_PROPERTY(bool switchingCodexMode READ switchingCodexMode NOTIFY switchingCodexModeChanged)
  Q_PROPERTY(corvane::launcher::CodexFolder* folder READ folderObject CONSTANT)

 public:
  // The referenced objects must outlive the switch. Runs the bundle's corvane-helper.
  CodexSwitch(const LauncherSettings& settings, PlatformServices& platform, AccountSession& session,
              ModelCatalog& catalog, StatusLine& status);

  // Runs the corvane-helper at `path` instead of the bundle's.
  void useHelper(const QString& path) { helperPath_ = path; }

  [[nodiscard]] bool useNativeCodex() const { return useNativeCodex_; }
  [[nodiscard]] const QString& nativeAuthStatus() const { return nativeAuthStatus_; }
  [[nodiscard]] bool hasChatGPTAccount() const { return hasChatGPTAccount_; }
  // The user's own API-key login, which Codex keeps using in its native mode.
  [[nodiscard]] bool hasApiKeyLogin() const { return hasApiKeyLogin_; }
  [[nodiscard]] bool needsReconfigure() const { return needsReconfigure_; }
  [[nodiscard]] bool modeChangedNeedsRestart() const { return modeChangedNeedsRestart_; }
  // The folder Codex starts in.
  [[nodiscard]] CodexFolder& folder() { return folder_; }
  [[nodiscard]] CodexFolder* folderObject() { return &folder_; }
  // True while a switch holds the busy guard.
  [[nodiscard]] bool switchingCodexMode() const { return switchingCodexMode_; }

  // Reads the mode from the Codex home (not while a switch runs) and whether the line on disk
  // still fits the login.
  void checkCodexMode();

  // Each entry point below takes the busy guard first and does nothing while another holds it.
  // The primary action: start Codex on the gateway line, configuring it first when needed.
  Q_INVOKABLE void launchPreferredCodex();
  void configureCodex(bool launchAfter);
  // Whether a switch that launches starts Codex here (true unless told otherwise): a terminal
  // without a display configures and adopts, and leaves the start to the user.
  void setStartsCodex(bool starts) { startsCodex_ = starts; }
  void applyCorvaneConfiguration(const QString& key, bool launchAfter);
  Q_INVOKABLE void switchToNativeCodex();

  // Quits Codex Desktop, the ChatGPT application and the old router, then the app-servers, on a
  // worker; `done` runs on the main thread (not at all when the switch has gone) with the error
  // that kept the applications from quitting, if any.
  void prepareCodexForConfigEdit(std::function<void(std::optional<LauncherError>)> done);
  // Starts Codex Desktop with the launch environment, or opens the Codex CLI in the user's
  // terminal where Codex is the CLI; `done` (optional) runs on the main thread. `lineUnreachable`
  // (why the gateway did not answer) turns the status of a started Codex into a warning.
  void launchCodexApp(std::function<void(std::optional<LauncherError>)> done = {},
                      std::optional<LauncherError> lineUnreachable = std::nullopt);

  // The scripted run of an isolated verification build, once; nothing in other builds.
  void runIsolatedVerificationScenarioIfNeeded();

 signals:
  void useNativeCodexChanged();
  void nativeAuthStatusChanged();
  void hasChatGPTAccountChanged();
  void hasApiKeyLoginChanged();
  void needsReconfigureChanged();
  void modeChangedNeedsRestartChanged();
  void switchingCodexModeChanged();

 private:
  // Tests put the switch into modes that only a whole switch reaches otherwise.
  friend struct CodexSwitchTestAccess;

  void checkNativeAuthStatus();
  // checkCodexMode, also while the busy guard is held: for the switch that holds it.
  void readCodexMode();
  // The busy guard of the Codex switch; null while another entry point holds it.
  [[nodiscard]] BusyGuard::Shared beginCodexWork();
  void enterGatewayMode(BusyGuard::Shared busy);
  void configureCodex(bool launchAfter, BusyGuard::Shared busy);
  void startSwitch(BusyGuard::Shared busy, const QString& key, bool launchAfter);
  void finishSwitch(const SwitchOutcome& outcome, BusyGuard::Shared busy);
  void rememberAdoption(const QString& manifest);
  void setNativeMode(bool native);
  void setModeChangedNeedsRestart(bool value);
  void recordVerificationScenario(const QString& record);
  void launchCodexCli(std::function<void(std::optional<LauncherError>)> done,
                      std::optional<LauncherError> lineUnreachable);
  // One press burst opens one Codex: after a terminal was opened, `done` (which holds the caller's
  // busy guard) runs once the Codex CLI sessions on the home differ from `sessionsBefore`, or
  // after kCliSessionWait when none shows up.
  void awaitCliSession(const QString& sessionsBefore, std::function<void()> done);
  static constexpr std::chrono::seconds kCliSessionWait{10};
  // The environment Codex starts with; the gateway's variables only in gateway mode, and never
  // for the Codex CLI.
  [[nodiscard]] QProcessEnvironment launchEnvironment(bool gatewayMode) const;

  const LauncherSettings& settings_;
  PlatformServices& platform_;
  AccountSession& session_;
  ModelCatalog& catalog_;
  StatusLine& status_;
  QString helperPath_;
  const bool paused_;  // the gateway line may not be chosen in this build

  bool useNativeCodex_ = false;
  QString nativeAuthStatus_ = QStringLiteral("正在检查账号登录状态…");
  bool hasChatGPTAccount_ = false;
  bool hasApiKeyLogin_ = false;
  bool needsReconfigure_ = false;
  bool modeChangedNeedsRestart_ = false;
  bool startsCodex_ = true;
  bool switchingCodexMode_ = false;
  bool verificationScenarioStarted_ = false;
  CodexFolder folder_;
};

}  // namespace corvane::launcher
