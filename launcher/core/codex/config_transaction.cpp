/*
 * Edits the Codex home in steps that can be taken back. The write copies the present configuration
 * and catalog aside, has the helper build a new catalog in a pending file, renames that into place
 * and lets the helper configure. Each change has its undo step in a log, so a failure part way
 * runs the steps recorded so far in reverse. After success the returned CodexConfigTransaction
 * carries what a later rollback or cleanup needs: backup paths, old permissions and whether a
 * catalog existed. Roll back before cleaning up, because cleanup deletes the backups that the
 * rollback reads.
 */
#include "config_transaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codex/codex_login.h"
#include "codex/file_backup.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"
#include "codex/undo_log.h"

namespace corvane::launcher {
namespace {

// rename(2): replaces the destination atomically when it exists.
std::optional<LauncherError> renameOver(const QString& from, const QString& to) {
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    return fileError(QStringLiteral("无法移动文件"), from,
                     QString::fromLocal8Bit(std::strerror(errno)));
  }
  return std::nullopt;
}

// rollback-config, and the set-aside configuration redacted; the first error.
std::optional<LauncherError> rollbackConfigOnly(const QString& helperPath,
                                                const CodexConfigTransaction& tx) {
  const auto rollback =
      runCorvaneHelper(helperPath, helper_commands::rollbackConfig(tx.home, tx.configBackupPath));
  std::optional<LauncherError> redaction;
  if (rollback) {
    // The configuration set aside for diagnosis keeps everything but the key.
    const QJsonValue quarantined = QJsonDocument::fromJson(rollback->toUtf8())
                                       .object()
                                       .value(QStringLiteral("quarantined_config"));
    // Output that is not JSON, or has no such string, leaves nothing to redact and is no error. A
    // failed redaction is held back until the permissions are set, then returned.
    if (quarantined.isString()) redaction = redactFile(quarantined.toString());
    // rollback-config keeps the owner-only mode of the backup; the user's file had its own.
    if (tx.configBackupPath) {
      QFile::setPermissions(tx.home + QStringLiteral("/config.toml"), tx.configPermissions);
    }
  }
  if (!rollback) return rollback.error();
  return redaction;
}

}  // namespace

// Without braces the id is 36 hex digits and hyphens, usable in a file name as it stands. A fresh
// id per transaction keeps its backups from overwriting those of an earlier one.
QString newTransactionID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

