// The primary action: put Codex on the gateway line and start it, with a rollback of the
// configuration when anything fails. Helper runs and file work happen on workers, one after the
// other in the order below; every published change happens on the main thread.
#include "codex/adoption.h"
#include "codex/background.h"
#include "codex/codex_login.h"
#include "codex/config_transaction.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
#include "service/launcher_view_model.h"

namespace corvane::launcher {
namespace {

const QString kPausedStatus =
    QStringLiteral("Corvane API Key 模式正在做隔离连通性验证，暂不可启用");

}  // namespace

void LauncherViewModel::launchPreferredCodex() {
  assign(modeChangedNeedsRestart_, false, &LauncherViewModel::modeChangedNeedsRestartChanged);
  const auto enterGatewayMode = [this] {
    if (codexSwitchingTemporarilyPaused_) {
      setStatusNow(kPausedStatus);
    } else if (token_) {
      configureCodex(true);
    } else {
      setStatusNow(QStringLiteral("请先登录"));
    }
  };
  if (useNativeCodex_) {
    enterGatewayMode();
    return;
  }
  // Already on the gateway line: check the configuration and start Codex.
  assign(switchingCodexMode_, true, &LauncherViewModel::switchingCodexModeChanged);
  setStatusNow(QStringLiteral("正在准备 Codex…"));
  const QString home = settings_.codexHomeURL();
  const QString helper = helperPath_;
  const bool haveKey = apiKey_ && !apiKey_->isEmpty();
  runInBackground(
      this,
      [home, helper] {
        const bool verified = runCorvaneHelper(helper, helper_commands::verify(home)).has_value();
        return verified && !lineDisagreesWithAccount(home);
      },
      [haveKey, enterGatewayMode](LauncherViewModel& self, bool ready) {
        self.assign(self.switchingCodexMode_, false, &LauncherViewModel::switchingCodexModeChanged);
        // Codex may be running here, so its conversations are not rewritten: the configuration
        // transaction adopted them when Codex was last configured.
        if (ready && haveKey) {
          self.launchCodexApp();
        } else {
          enterGatewayMode();
        }
      });
}

void LauncherViewModel::configureCodex(bool launchAfter) {
  if (!token_) {
    setStatusNow(QStringLiteral("请先登录"));
    return;
  }
  const auto withKey = [this, launchAfter](const QString& key) {
    fetchGatewayModels(key, [self = QPointer<LauncherViewModel>(this), key, launchAfter] {
      if (self) self->applyCorvaneConfiguration(key, launchAfter);
    });
  };
  if (apiKey_ && !apiKey_->isEmpty()) {
    withKey(*apiKey_);
  } else {
    createKey(currentGroupID_, withKey);
  }
}

void LauncherViewModel::applyCorvaneConfiguration(const QString& key, bool launchAfter) {
  if (switchingCodexMode_) return;
  assign(switchingCodexMode_, true, &LauncherViewModel::switchingCodexModeChanged);
  setStatusNow(QStringLiteral("正在关闭旧路由和 Codex…"));
  prepareCodexForConfigEdit([this, key, launchAfter](std::optional<ControlError> failure) {
    if (failure) {
      assign(switchingCodexMode_, false, &LauncherViewModel::switchingCodexModeChanged);
      setStatusNow(failure->message);
      return;
    }
    apiKey_ = key;  // kept even when the write fails
    const ConfigWriteInputs inputs{helperPath_,
                                   settings_.codexHomeURL(),
                                   newTransactionID(),
                                   trustedModelIDs(),
                                   effectiveGatewayBaseURL(),
                                   resolvedModelForConfig(),
                                   key};
    runInBackground(
        this, [inputs] { return writeCodexConfig(inputs); },
        [launchAfter](LauncherViewModel& self,
                      std::expected<CodexConfigTransaction, QString> written) {
          if (!written) {
            self.assign(self.switchingCodexMode_, false,
                        &LauncherViewModel::switchingCodexModeChanged);
            self.setStatusNow(written.error());
            return;
          }
          self.configWritten(*written, launchAfter);
        });
  });
}

void LauncherViewModel::configWritten(const CodexConfigTransaction& tx, bool launchAfter) {
  assign(useNativeCodex_, false, &LauncherViewModel::useNativeCodexChanged);
  platform_.userDefaults->setBool(nativeModePreferenceKey_, false);
  setStatusNow(QStringLiteral("已配置 Corvane API Key 模式"));
  if (!launchAfter) {
    cleanupSuccessfulTransaction(tx);
    assign(switchingCodexMode_, false, &LauncherViewModel::switchingCodexModeChanged);
    assign(modeChangedNeedsRestart_, true, &LauncherViewModel::modeChangedNeedsRestartChanged);
    setStatusNow(QStringLiteral("已切换到 Corvane 线路，重启 Codex 后生效"));
    return;
  }
  // Codex has been quit for the edit, so the session files can be adopted with the rows.
  const AdoptionInputs adoption{helperPath_, settings_.codexHomeURL(), trustedModelIDs(),
                                resolvedModelForConfig(), true};
  struct Checked {
    AdoptionOutcome adoption;
    std::optional<ControlError> verifyFailure;
  };
  runInBackground(
      this,
      [adoption] {
        Checked checked{adoptExistingConversations(adoption), std::nullopt};
        if (auto run =
                runCorvaneHelper(adoption.helperPath, helper_commands::verify(adoption.home));
            !run) {
          checked.verifyFailure = run.error();
        }
        return checked;
      },
      [tx](LauncherViewModel& self, Checked checked) {
        self.applyAdoption(checked.adoption);
        if (checked.verifyFailure) {
          self.rollbackCodexTransaction(tx, *checked.verifyFailure,
                                        QStringLiteral("启动前配置校验未通过"));
          return;
        }
        self.launchCodexApp(
            [self = QPointer<LauncherViewModel>(&self), tx](std::optional<ControlError> failure) {
              if (!self) return;
              if (failure) {
                self->rollbackCodexTransaction(tx, *failure, QStringLiteral("桌面端启动失败"));
                return;
              }
              cleanupSuccessfulTransaction(tx);
              self->assign(self->switchingCodexMode_, false,
                           &LauncherViewModel::switchingCodexModeChanged);
              self->recordVerificationScenario(QStringLiteral("launch_success"));
            });
      });
}

void LauncherViewModel::rollbackCodexTransaction(const CodexConfigTransaction& tx,
                                                 const ControlError& failure,
                                                 const QString& reason) {
  const QString helper = helperPath_;
  runInBackground(
      this, [helper, tx] { return rollbackConfigFiles(helper, tx); },
      [failure, reason](LauncherViewModel& self, std::optional<ControlError> rollbackError) {
        if (!rollbackError) {
          self.checkCodexMode();
          self.assign(self.switchingCodexMode_, false,
                      &LauncherViewModel::switchingCodexModeChanged);
          self.setStatusNow(reason + QStringLiteral("，已自动恢复原配置：") + failure.message);
          self.recordVerificationScenario(QStringLiteral("rollback_pass"));
        } else {
          self.assign(self.switchingCodexMode_, false,
                      &LauncherViewModel::switchingCodexModeChanged);
          self.setStatusNow(reason + QStringLiteral("，自动恢复也失败：") + rollbackError->message);
          self.recordVerificationScenario(QStringLiteral("rollback_failed"));
        }
      });
}

}  // namespace corvane::launcher
