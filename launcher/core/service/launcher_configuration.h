// The launcher's build settings, read from its bundle's Info.plist.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace corvane::launcher {

struct LauncherSettings {
  QString serverBaseURL;  // used byte for byte: no trimming, no check
  bool isTrial = false;
  bool isIsolatedVerification = false;
  bool enableCorvaneSwitching = false;
  QString verificationScenario;                 // trimmed
  std::optional<QString> configuredCodexHome;   // trimmed
  std::optional<QString> configuredDesktopApp;  // trimmed
  // The demo account a trial build offers to fill in, when the build names one (both set).
  QString trialPhone;     // trimmed
  QString trialPassword;  // exactly as written
  // The gateway key the verification scenarios configure with; only verification builds use it.
  QString verificationPlaceholderKey = QStringLiteral("sandbox-probe-token-value");

  // The configured Codex home when present and not empty, taken exactly as written (no tilde
  // expansion); otherwise ".codex" in the user's home folder.
  [[nodiscard]] QString codexHomeURL() const;
  // The configured desktop application alone when present and not empty; otherwise
  // "/Applications/Codex.app", then "/Applications/ChatGPT.app".
  [[nodiscard]] QStringList desktopAppCandidates() const;
  // Whether Codex is the Codex CLI rather than a desktop application: on Linux, where no desktop
  // application exists, unless one is configured.
  [[nodiscard]] bool codexIsCli() const;
  // Whether the login form offers the demo account: a trial build that names one.
  [[nodiscard]] bool offersTrialAccount() const {
    return isTrial && !trialPhone.isEmpty() && !trialPassword.isEmpty();
  }
};

// The built-in service base URL used when the Info.plist names none.
[[nodiscard]] QString defaultServerBaseURL();

// The settings an information dictionary gives. A missing key, or one holding a value of another
// type (the string "true" where a Boolean belongs), counts as absent.
[[nodiscard]] LauncherSettings settingsFromInfoDictionary(const QVariantMap& info);

namespace LauncherConfiguration {

// The running bundle's settings, computed once, thread-safely, on first use.
[[nodiscard]] const LauncherSettings& current();

}  // namespace LauncherConfiguration

}  // namespace corvane::launcher
