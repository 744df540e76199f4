// The primary action: put Codex on the gateway line and start it, as one switch transaction on
// one worker, or bring forward a Codex that already runs on the line. Every entry point holds the
// busy guard until its work has ended; published changes happen on the main thread.
#include "codex/background.h"
#include "codex/codex_login.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
#include "codex/process_control.h"
#include "codex/switch_transaction.h"
#include "service/launcher_view_model.h"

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

BusyGuard::Shared LauncherViewModel::beginCodexWork() {
  return BusyGuard::tryAcquire(switchingCodexMode_, [self = QPointer<LauncherViewModel>(this)](
                                                        bool busy) {
    if (self) {
      self->assign(self->switchingCodexMode_, busy, &LauncherViewModel::switchingCodexModeChanged);
    }
  });
}

void LauncherViewModel::launchPreferredCodex() {
  auto busy = beginCodexWork();
  if (!busy) return;  // a press while a switch runs does nothing
  assign(modeChangedNeedsRestart_, false, &LauncherViewModel::modeChangedNeedsRestartChanged);
  if (useNativeCodex_) {
    enterGatewayMode(std::move(busy));
    return;
  }
  // Already on the gateway line: start Codex when the line is whole and holds this account's key.
  setStatusNow(QStringLiteral("正在准备 Codex…"));
  const QString home = settings_.codexHomeURL();
  const QString helper = helperPath_;
  const QString key = apiKey_.value_or(QString());
  const ProcessControl control(settings_, platform_.runningApplications);
  runInBackground(
      this,
      [home, helper, key, control] {
        QuickCheck check;
        check.ready = !key.isEmpty() &&
                      runCorvaneHelper(helper, helper_commands::verify(home)).has_value() &&
                      !lineDisagreesWithAccount(home) && gatewayKeyOnDiskIs(home, key);
        if (check.ready) check.runningCodex = control.runningCodexApplications();
        return check;
      },
      [busy](LauncherViewModel& self, QuickCheck check) mutable {
        if (!check.ready) {
          self.enterGatewayMode(std::move(busy));
          return;
        }
        // Codex runs on the right line already: its app-server stays, no second one starts.
        if (!check.runningCodex.empty()) {
          const bool raised = std::ranges::any_of(check.runningCodex, [](const auto& application) {
            return application.activate && application.activate();
          });
          self.setStatusNow(raised ? QStringLiteral("Codex 已在运行，已切到前台")
                                   : QStringLiteral("Codex 已在运行，请切换到它的窗口"));
          return;
        }
        self.launchCodexApp([busy](std::optional<ControlError>) {});
      });
}

void LauncherViewModel::enterGatewayMode(BusyGuard::Shared busy) {
  if (codexSwitchingTemporarilyPaused_) {
    setStatusNow(kPausedStatus);
  } else if (token_) {
    configureCodex(true, std::move(busy));
  } else {
    setStatusNow(QStringLiteral("请先登录"));
  }
}

void LauncherViewModel::configureCodex(bool launchAfter) {
  if (auto busy = beginCodexWork()) configureCodex(launchAfter, std::move(busy));
}

void LauncherViewModel::configureCodex(bool launchAfter, BusyGuard::Shared busy) {
  if (!token_) {
    setStatusNow(QStringLiteral("请先登录"));
    return;
  }
  // The guard travels with the key request and the model list: a refused key drops it.
  const auto withKey = [this, launchAfter, busy](const QString& key) {
    fetchGatewayModels(key, [self = QPointer<LauncherViewModel>(this), key, launchAfter, busy] {
      if (self) self->startSwitch(busy, key, launchAfter);
    });
  };
  if (apiKey_ && !apiKey_->isEmpty()) {
    withKey(*apiKey_);
  } else {
    createKey(currentGroupID_, withKey);
  }
}

void LauncherViewModel::applyCorvaneConfiguration(const QString& key, bool launchAfter) {
  if (auto busy = beginCodexWork()) startSwitch(std::move(busy), key, launchAfter);
}

void LauncherViewModel::startSwitch(BusyGuard::Shared busy, const QString& key, bool launchAfter) {
  setStatusNow(QStringLiteral("正在关闭旧路由和 Codex…"));
  setApiKey(key);  // kept even when the switch fails

  SwitchInputs inputs;
  inputs.helperPath = helperPath_;
  inputs.home = settings_.codexHomeURL();
  inputs.key = key;
  inputs.modelIDs = trustedModelIDs();
  inputs.gateway = effectiveGatewayBaseURL();
  inputs.model = resolvedModelForConfig();
  inputs.launchAfter = launchAfter;
  inputs.desktopCandidates = settings_.desktopAppCandidates();
  inputs.launchEnvironment = launchEnvironment(true);

  const MainThreadPoster<LauncherViewModel> post(this);
  SwitchTransaction transaction(
      std::move(inputs), ProcessControl(settings_, platform_.runningApplications),
      [post](const QString& status) {
        post([status](LauncherViewModel& self) { self.setStatusNow(status); });
      });
  runInBackground(
      this, [transaction = std::move(transaction)]() mutable { return transaction.run(); },
      [busy](LauncherViewModel& self, SwitchOutcome outcome) mutable {
        self.finishSwitch(outcome, std::move(busy));
      });
}

void LauncherViewModel::finishSwitch(const SwitchOutcome& outcome, BusyGuard::Shared busy) {
  using End = SwitchOutcome::End;
  if (outcome.manifest) rememberAdoption(*outcome.manifest);
  if (outcome.inGatewayMode()) {
    assign(useNativeCodex_, false, &LauncherViewModel::useNativeCodexChanged);
    platform_.userDefaults->setBool(nativeModePreferenceKey_, false);
  }
  busy->release();
  if (outcome.end == End::RolledBack) checkCodexMode();
  if (outcome.end == End::Configured) {
    assign(modeChangedNeedsRestart_, true, &LauncherViewModel::modeChangedNeedsRestartChanged);
  }
  setStatusNow(outcome.status);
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
