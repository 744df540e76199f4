#include "switch_transaction.h"

#include <QFileInfo>
#include <memory>

#include "codex/adoption.h"
#include "codex/config_transaction.h"
#include "codex/file_backup.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
#include "codex/undo_log.h"
#include "codex/users_codex.h"
#include "platform/codex_cli.h"

namespace corvane::launcher {

namespace {

const QString kConfigured = QStringLiteral("已配置 Corvane API Key 模式");

// Puts .env and auth.json back; the first error.
std::optional<LauncherError> restoreFiles(const std::vector<FileBackup>& files) {
  std::optional<LauncherError> first;
  for (const FileBackup& file : files) {
    auto error = restoreFile(file);
    if (error && !first) first = std::move(error);
  }
  return first;
}

void discardBackups(const std::vector<FileBackup>& files) {
  for (const FileBackup& file : files)
    discardBackup(file);
}

}  // namespace

QString cliNotStartedStatus(const QString& lead, const LauncherError& failure) {
  if (failure.code == 1) {
    return lead + QStringLiteral("。未找到 Codex CLI，安装后在终端运行 codex 即可使用：") +
           kCodexCliInstallCommand;
  }
  if (failure.code == 5) return lead + QStringLiteral("。") + failure.text();
  return lead + QStringLiteral("，在终端运行 codex 即可使用（未能打开终端：") + failure.text() +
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

  UndoLog changes;
  const QString id = newTransactionID();
  const QString suffix = QStringLiteral(".corvane-backup-client-") + id;
  // .env and auth.json, which configure may change; put back together, .env first.
  auto files = std::make_shared<std::vector<FileBackup>>();
  changes.push({[files] { return restoreFiles(*files); }, [files] { discardBackups(*files); },
                [files] { discardBackups(*files); }});
  for (const QString& name : {QStringLiteral(".env"), QStringLiteral("auth.json")}) {
    auto backup = backUpFile(in_.home + u'/' + name, suffix);
    if (!backup) {
      // Nothing has changed yet: there is nothing to put back, and the backups taken go.
      changes.commit();
      return {SwitchOutcome::End::WriteFailed,
              QStringLiteral("写入配置失败，已恢复原配置：") + backup.error().message,
              std::nullopt};
    }
    files->push_back(std::move(*backup));
  }

  auto written = writeCodexConfig(
      {in_.helperPath, in_.home, id, in_.modelIDs, in_.gateway, in_.model, in_.key},
      codex ? std::optional(codex->program) : std::nullopt);
  if (!written) {
    // configure is all or nothing, but what it may have touched is put back all the same.
    if (auto error = changes.undo()) {
      return {SwitchOutcome::End::WriteFailed,
              QStringLiteral("写入配置失败且自动恢复失败：") + error->message, std::nullopt};
    }
    return {SwitchOutcome::End::WriteFailed, written.error().text(), std::nullopt};
  }
  // rollback-config takes the configuration's backup back into place.
  changes.push(
      {[helper = in_.helperPath, config = *written] { return rollbackConfigFiles(helper, config); },
       [config = *written] { cleanupSuccessfulTransaction(config); }});
  if (codex) {
    if (auto refusal = usersCodexRefusal(*codex, in_.home, catalogModelIDs(written->catalogPath),
                                         in_.launchEnvironment)) {
      return rollBack(changes, usersCodexRefusedReason(*codex), refusal->message);
    }
  }
  progress_(kConfigured);

  if (!in_.launchAfter) {
    changes.commit();
    return {SwitchOutcome::End::Configured,
            QStringLiteral("已切换到 Corvane 线路，重启 Codex 后生效"), std::nullopt};
  }

  // Codex has been quit for the edit, so the session files are adopted with the rows.
  const AdoptionOutcome adoption =
      adoptExistingConversations({in_.helperPath, in_.home, in_.modelIDs, in_.model, true});
  const std::optional<QString> manifest = adoption.manifest;
  if (manifest) {
    changes.push({[this, manifest = *manifest]() -> std::optional<LauncherError> {
      if (!QFileInfo::exists(manifest)) return std::nullopt;
      auto restored =
          runCorvaneHelper(in_.helperPath, helper_commands::restore(in_.home, manifest));
      if (restored) {
        restoredAdoption_ = true;
        return std::nullopt;
      }
      // restore is all or nothing: the conversations stay on the line, and the way to take them
      // back is named. The manifest is remembered for the switch back.
      unrestored_ = manifest;
      return LauncherError{
          restored.error().domain, restored.error().code,
          restored.error().text() +
              QStringLiteral("。历史对话仍留在 Corvane 线路下，可运行 corvane-helper restore "
                             "--codex-home %1 --manifest %2 撤销")
                  .arg(in_.home, manifest)};
    }});
  }
  if (adoption.failure) {
    return rollBack(changes, QStringLiteral("历史对话未能切换线路"), adoption.failure->message);
  }
  if (adoption.status) progress_(*adoption.status);
  notMoved_ = adoption.notMoved;

  if (auto verified = runCorvaneHelper(in_.helperPath, helper_commands::verify(in_.home));
      !verified) {
    return rollBack(changes, QStringLiteral("启动前配置校验未通过"), verified.error().message);
  }

  if (!in_.startCodex) {
    changes.commit();
    return completed(
        SwitchOutcome::End::Configured,
        QStringLiteral("已切换到 Corvane 线路，未在此启动 Codex，下次启动 Codex 时生效"), manifest);
  }
  if (control_.codexIsCli()) return launchCli(changes, manifest);

  const auto desktop = std::ranges::find_if(
      in_.desktopCandidates, [](const QString& candidate) { return QFileInfo::exists(candidate); });
  if (desktop == in_.desktopCandidates.end()) {
    return rollBack(changes, QStringLiteral("桌面端启动失败"),
                    QStringLiteral("未找到桌面端，请先下载安装"));
  }
  if (auto failure =
          control_.launchDesktopApp(*desktop, in_.launchEnvironment, in_.workingFolder)) {
    return rollBack(changes, QStringLiteral("桌面端启动失败"), failure->message);
  }
  changes.commit();
  return completed(SwitchOutcome::End::Launched, QStringLiteral("桌面端已启动"), manifest);
}

SwitchOutcome SwitchTransaction::completed(SwitchOutcome::End end, const QString& status,
                                           const std::optional<QString>& manifest) const {
  if (!notMoved_) return {end, status, manifest};
  SwitchOutcome outcome{end, status + QStringLiteral("。") + *notMoved_, manifest};
  outcome.historyNotMoved = true;
  return outcome;
}

// The configuration is right whether or not a terminal opens: starting the CLI is a convenience,
// so a failed start keeps the switch and says how to start Codex.
SwitchOutcome SwitchTransaction::launchCli(UndoLog& changes,
                                           const std::optional<QString>& manifest) {
  const auto opened = control_.launchCodexCli(in_.launchEnvironment, in_.workingFolder);
  changes.commit();
  if (opened) {
    return completed(SwitchOutcome::End::Launched,
                     QStringLiteral("已切换到 Corvane 线路，Codex 已在终端中打开"), manifest);
  }
  return completed(SwitchOutcome::End::Configured,
                   cliNotStartedStatus(QStringLiteral("已切换到 Corvane 线路"), opened.error()),
                   manifest);
}

SwitchOutcome SwitchTransaction::rollBack(UndoLog& changes, const QString& reason,
                                          const QString& failure) {
  if (auto error = changes.undo()) {
    return {SwitchOutcome::End::RollbackFailed,
            reason + QStringLiteral("，自动恢复也失败：") + error->message, unrestored_};
  }
  // What the helper said of a migration the rollback has just taken back is no longer true.
  return {SwitchOutcome::End::RolledBack,
          reason + QStringLiteral("，已自动恢复原配置：") +
              (restoredAdoption_ ? withoutRestoreAdvice(failure) : failure),
          std::nullopt};
}

}  // namespace corvane::launcher
