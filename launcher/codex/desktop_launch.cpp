// Quitting Codex before an edit of its home, and starting Codex Desktop with the launch
// environment. The blocking work runs on workers; results reach the state object on the main
// thread, and are dropped when it has gone.
#include <QFileInfo>
#include <QProcessEnvironment>

#include "codex/background.h"
#include "codex/process_control.h"
#include "service/launcher_view_model.h"

namespace corvane::launcher {

void LauncherViewModel::prepareCodexForConfigEdit(
    std::function<void(std::optional<ControlError>)> done) {
  // Made here on the main thread and captured by value, since the worker must not touch this
  // object.
  const ProcessControl control(settings_, platform_.runningApplications);
  runInBackground(
      this, [control] { return control.prepareForConfigEdit(); },
      [done = std::move(done)](LauncherViewModel&, std::optional<ControlError> failure) {
        if (done) done(std::move(failure));
      });
}

// Starts from the launcher's own environment and always sets CODEX_HOME. The gateway variables are
// set together, both key variables to the same value, by which withoutLaunchKey recognises them
// later. Without gateway mode or a key, inherited values stay as they are.
QProcessEnvironment LauncherViewModel::launchEnvironment(bool gatewayMode) const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("CODEX_HOME"), settings_.codexHomeURL());
  if (gatewayMode && apiKey_ && !apiKey_->isEmpty()) {
    environment.insert(QStringLiteral("CORVANE_API_KEY"), *apiKey_);
    environment.insert(QStringLiteral("OPENAI_API_KEY"), *apiKey_);
    environment.insert(QStringLiteral("OPENAI_BASE_URL"), effectiveGatewayBaseURL());
  }
  return environment;
}

void LauncherViewModel::launchCodexApp(std::function<void(std::optional<ControlError>)> done) {
  const QStringList candidates = settings_.desktopAppCandidates();
  // The first candidate that exists wins, so the order of the list is the order of preference.
  const auto found = std::ranges::find_if(
      candidates, [](const QString& candidate) { return QFileInfo::exists(candidate); });
  if (found == candidates.end()) {
    const ControlError missing{QStringLiteral("Corvane.Launch"), 1,
                               QStringLiteral("未找到桌面端，请先下载安装")};
    setStatusNow(missing.message);
    // Here done runs before this function returns; on the path below it runs later, from the event
    // loop.
    if (done) done(missing);
    return;
  }

  const ProcessControl control(settings_, platform_.runningApplications);
  // The path and the environment are captured now, on the main thread, because computing them
  // reads this object.
  runInBackground(
      this,
      [control, path = *found, environment = launchEnvironment(!useNativeCodex_)] {
        return control.launchDesktopApp(path, environment);
      },
      [done = std::move(done)](LauncherViewModel& self, std::optional<ControlError> failure) {
        // The status needs the failure before the next line moves it into done.
        self.setStatusNow(failure ? QStringLiteral("启动失败：") + failure->message
                                  : QStringLiteral("桌面端已启动"));
        if (done) done(std::move(failure));
      });
}

}  // namespace corvane::launcher
