#include "native_switch.h"

#include <QFileInfo>

#include "codex/adoption.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
#include "codex/switch_transaction.h"

namespace corvane::launcher {

NativeSwitch::NativeSwitch(NativeSwitchInputs inputs, ProcessControl control, Events events)
    : in_(std::move(inputs)), control_(std::move(control)), events_(std::move(events)) {}

NativeSwitchOutcome NativeSwitch::run(std::chrono::milliseconds cliSessionWait) {
  using End = NativeSwitchOutcome::End;
  if (auto refused = control_.prepareForConfigEdit()) {
    return {End::QuitRefused, StatusKind::Error, refused->text()};
  }
  events_.progress(StatusKind::Progress, QStringLiteral("正在切回原生模式…"));

  // Restored manifests are forgotten; a failed one, the older ones and missing ones stay
  // remembered for the next try.
  const UndoneAdoptions adoptions = undoAdoptions(in_.helperPath, in_.home, in_.manifests);
  if (adoptions.left != in_.manifests) events_.adoptionsLeft(adoptions.left);
  // Native Codex would not list the conversations still on the line: the configuration stays
  // until they are back.
  if (adoptions.failure) {
    return {End::RestoreFailed, StatusKind::Error,
            adoptions.failure
                ->wrapped(QStringLiteral("历史对话未能还原，仍在 Corvane 线路下，未切回原生模式，"
                                         "可稍后重试"))
                .text()};
  }
  if (auto run = runCorvaneHelper(in_.helperPath, helper_commands::native(in_.home, in_.ourKey));
      !run) {
    return {End::NativeFailed, StatusKind::Error,
            run.error().wrapped(QStringLiteral("切换原生 Codex 失败")).text()};
  }
  events_.nativeReached();
  return launch(cliSessionWait);
}

NativeSwitchOutcome NativeSwitch::launch(std::chrono::milliseconds cliSessionWait) {
  using End = NativeSwitchOutcome::End;
  if (control_.codexIsCli()) {
    const QString sessionsBefore = control_.cliSessions();
    if (auto opened = control_.launchCodexCli(in_.launchEnvironment, in_.workingFolder); !opened) {
      return {End::LaunchFailed, StatusKind::Warning,
              cliNotStartedStatus(QStringLiteral("已切回原生模式"), opened.error())};
    }
    // One press burst opens one Codex: the switch holds until the session it opened shows up.
    events_.progress(StatusKind::Success, QStringLiteral("Codex 已在终端中打开"));
    (void)control_.waitForNewCliSession(sessionsBefore, cliSessionWait);
    return {End::Launched, StatusKind::Success, QString()};
  }
  const auto desktop = std::ranges::find_if(
      in_.desktopCandidates, [](const QString& candidate) { return QFileInfo::exists(candidate); });
  if (desktop == in_.desktopCandidates.end()) {
    return {End::LaunchFailed, StatusKind::Error, QStringLiteral("未找到桌面端，请先下载安装")};
  }
  if (auto failure =
          control_.launchDesktopApp(*desktop, in_.launchEnvironment, in_.workingFolder)) {
    return {End::LaunchFailed, StatusKind::Error,
            failure->wrapped(QStringLiteral("启动失败")).text()};
  }
  return {End::Launched, StatusKind::Success, QStringLiteral("桌面端已启动")};
}

}  // namespace corvane::launcher
