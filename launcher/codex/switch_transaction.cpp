#include "switch_transaction.h"

#include <QFileInfo>

#include "codex/adoption.h"
#include "codex/config_transaction.h"
#include "codex/file_backup.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
#include "codex/users_codex.h"
#include "platform/codex_cli.h"

namespace corvane::launcher {

// Filled in as run proceeds. An empty manifest tells rollBack that there is no adoption to undo.
struct SwitchTransaction::Changes {
  CodexConfigTransaction config;
  std::vector<FileBackup> files;    // .env and auth.json, which configure may change
  std::optional<QString> manifest;  // the adoption made by this run
};

namespace {

const QString kConfigured = QStringLiteral("已配置 Corvane API Key 模式");

// Removes the backups of a run that needs them no more; failures are ignored.
void discardBackups(const CodexConfigTransaction& config, const std::vector<FileBackup>& files) {
  cleanupSuccessfulTransaction(config);
  for (const FileBackup& file : files)
    discardBackup(file);
}

// Puts .env and auth.json back; the first error.
std::optional<ControlError> restoreFiles(const std::vector<FileBackup>& files) {
  std::optional<ControlError> first;
  for (const FileBackup& file : files) {
    // An error does not end the loop, so a failure on .env still lets auth.json be restored.
    auto error = restoreFile(file);
    if (error && !first) first = std::move(error);
  }
  return first;
}

}  // namespace

QString cliNotStartedStatus(const QString& lead, const ControlError& failure) {
  if (failure.code == 1) {
    return lead + QStringLiteral("。未找到 Codex CLI，安装后在终端运行 codex 即可使用：") +
           kCodexCliInstallCommand;
  }
  if (failure.code == 5) return lead + QStringLiteral("。") + failure.message;
  return lead + QStringLiteral("，在终端运行 codex 即可使用（未能打开终端：") + failure.message +
         QStringLiteral("）");
}

SwitchTransaction::SwitchTransaction(SwitchInputs inputs, ProcessControl control, Progress progress)
    : in_(std::move(inputs)), control_(std::move(control)), progress_(std::move(progress)) {}

SwitchOutcome SwitchTransaction::run() {
  // The user's own Codex (the CLI, or the desktop app's own codex): the catalog is cut from its
  // list, and it reads the result before the switch counts. A Codex CLI older than the oldest
  // supported one is told before anything changes.
  const std::optional<UsersCodex> codex = control_.codexIsCli()
                                              ? findUsersCodex(in_.launchEnvironment)
                                              : desktopsCodex(in_.desktopCandidates);
  if (control_.codexIsCli() && codex && codex->version &&
      !codexCliVersionSupported(*codex->version))
    return {SwitchOutcome::End::QuitRefused, codexCliTooOldText(*codex->version), std::nullopt};
  if (auto refused = control_.prepareForConfigEdit()) {
    return {SwitchOutcome::End::QuitRefused, refused->message, std::nullopt};
  }

  Changes changes;
  const QString id = newTransactionID();
  const QString suffix = QStringLiteral(".corvane-backup-client-") + id;
  for (const QString& name : {QStringLiteral(".env"), QStringLiteral("auth.json")}) {
    auto backup = backUpFile(in_.home + u'/' + name, suffix);
    if (!backup) {
      discardBackups({}, changes.files);
      return {SwitchOutcome::End::WriteFailed,
              QStringLiteral("写入配置失败，已恢复原配置：") + backup.error().message,
              std::nullopt};
    }
    changes.files.push_back(std::move(*backup));
  }

  auto written = writeCodexConfig(
      {in_.helperPath, in_.home, id, in_.modelIDs, in_.gateway, in_.model, in_.key},
      codex ? std::optional(codex->program) : std::nullopt);
  if (!written) {
    // configure is all or nothing, but what it may have touched is put back all the same.
    if (auto error = restoreFiles(changes.files)) {
      return {SwitchOutcome::End::WriteFailed,
              QStringLiteral("写入配置失败且自动恢复失败：") + error->message, std::nullopt};
    }
    discardBackups({}, changes.files);
    return {SwitchOutcome::End::WriteFailed, written.error(), std::nullopt};
  }
  changes.config = *written;
  if (codex) {
    if (auto refusal = usersCodexRefusal(
            *codex, in_.home, catalogModelIDs(changes.config.catalogPath), in_.launchEnvironment)) {
      return rollBack(changes, usersCodexRefusedReason(*codex), *refusal);
    }
  }
  progress_(kConfigured);

  if (!in_.launchAfter) {
    discardBackups(changes.config, changes.files);
    return {SwitchOutcome::End::Configured,
            QStringLiteral("已切换到 Corvane 线路，重启 Codex 后生效"), std::nullopt};
  }

  // Codex has been quit for the edit, so the session files are adopted with the rows.
  const AdoptionOutcome adoption =
      adoptExistingConversations({in_.helperPath, in_.home, in_.modelIDs, in_.model, true});
  changes.manifest = adoption.manifest;
  if (adoption.failure) {
    return rollBack(changes, QStringLiteral("历史对话未能切换线路"), adoption.failure->message);
  }
  if (adoption.status) progress_(*adoption.status);

  if (auto verified = runCorvaneHelper(in_.helperPath, helper_commands::verify(in_.home));
      !verified) {
    return rollBack(changes, QStringLiteral("启动前配置校验未通过"), verified.error().message);
  }

  if (control_.codexIsCli()) return launchCli(changes);

  const auto desktop = std::ranges::find_if(
      in_.desktopCandidates, [](const QString& candidate) { return QFileInfo::exists(candidate); });
  if (desktop == in_.desktopCandidates.end()) {
    return rollBack(changes, QStringLiteral("桌面端启动失败"),
                    QStringLiteral("未找到桌面端，请先下载安装"));
  }
  if (auto failure = control_.launchDesktopApp(*desktop, in_.launchEnvironment)) {
    return rollBack(changes, QStringLiteral("桌面端启动失败"), failure->message);
  }
  discardBackups(changes.config, changes.files);
  return {SwitchOutcome::End::Launched, QStringLiteral("桌面端已启动"), changes.manifest};
}

// The configuration is right whether or not a terminal opens: starting the CLI is a convenience,
// so a failed start keeps the switch and says how to start Codex.
SwitchOutcome SwitchTransaction::launchCli(const Changes& changes) {
  const auto opened = control_.launchCodexCli(in_.launchEnvironment);
  discardBackups(changes.config, changes.files);
  if (opened) {
    return {SwitchOutcome::End::Launched,
            QStringLiteral("已切换到 Corvane 线路，Codex 已在终端中打开"), changes.manifest};
  }
  return {SwitchOutcome::End::Configured,
          cliNotStartedStatus(QStringLiteral("已切换到 Corvane 线路"), opened.error()),
          changes.manifest};
}

SwitchOutcome SwitchTransaction::rollBack(const Changes& changes, const QString& reason,
                                          const QString& failure) {
  std::optional<ControlError> error;
  const auto keep = [&error](std::optional<ControlError> next) {
    if (next && !error) error = std::move(next);
  };
  if (changes.manifest && QFileInfo::exists(*changes.manifest)) {
    if (auto restored =
            runCorvaneHelper(in_.helperPath, helper_commands::restore(in_.home, *changes.manifest));
        !restored) {
      keep(restored.error());
    }
  }
  keep(rollbackConfigFiles(in_.helperPath, changes.config));
  keep(restoreFiles(changes.files));
  if (error) {
    return {SwitchOutcome::End::RollbackFailed,
            reason + QStringLiteral("，自动恢复也失败：") + error->message, std::nullopt};
  }
  for (const FileBackup& file : changes.files)
    discardBackup(file);
  return {SwitchOutcome::End::RolledBack, reason + QStringLiteral("，已自动恢复原配置：") + failure,
          std::nullopt};
}

}  // namespace corvane::launcher
