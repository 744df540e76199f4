// The configuration write behind the primary action, with the backups it takes and how they are
// put back or thrown away. Everything here blocks on files and helper runs: call it on a worker.
#pragma once

#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

#include "base/launcher_error.h"

namespace corvane::launcher {

struct CodexConfigTransaction {
  QString home;
  std::optional<QString> configBackupPath;     // absent when config.toml did not exist
  QFileDevice::Permissions configPermissions;  // config.toml's before the edit
  QString catalogPath;
  std::optional<QString> catalogBackupPath;  // absent when there was no catalog
  bool catalogExisted = false;
  QFileDevice::Permissions catalogPermissions;  // the catalog's before the edit
};

// What the write step needs, gathered on the main thread before it starts.
struct ConfigWriteInputs {
  QString helperPath;
  QString home;
  QString id;  // lower-case UUID shared by the transaction's files
  QStringList modelIDs;
  QString gateway;
  QString model;
  QString key;
};

// The write step: backups, model catalog, configure. On failure the pending catalog is gone and
// what was changed is put back; the error's text() is then the status to show ("写入配置失败，
// 已恢复原配置：…", or "写入配置失败且自动恢复失败：…" when putting back failed too).
// `codexCli`: the user's Codex CLI, whose own model list the catalog's entries are cut from.
[[nodiscard]] std::expected<CodexConfigTransaction, LauncherError> writeCodexConfig(
    const ConfigWriteInputs& inputs, const std::optional<QString>& codexCli = std::nullopt);

// rollback-config (with the config backup when one was taken), then the catalog. A configuration
// that rollback-config sets aside loses the key lines of the helper's provider blocks.
[[nodiscard]] std::optional<LauncherError> rollbackConfigFiles(const QString& helperPath,
                                                               const CodexConfigTransaction& tx);

// Puts the catalog back from its backup, or moves a catalog that did not exist before aside as
// corvane-model-catalog.failed-SECONDS.json.
[[nodiscard]] std::optional<LauncherError> restoreCatalogFiles(const CodexConfigTransaction& tx);

// Removes the transaction's backups; failures are ignored.
void cleanupSuccessfulTransaction(const CodexConfigTransaction& tx);

// A new lower-case UUID for a transaction's file names.
[[nodiscard]] QString newTransactionID();

}  // namespace corvane::launcher
