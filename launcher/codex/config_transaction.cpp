/*
 * Writes the gateway configuration and the model catalog into a Codex home, and undoes its steps
 * when one fails. writeCodexConfig backs up what exists, lets the helper write the catalog under a
 * pending name, moves it into place, then has the helper write the configuration. The transaction
 * record holds what existed and where the backups lie; rollbackConfigFiles and restoreCatalogFiles
 * work from it, so a write that succeeded can be undone too, until cleanupSuccessfulTransaction
 * removes the backups.
 */
#include "config_transaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codex/codex_login.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"

namespace corvane::launcher {
namespace {

const QString kFileDomain = QStringLiteral("Corvane.Files");

ControlError fileError(const QString& what, const QString& path, const QString& reason) {
  return {
      kFileDomain, 1,
      what + QStringLiteral("：") + path + QStringLiteral("（") + reason + QStringLiteral("）")};
}

std::optional<ControlError> copyFile(const QString& from, const QString& to) {
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) {
    return fileError(QStringLiteral("无法读取文件"), from, source.errorString());
  }
  const QByteArray bytes = source.readAll();
  // QSaveFile writes beside the target and replaces it on commit, so a failed write leaves no
  // half-written backup under that name.
  QSaveFile target(to);
  // Backups may hold a key: owner-only, like the helper's own.
  if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() ||
      !target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      !target.commit()) {
    return fileError(QStringLiteral("无法写入文件"), to, target.errorString());
  }
  return std::nullopt;
}

// rename(2): replaces the destination atomically when it exists.
std::optional<ControlError> renameOver(const QString& from, const QString& to) {
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    return fileError(QStringLiteral("无法移动文件"), from,
                     QString::fromLocal8Bit(std::strerror(errno)));
  }
  return std::nullopt;
}

}  // namespace

QString newTransactionID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

std::expected<CodexConfigTransaction, QString> writeCodexConfig(const ConfigWriteInputs& in) {
  CodexConfigTransaction tx;
  tx.home = in.home;
  tx.catalogPath = in.home + QStringLiteral("/corvane-model-catalog.json");
  const QString configPath = in.home + QStringLiteral("/config.toml");
  const QString pending = in.home + QStringLiteral("/.corvane-model-catalog.pending-") + in.id +
                          QStringLiteral(".json");
  // Read before any step can create the file: restoring uses it to tell an old catalog from one
  // made here.
  tx.catalogExisted = QFileInfo::exists(tx.catalogPath);

  bool configureFailed = false;
  const auto failure = [&]() -> std::optional<ControlError> {
    if (!QDir().mkpath(in.home)) {
      return fileError(QStringLiteral("无法创建目录"), in.home, QStringLiteral("mkdir"));
    }
    if (QFileInfo::exists(configPath)) {
      const QString backup =
          in.home + QStringLiteral("/config.toml.corvane-backup-client-") + in.id;
      if (auto error = copyFile(configPath, backup)) return error;
      // Recorded only after the copy succeeded, so a path in the record names a finished backup.
      tx.configBackupPath = backup;
    }
    if (tx.catalogExisted) {
      const QString backup = in.home + QStringLiteral("/corvane-model-catalog.backup-") + in.id +
                             QStringLiteral(".json");
      if (auto error = copyFile(tx.catalogPath, backup)) return error;
      tx.catalogBackupPath = backup;
    }
    if (auto run = runCorvaneHelper(in.helperPath,
                                    helper_commands::modelCatalog(in.home, pending, in.modelIDs));
        !run) {
      return run.error();
    }
    // The catalog gets its real name only once the helper has finished it; both names lie in the
    // same folder, so the rename stays within one file system.
    if (auto error = renameOver(pending, tx.catalogPath)) return error;
    const auto run = runCorvaneHelper(
        in.helperPath, helper_commands::configure(in.home, in.gateway, in.model, tx.catalogPath,
                                                  chatGPTAccountOnDisk(in.home), in.key));
    if (!run) {
      // Selects the helper's rollback below; after an earlier failure only the catalog is put
      // back.
      configureFailed = true;
      return run.error();
    }
    return std::nullopt;
  }();
  if (!failure) return tx;

  // Left over when the helper or the rename failed. After a successful rename there is nothing to
  // remove, and the result is ignored.
  QFile::remove(pending);
  const auto recovery =
      configureFailed ? rollbackConfigFiles(in.helperPath, tx) : restoreCatalogFiles(tx);
  if (recovery) {
    return std::unexpected(QStringLiteral("写入配置失败且自动恢复失败：") + recovery->message);
  }
  return std::unexpected(QStringLiteral("写入配置失败，已恢复原配置：") + failure->message);
}

// Both halves are attempted even when the first fails; if both fail, the helper's error is the one
// returned.
std::optional<ControlError> rollbackConfigFiles(const QString& helperPath,
                                                const CodexConfigTransaction& tx) {
  const auto rollback =
      runCorvaneHelper(helperPath, helper_commands::rollbackConfig(tx.home, tx.configBackupPath));
  const auto catalog = restoreCatalogFiles(tx);
  if (!rollback) return rollback.error();
  return catalog;
}

// With a backup, its bytes are written back and the backup stays. A catalog that did not exist
// before is moved aside under a time-stamped name, not deleted. If a catalog existed but its
// backup was never made, nothing is done: the copy comes before the replacement, so the old
// catalog is still there.
std::optional<ControlError> restoreCatalogFiles(const CodexConfigTransaction& tx) {
  if (tx.catalogBackupPath) {
    QFile backup(*tx.catalogBackupPath);
    if (!backup.open(QIODevice::ReadOnly)) {
      return fileError(QStringLiteral("无法读取文件"), *tx.catalogBackupPath, backup.errorString());
    }
    const QByteArray bytes = backup.readAll();
    QSaveFile catalog(tx.catalogPath);
    if (!catalog.open(QIODevice::WriteOnly) || catalog.write(bytes) != bytes.size() ||
        !catalog.commit()) {
      return fileError(QStringLiteral("无法写入文件"), tx.catalogPath, catalog.errorString());
    }
    return std::nullopt;
  }
  if (!tx.catalogExisted && QFileInfo::exists(tx.catalogPath)) {
    const QString failed = QFileInfo(tx.catalogPath).absolutePath() +
                           QStringLiteral("/corvane-model-catalog.failed-") +
                           QString::number(QDateTime::currentSecsSinceEpoch()) +
                           QStringLiteral(".json");
    return renameOver(tx.catalogPath, failed);
  }
  return std::nullopt;
}

// Call only once the new configuration is to stay: the record keeps its paths, but with the files
// gone they can no longer be restored from.
void cleanupSuccessfulTransaction(const CodexConfigTransaction& tx) {
  if (tx.configBackupPath) QFile::remove(*tx.configBackupPath);
  if (tx.catalogBackupPath) QFile::remove(*tx.catalogBackupPath);
}

}  // namespace corvane::launcher
