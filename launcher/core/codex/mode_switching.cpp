// The mode of Codex as its files tell it, the switch back to its own login, and the record of
// adopted conversations that the switch undoes.
#include <QFile>
#include <QPointer>

#include "base/main_thread.h"
#include "base/notify.h"
#include "codex/adoption.h"
#include "codex/codex_login.h"
#include "codex/codex_switch.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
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
  prepareCodexForConfigEdit([this, busy](std::optional<LauncherError> failure) {
    if (failure) {
      busy->release();
      status_.show(StatusKind::Error, failure->text());
      return;
    }
    finishSwitchToNativeCodex(busy);
  });
}

void CodexSwitch::finishSwitchToNativeCodex(BusyGuard::Shared busy) {
  status_.show(StatusKind::Progress, QStringLiteral("正在切回原生模式…"));
  const QString helper = helperPath_;
  const QString home = settings_.codexHomeURL();
  const std::optional<QString> key = session_.apiKey();
  const QStringList manifests = storedManifests(*platform_.userDefaults);
  struct Switched {
    UndoneAdoptions adoptions;
    std::optional<LauncherError> nativeFailure;
  };
  runInBackground(
      this,
      [helper, home, key, manifests] {
        Switched switched;
        switched.adoptions = undoAdoptions(helper, home, manifests);
        // Native Codex would not list the conversations still on the line: the configuration
        // stays until they are back.
        if (switched.adoptions.failure) return switched;
        if (auto run = runCorvaneHelper(helper, helper_commands::native(home, key)); !run) {
          switched.nativeFailure = run.error();
        }
        return switched;
      },
      [manifests, busy](CodexSwitch& self, Switched switched) {
        // Restored manifests are forgotten; a failed one, the older ones and missing ones stay
        // remembered for the next try.
        if (switched.adoptions.left != manifests) {
          storeManifests(*self.platform_.userDefaults, switched.adoptions.left);
        }
        if (switched.adoptions.failure) {
          busy->release();
          self.status_.show(StatusKind::Error,
                            switched.adoptions.failure
                                ->wrapped(QStringLiteral("历史对话未能还原，仍在 Corvane 线路下，"
                                                         "未切回原生模式，可稍后重试"))
                                .text());
          return;
        }
        if (switched.nativeFailure) {
          busy->release();
          self.status_.show(
              StatusKind::Error,
              switched.nativeFailure->wrapped(QStringLiteral("切换原生 Codex 失败")).text());
          return;
        }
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
        // The guard is held until Codex has started: a press meanwhile does nothing.
        self.launchCodexApp([self = QPointer<CodexSwitch>(&self),
                             busy](std::optional<LauncherError> failure) {
          busy->release();
          if (!self) return;
          self->recordVerificationScenario(failure ? QStringLiteral("native_switch_launch_failed")
                                                   : QStringLiteral("native_switch_success"));
        });
      });
}

}  // namespace corvane::launcher
