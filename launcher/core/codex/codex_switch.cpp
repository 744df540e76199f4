// The primary action: put Codex on the gateway line and start it, as one switch transaction on
// one worker, or bring forward a Codex that already runs on the line. Every entry point holds the
// busy guard until its work has ended; published changes happen on the main thread.
#include "codex_switch.h"

#include <QDir>
#include <QPointer>

#include "base/main_thread.h"
#include "base/notify.h"
#include "codex/codex_login.h"
#include "codex/gateway_line.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
#include "codex/process_control.h"
#include "codex/switch_transaction.h"
#include "service/account_session.h"
#include "service/bundle.h"
#include "service/model_catalog.h"
#include "service/status_line.h"

namespace corvane::launcher {
namespace {

const QString kPausedStatus =
    QStringLiteral("Corvane API Key 模式正在做隔离连通性验证，暂不可启用");

// What the quick path found out on its worker.
struct QuickCheck {
  bool ready = false;  // the configuration verifies, fits the login and holds the account's key
  std::vector<RunningApplication> runningCodex;
};

}  // namespace

CodexSwitch::CodexSwitch(const LauncherSettings& settings, PlatformServices& platform,
                         AccountSession& session, ModelCatalog& catalog, StatusLine& status)
    : settings_(settings),
      platform_(platform),
      session_(session),
      catalog_(catalog),
      status_(status),
      helperPath_(bundledHelperPath()),
      paused_(!settings.enableCorvaneSwitching),
      folder_(*platform.userDefaults, QDir::homePath()) {}

void CodexSwitch::setModeChangedNeedsRestart(bool value) {
  assignAndNotify(*this, modeChangedNeedsRestart_, value,
                  &CodexSwitch::modeChangedNeedsRestartChanged);
}

void CodexSwitch::setNativeMode(bool native) {
  assignAndNotify(*this, useNativeCodex_, native, &CodexSwitch::useNativeCodexChanged);
  platform_.userDefaults->setBool(QStringLiteral("CorvaneUseNativeMode"), native);
}

BusyGuard::Shared CodexSwitch::beginCodexWork() {
  return BusyGuard::tryAcquire(switchingCodexMode_,
                               [self = QPointer<CodexSwitch>(this)](bool busy) {
                                 if (self) {
                                   assignAndNotify(*self, self->switchingCodexMode_, busy,
                                                   &CodexSwitch::switchingCodexModeChanged);
                                 }
                               });
}

void CodexSwitch::launchPreferredCodex() {
  auto busy = beginCodexWork();
  if (!busy) return;  // a press while a switch runs does nothing
  setModeChangedNeedsRestart(false);
  if (useNativeCodex_) {
    enterGatewayMode(std::move(busy));
    return;
  }
  // Already on the gateway line: start Codex when the line is whole and holds this account's key.
  status_.show(StatusKind::Progress, QStringLiteral("正在准备 Codex…"));
  const QString home = settings_.codexHomeURL();
  const QString helper = helperPath_;
  const QString key = session_.apiKey().value_or(QString());
  const ProcessControl control(settings_, platform_.runningApplications);
  runInBackground(
      this,
      [home, helper, key, control] {
        QuickCheck check;
        check.ready = gatewayLineReady(helper, home, key);
        if (check.ready) check.runningCodex = control.runningCodexApplications();
        return check;
      },
      [busy, key](CodexSwitch& self, QuickCheck check) mutable {
        if (!check.ready) {
          self.enterGatewayMode(std::move(busy));
          return;
        }
        // Codex runs on the right line already: its app-server stays, no second one starts.
        if (!check.runningCodex.empty()) {
          const bool raised = std::ranges::any_of(check.runningCodex, [](const auto& application) {
            return application.activate && application.activate();
          });
          self.status_.show(StatusKind::Success,
                            raised ? QStringLiteral("Codex 已在运行，已切到前台")
                                   : QStringLiteral("Codex 已在运行，请切换到它的窗口"));
          return;
        }
        // Codex started on a line that does not answer would only keep reconnecting: say so.
        self.catalog_.probeGateway(
            key, [self = QPointer<CodexSwitch>(&self), busy](std::optional<LauncherError> why) {
              if (self)
                self->launchCodexApp([busy](std::optional<LauncherError>) {}, std::move(why));
            });
      });
}

void CodexSwitch::enterGatewayMode(BusyGuard::Shared busy) {
  if (paused_) {
    status_.show(StatusKind::Warning, kPausedStatus);
  } else if (session_.token()) {
    configureCodex(true, std::move(busy));
  } else {
    status_.show(StatusKind::Warning, QStringLiteral("请先登录"));
  }
}

void CodexSwitch::configureCodex(bool launchAfter) {
  if (auto busy = beginCodexWork()) configureCodex(launchAfter, std::move(busy));
}

void CodexSwitch::configureCodex(bool launchAfter, BusyGuard::Shared busy) {
  if (!session_.token()) {
    status_.show(StatusKind::Warning, QStringLiteral("请先登录"));
    return;
  }
  // The key and the model list may take a while: the press shows at once that work began.
  status_.show(StatusKind::Progress, QStringLiteral("正在连接 Corvane 线路…"));
  // The guard travels with the key request and the model list: a refused key drops it.
  const auto withKey = [this, launchAfter, busy](const QString& key) {
    catalog_.fetchGatewayModels(key, [self = QPointer<CodexSwitch>(this), key, launchAfter, busy] {
      if (self) self->startSwitch(busy, key, launchAfter);
    });
  };
  if (const auto& key = session_.apiKey(); key && !key->isEmpty()) {
    withKey(*key);
  } else {
    session_.createKey(session_.currentGroupID(), withKey);
  }
}

void CodexSwitch::applyCorvaneConfiguration(const QString& key, bool launchAfter) {
  if (auto busy = beginCodexWork()) startSwitch(std::move(busy), key, launchAfter);
}

void CodexSwitch::startSwitch(BusyGuard::Shared busy, const QString& key, bool launchAfter) {
  status_.show(StatusKind::Progress, QStringLiteral("正在关闭旧路由和 Codex…"));
  session_.setApiKey(key);  // kept even when the switch fails

  SwitchInputs inputs;
  inputs.helperPath = helperPath_;
  inputs.home = settings_.codexHomeURL();
  inputs.key = key;
  inputs.modelIDs = catalog_.trustedModelIDs();
  inputs.gateway = session_.effectiveGatewayBaseURL();
  inputs.model = catalog_.resolvedModelForConfig();
  inputs.launchAfter = launchAfter;
  inputs.startCodex = startsCodex_;
  inputs.desktopCandidates = settings_.desktopAppCandidates();
  inputs.launchEnvironment = launchEnvironment(true);
  // The folder Codex starts in is made and remembered only for a start.
  if (inputs.launchAfter && inputs.startCodex) inputs.workingFolder = folder_.prepareForStart();

  const MainThreadPoster<CodexSwitch> post(this);
  SwitchTransaction transaction(
      std::move(inputs), ProcessControl(settings_, platform_.runningApplications),
      [post](const QString& status) {
        post([status](CodexSwitch& self) { self.status_.show(StatusKind::Progress, status); });
      });
  runInBackground(
      this, [transaction = std::move(transaction)]() mutable { return transaction.run(); },
      [busy](CodexSwitch& self, SwitchOutcome outcome) mutable {
        self.finishSwitch(outcome, std::move(busy));
      });
}

void CodexSwitch::finishSwitch(const SwitchOutcome& outcome, BusyGuard::Shared busy) {
  using End = SwitchOutcome::End;
  if (outcome.manifest) rememberAdoption(*outcome.manifest);
  if (outcome.inGatewayMode()) {
    setNativeMode(false);
  }
  // The switch ran with no Codex CLI session on the home; the guard stays until the one it
  // opened shows up. Otherwise it goes when this returns.
  if (outcome.end == End::Launched && settings_.codexIsCli()) {
    awaitCliSession(QString(), [busy = std::move(busy)] {});
  }
  if (outcome.end == End::RolledBack) readCodexMode();
  if (outcome.end == End::Configured) {
    setModeChangedNeedsRestart(true);
  }
  status_.show(outcome.kind(), outcome.status);
  switch (outcome.end) {
    case End::Launched:
      recordVerificationScenario(QStringLiteral("launch_success"));
      break;
    case End::RolledBack:
      recordVerificationScenario(QStringLiteral("rollback_pass"));
      break;
    case End::RollbackFailed:
      recordVerificationScenario(QStringLiteral("rollback_failed"));
      break;
    default:
      break;
  }
}

}  // namespace corvane::launcher
