// The mode of Codex as its files tell it, the switch back to its own login (a NativeSwitch on one
// worker), and the record of adopted conversations that the switch undoes.
#include <QFile>

#include "base/main_thread.h"
#include "base/notify.h"
#include "codex/codex_login.h"
#include "codex/codex_switch.h"
#include "codex/native_switch.h"
#include "codex/process_control.h"
#include "service/account_session.h"
#include "service/status_line.h"

namespace corvane::launcher {
namespace {

const QString kManifestKey = QStringLiteral("CorvaneConversationManifest");
// Every adoption not undone yet, newest first, one path per line. The single key above holds the
// newest alone; an older adoption's provider changes would be lost if only it were undone.
const QString kManifestListKey = QStringLiteral("CorvaneConversationManifests");

QStringList storedManifests(const UserDefaults& defaults) {
  QStringList manifests = defaults.string(kManifestListKey)
                              .value_or(QString())
                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const QString newest = defaults.string(kManifestKey).value_or(QString());
  if (!newest.isEmpty() && !manifests.contains(newest)) manifests.prepend(newest);
  return manifests;
}

void storeManifests(UserDefaults& defaults, const QStringList& manifests) {
  if (manifests.isEmpty()) {
    defaults.remove(kManifestKey);
    defaults.remove(kManifestListKey);
    return;
  }
  defaults.setString(kManifestKey, manifests.first());
  defaults.setString(kManifestListKey, manifests.join(QLatin1Char('\n')));
}

}  // namespace

void CodexSwitch::rememberAdoption(const QString& manifest) {
  QStringList manifests = storedManifests(*platform_.userDefaults);
  manifests.removeAll(manifest);
  manifests.prepend(manifest);
  storeManifests(*platform_.userDefaults, manifests);
}

void CodexSwitch::checkNativeAuthStatus() {
  QFile file(settings_.codexHomeURL() + QStringLiteral("/auth.json"));
  const NativeAuthState state = nativeAuthStateOf(
      file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), session_.apiKey());
  assignAndNotify(*this, hasChatGPTAccount_, state.hasChatGPTAccount,
                  &CodexSwitch::hasChatGPTAccountChanged);
  assignAndNotify(*this, hasApiKeyLogin_, state.hasApiKeyLogin,
                  &CodexSwitch::hasApiKeyLoginChanged);
  assignAndNotify(*this, nativeAuthStatus_, state.description,
                  &CodexSwitch::nativeAuthStatusChanged);
}

void CodexSwitch::checkCodexMode() {
  if (switchingCodexMode_) return;  // a switch reads the mode again when it has ended
  readCodexMode();
}

void CodexSwitch::readCodexMode() {
  const QString home = settings_.codexHomeURL();
  const bool native = !configSelectsGateway(readCodexConfigText(home));
  setNativeMode(native);
  checkNativeAuthStatus();
  if (native || !lineDisagreesWithAccount(home)) {
    assignAndNotify(*this, needsReconfigure_, false, &CodexSwitch::needsReconfigureChanged);
    return;
  }
  assignAndNotify(*this, needsReconfigure_, true, &CodexSwitch::needsReconfigureChanged);
  status_.show(StatusKind::Warning,
               hasChatGPTAccount_
                   ? QStringLiteral("已检测到 ChatGPT 账号，点击「启动 Codex」即可恢复账号形态"
                                    "（聊天/工作切换等）")
                   : QStringLiteral("ChatGPT 账号已退出，点击「启动 Codex」以更新配置"));
}

void CodexSwitch::switchToNativeCodex() {
  auto busy = beginCodexWork();
  if (!busy) return;
  status_.show(StatusKind::Progress, QStringLiteral("正在恢复原生账号模式…"));

  NativeSwitchInputs inputs;
  inputs.helperPath = helperPath_;
  inputs.home = settings_.codexHomeURL();
  inputs.ourKey = session_.apiKey();
  inputs.manifests = storedManifests(*platform_.userDefaults);
  inputs.desktopCandidates = settings_.desktopAppCandidates();
  inputs.launchEnvironment = launchEnvironment(false);
  inputs.workingFolder = folder_.prepareForStart();

  const MainThreadPoster<CodexSwitch> post(this);
  NativeSwitch::Events events;
  events.progress = [post](StatusKind kind, const QString& status) {
    post([kind, status](CodexSwitch& self) { self.status_.show(kind, status); });
  };
  events.adoptionsLeft = [post](const QStringList& left) {
    post([left](CodexSwitch& self) { storeManifests(*self.platform_.userDefaults, left); });
  };
  events.nativeReached = [post] {
    post([](CodexSwitch& self) {
      self.setNativeMode(true);
      self.checkNativeAuthStatus();
      self.setModeChangedNeedsRestart(false);
      self.status_.show(
          StatusKind::Progress,
          self.hasChatGPTAccount_ ? QStringLiteral("已切回原生模式，正在打开 Codex…")
          : self.hasApiKeyLogin_
              ? QStringLiteral("已切回原生模式，正在打开 Codex。当前是 API Key 登录，Codex "
                               "会继续用它，不用重新登录；也可以随时切回 Corvane 线路")
              : QStringLiteral("已切回原生模式，正在打开 Codex。你还没有 ChatGPT "
                               "账号，Codex 会让你先登录；也可以随时切回 Corvane 线路"));
    });
  };
  NativeSwitch transaction(std::move(inputs),
                           ProcessControl(settings_, platform_.runningApplications),
                           std::move(events));
  // The guard goes with the outcome, once it has been shown (or dropped with the switch).
  runInBackground(
      this,
      [transaction = std::move(transaction)]() mutable { return transaction.run(kCliSessionWait); },
      [busy = std::move(busy)](CodexSwitch& self, NativeSwitchOutcome outcome) {
        if (!outcome.status.isEmpty()) self.status_.show(outcome.kind, outcome.status);
        if (const auto record = outcome.scenarioRecord()) self.recordVerificationScenario(*record);
      });
}

}  // namespace corvane::launcher
