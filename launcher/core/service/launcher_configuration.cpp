#include "launcher_configuration.h"

#include <QDir>

#include "platform/platform_services.h"
#include "service/bundle.h"

namespace corvane::launcher {
namespace {

std::optional<QString> stringValue(const QVariantMap& info, const QString& key) {
  const auto found = info.constFind(key);
  if (found == info.constEnd() || found->typeId() != QMetaType::QString) return std::nullopt;
  return found->toString();
}

bool booleanValue(const QVariantMap& info, const QString& key) {
  const auto found = info.constFind(key);
  return found != info.constEnd() && found->typeId() == QMetaType::Bool && found->toBool();
}

std::optional<QString> trimmedValue(const QVariantMap& info, const QString& key) {
  auto value = stringValue(info, key);
  if (value) *value = value->trimmed();
  return value;
}

}  // namespace

QString defaultServerBaseURL() {
  return QStringLiteral(CORVANE_DEFAULT_SERVER_URL);
}

QString LauncherSettings::codexHomeURL() const {
  if (configuredCodexHome && !configuredCodexHome->isEmpty()) return *configuredCodexHome;
  return QDir::homePath() + QStringLiteral("/.codex");
}

QStringList LauncherSettings::desktopAppCandidates() const {
  if (configuredDesktopApp && !configuredDesktopApp->isEmpty()) return {*configuredDesktopApp};
  return {QStringLiteral("/Applications/Codex.app"), QStringLiteral("/Applications/ChatGPT.app")};
}

bool LauncherSettings::codexIsCli() const {
#ifdef __linux__
  return !configuredDesktopApp || configuredDesktopApp->isEmpty();
#else
  return false;
#endif
}

LauncherSettings settingsFromInfoDictionary(const QVariantMap& info) {
  LauncherSettings settings;
  settings.serverBaseURL =
      stringValue(info, QStringLiteral("CorvaneServerURL")).value_or(defaultServerBaseURL());
  settings.isTrial = booleanValue(info, QStringLiteral("CorvaneTrialMode"));
  settings.isIsolatedVerification =
      booleanValue(info, QStringLiteral("CorvaneIsolatedVerification"));
  settings.enableCorvaneSwitching = booleanValue(info, QStringLiteral("CorvaneEnableKeyMode"));
  settings.verificationScenario =
      trimmedValue(info, QStringLiteral("CorvaneVerificationScenario")).value_or(QString());
  settings.configuredCodexHome = trimmedValue(info, QStringLiteral("CorvaneCodexHome"));
  settings.configuredDesktopApp = trimmedValue(info, QStringLiteral("CorvaneDesktopAppPath"));
  settings.trialPhone = trimmedValue(info, QStringLiteral("CorvaneTrialPhone")).value_or(QString());
  settings.trialPassword =
      stringValue(info, QStringLiteral("CorvaneTrialPassword")).value_or(QString());
  if (auto key = stringValue(info, QStringLiteral("CorvaneVerificationPlaceholderKey"))) {
    settings.verificationPlaceholderKey = *key;
  }
  return settings;
}

const LauncherSettings& LauncherConfiguration::current() {
  // A function-local static is initialised exactly once, even with several threads racing.
  static const LauncherSettings settings = [] {
    const auto info = makePropertyListReader()->readDictionary(bundleInfoPlistPath());
    return settingsFromInfoDictionary(info.value_or(QVariantMap{}));
  }();
  return settings;
}

}  // namespace corvane::launcher
