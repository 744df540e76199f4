// Quitting Codex before an edit of its home, and starting Codex Desktop with the launch
// environment. The blocking work runs on workers; results reach the switch on the main thread,
// and are dropped when it has gone.
#include <QFileInfo>
#include <QProcessEnvironment>

#include "base/main_thread.h"
#include "codex/codex_switch.h"
#include "codex/process_control.h"
#include "service/account_session.h"
#include "service/status_line.h"

namespace corvane::launcher {

// Takes no busy guard itself, so a caller that must keep other switches out holds the guard, for
// example inside `done`.
void CodexSwitch::prepareCodexForConfigEdit(
    std::function<void(std::optional<LauncherError>)> done) {
  const ProcessControl control(settings_, platform_.runningApplications);
  runInBackground(
      this, [control] { return control.prepareForConfigEdit(); },
      [done = std::move(done)](CodexSwitch&, std::optional<LauncherError> failure) {
        if (done) done(std::move(failure));
      });
}

// Starts from the launcher's own environment and replaces single values. In gateway mode with a
// key, Codex Desktop gets CODEX_HOME and both key variables; the CLI, or a session with a missing
// or empty key, gets CODEX_HOME alone from here.
QProcessEnvironment CodexSwitch::launchEnvironment(bool gatewayMode) const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("CODEX_HOME"), settings_.codexHomeURL());
  // The Codex CLI reads the key from the home's .env: a terminal and its shell never hold it.
  // No OPENAI_BASE_URL: Codex ignores it (0.120 to the 0.181 preview); the gateway's address is
  // the provider's base_url in config.toml.
  if (gatewayMode && !settings_.codexIsCli() && session_.apiKey() &&
      !session_.apiKey()->isEmpty()) {
    environment.insert(QStringLiteral("CORVANE_API_KEY"), *session_.apiKey());
    environment.insert(QStringLiteral("OPENAI_API_KEY"), *session_.apiKey());
  }
  return environment;
}

namespace {

// The status of a started Codex (`started`), a warning when the line did not answer.
void showStarted(StatusLine& status, const QString& started,
                 const std::optional<LauncherError>& lineUnreachable) {
  // Codex has started in both cases, so an unreachable line changes the status shown but is not
  // passed to `done` as an error.
  if (!lineUnreachable) {
    status.show(StatusKind::Success, started);
    return;
  }
  status.show(StatusKind::Warning, started + QStringLiteral("，但 Corvane 线路暂时无法连接（") +
                                       lineUnreachable->text() +
                                       QStringLiteral("），Codex 会一直重连；请检查网络后重试"));
}

}  // namespace

// Call on the main thread. `done` may hold the caller's busy guard, as in launchPreferredCodex,
// whose callback has an empty body and exists for that alone. It therefore has to live until the
// start has ended; dropping it earlier would let a second press in.
void CodexSwitch::launchCodexApp(std::function<void(std::optional<LauncherError>)> done,
                                 std::optional<LauncherError> lineUnreachable) {
  if (settings_.codexIsCli()) {
    launchCodexCli(std::move(done), std::move(lineUnreachable));
    return;
  }
  const QStringList candidates = settings_.desktopAppCandidates();
  // The order of the candidates is their preference: if the first path does not exist and the
  // second does, the second is started.
  const auto found = std::ranges::find_if(
      candidates, [](const QString& candidate) { return QFileInfo::exists(candidate); });
  if (found == candidates.end()) {
    // This path ends before any worker starts, so `done` runs before launchCodexApp returns. The
    // working folder is not prepared either, as nothing will start in it.
    const LauncherError missing{QStringLiteral("Corvane.Launch"), 1,
                                QStringLiteral("未找到桌面端，请先下载安装")};
    status_.show(StatusKind::Error, missing.message);
    if (done) done(missing);
    return;
  }

  const ProcessControl control(settings_, platform_.runningApplications);
  // The captures are evaluated here, on the calling thread: the mode, environment and folder are
  // fixed before the worker begins, and the worker does not touch the switch. The path is copied
  // because the candidate list is local.
  runInBackground(
      this,
      [control, path = *found, environment = launchEnvironment(!useNativeCodex_),
       folder = folder_.prepareForStart()] {
        return control.launchDesktopApp(path, environment, folder);
      },
      [done = std::move(done), lineUnreachable = std::move(lineUnreachable)](
          CodexSwitch& self, std::optional<LauncherError> failure) {
        if (failure) {
          // The status gets a wrapped text while `done` receives the plain error. The status comes
          // first because the error is moved away below.
          self.status_.show(StatusKind::Error, failure->wrapped(QStringLiteral("启动失败")).text());
        } else {
          showStarted(self.status_, QStringLiteral("桌面端已启动"), lineUnreachable);
        }
        if (done) done(std::move(failure));
      });
}

void CodexSwitch::launchCodexCli(std::function<void(std::optional<LauncherError>)> done,
                                 std::optional<LauncherError> lineUnreachable) {
  const ProcessControl control(settings_, platform_.runningApplications);
  struct Opened {
    std::optional<LauncherError> failure;
    QString sessionsBefore;
  };
  // The environment is asked for without gateway mode even on the gateway line, since the CLI
  // finds its key in the home.
  runInBackground(
      this,
      [control, environment = launchEnvironment(false), folder = folder_.prepareForStart()] {
        // The sessions are listed before the terminal opens. Listed afterwards, they could already
        // include the new one, and awaitCliSession would see no difference and wait its full 10
        // seconds.
        Opened opened{std::nullopt, control.cliSessions()};
        if (auto run = control.launchCodexCli(environment, folder); !run) {
          opened.failure = run.error();
        }
        return opened;
      },
      [done = std::move(done), lineUnreachable = std::move(lineUnreachable)](
          CodexSwitch& self, Opened opened) mutable {
        // The mode is already in place when the terminal fails to open, so the status names it
        // first and is a warning, not an error.
        const QString lead = self.useNativeCodex_ ? QStringLiteral("已切回原生模式")
                                                  : QStringLiteral("Corvane 线路已就绪");
        if (opened.failure) {
          self.status_.show(StatusKind::Warning, cliNotStartedStatus(lead, *opened.failure));
          // No new session is to be expected, so `done` runs at once and a guard it holds is not
          // kept for the wait.
          if (done) done(std::move(opened.failure));
          return;
        }
        // Shown before the wait, which may last up to 10 seconds while `done` keeps the caller's
        // guard.
        showStarted(self.status_, QStringLiteral("Codex 已在终端中打开"), lineUnreachable);
        self.awaitCliSession(opened.sessionsBefore, [done = std::move(done)] {
          if (done) done(std::nullopt);
        });
      });
}

// `done` is called without a check and must not be empty; launchCodexCli wraps its optional
// callback for this reason.
void CodexSwitch::awaitCliSession(const QString& sessionsBefore, std::function<void()> done) {
  const ProcessControl control(settings_, platform_.runningApplications);
  runInBackground(
      this,
      [control, sessionsBefore] {
        return control.waitForNewCliSession(sessionsBefore, kCliSessionWait);
      },
      [done = std::move(done)](CodexSwitch&, bool) { done(); });
}

}  // namespace corvane::launcher