std::expected<CodexConfigTransaction, LauncherError> writeCodexConfig(
    const ConfigWriteInputs& in, const std::optional<QString>& codexCli) {
  CodexConfigTransaction tx;
  tx.home = in.home;
  tx.catalogPath = in.home + QStringLiteral("/corvane-model-catalog.json");
  const QString configPath = in.home + QStringLiteral("/config.toml");
  const QString pending = in.home + QStringLiteral("/.corvane-model-catalog.pending-") + in.id +
                          QStringLiteral(".json");
  // Noted before anything is written: after the rename below a catalog exists in either case, and
  // restoreCatalogFiles could not tell a new one from the user's.
  tx.catalogExisted = QFileInfo::exists(tx.catalogPath);

  // What the write changed so far, undone newest first unless it completes. The backups stay
  // either way: the switch's rollback needs them after a complete write, the user after a failed
  // one.
  UndoLog changes;
  // Pushed first, so undone last. After a successful rename the pending file no longer exists; the
  // removal then fails and its result is ignored.
  changes.push({[pending] {
    QFile::remove(pending);
    return std::optional<LauncherError>();
  }});
  // Run on the spot, so that each early return inside leads to the one place below that undoes the
  // changes. An empty result means success.
  const auto failure = [&]() -> std::optional<LauncherError> {
    if (!QDir().mkpath(in.home)) {
      return fileError(QStringLiteral("无法创建目录"), in.home, QStringLiteral("mkdir"));
    }
    if (QFileInfo::exists(configPath)) {
      const QString backup =
          in.home + QStringLiteral("/config.toml.corvane-backup-client-") + in.id;
      tx.configPermissions = QFile::permissions(configPath);
      if (auto error = copyFileOwnerOnly(configPath, backup)) return error;
      // Set once the copy is complete: a path in the transaction stands for a whole backup, which
      // the rollback may rely on. The catalog's backup path follows the same rule.
      tx.configBackupPath = backup;
    }
    if (tx.catalogExisted) {
      const QString backup = in.home + QStringLiteral("/corvane-model-catalog.backup-") + in.id +
                             QStringLiteral(".json");
      tx.catalogPermissions = QFile::permissions(tx.catalogPath);
      if (auto error = copyFileOwnerOnly(tx.catalogPath, backup)) return error;
      tx.catalogBackupPath = backup;
    }
    // Pushed before the catalog is touched. If the helper fails before the rename, a home without
    // a catalog needs nothing and an existing catalog is rewritten with its own contents. The step
    // refers to the local tx, so it must run before this function returns.
    changes.push({[&tx] { return restoreCatalogFiles(tx); }});
    if (auto run = runCorvaneHelper(
            in.helperPath, helper_commands::modelCatalog(in.home, pending, in.modelIDs, codexCli));
        !run) {
      return run.error();
    }
    // The pending file lies in the same directory as the catalog, so the rename stays on one file
    // system and readers see either the old catalog or the whole new one.
    if (auto error = renameOver(pending, tx.catalogPath)) return error;
    // configure is all or nothing, but once it has run rollback-config puts the configuration
    // back all the same.
    changes.push({[&] { return rollbackConfigOnly(in.helperPath, tx); }});
    const auto run = runCorvaneHelper(
        in.helperPath, helper_commands::configure(in.home, in.gateway, in.model, tx.catalogPath,
                                                  chatGPTAccountOnDisk(in.home), in.key));
    if (!run) return run.error();
    return std::nullopt;
  }();
  if (!failure) {
    changes.commit();
    return tx;
  }
  // When putting back fails too, the recovery's domain, code and message are reported, since they
  // describe the state the home is left in.
  if (auto recovery = changes.undo()) {
    return std::unexpected(LauncherError{recovery->domain,
                                         recovery->code,
                                         QStringLiteral("写入配置失败且自动恢复失败"),
                                         {recovery->message}});
  }
  return std::unexpected(LauncherError{failure->domain,
                                       failure->code,
                                       QStringLiteral("写入配置失败，已恢复原配置"),
                                       {failure->message}});
}

std::optional<LauncherError> rollbackConfigFiles(const QString& helperPath,
                                                 const CodexConfigTransaction& tx) {
  // The catalog is restored even when the configuration could not be rolled back. Both results
  // hold errors, so a set value means failure, and the configuration's error comes first.
  const auto rollback = rollbackConfigOnly(helperPath, tx);
  const auto catalog = restoreCatalogFiles(tx);
  if (rollback) return rollback;
  return catalog;
}

std::optional<LauncherError> restoreCatalogFiles(const CodexConfigTransaction& tx) {
  // Three cases: with a backup, its contents return under the old permissions; without one and
  // with no catalog before, a catalog found now is moved aside; a catalog that existed but has no
  // backup path was not changed yet and stays.
  if (tx.catalogBackupPath) {
    QFile backup(*tx.catalogBackupPath);
    if (!backup.open(QIODevice::ReadOnly)) {
      return fileError(QStringLiteral("无法读取文件"), *tx.catalogBackupPath, backup.errorString());
    }
    return writeFileAtomically(tx.catalogPath, backup.readAll(), tx.catalogPermissions);
  }
  if (!tx.catalogExisted && QFileInfo::exists(tx.catalogPath)) {
    // At second 1700000000 the catalog becomes corvane-model-catalog.failed-1700000000.json in the
    // same directory. A second one within that second replaces the first.
    const QString failed = QFileInfo(tx.catalogPath).absolutePath() +
                           QStringLiteral("/corvane-model-catalog.failed-") +
                           QString::number(QDateTime::currentSecsSinceEpoch()) +
                           QStringLiteral(".json");
    return renameOver(tx.catalogPath, failed);
  }
  return std::nullopt;
}

// Call this when no rollback can follow: the transaction still names the deleted files, and
// restoreCatalogFiles would fail to open its backup.
void cleanupSuccessfulTransaction(const CodexConfigTransaction& tx) {
  if (tx.configBackupPath) QFile::remove(*tx.configBackupPath);
  if (tx.catalogBackupPath) QFile::remove(*tx.catalogBackupPath);
}

}  // namespace corvane::launcher
