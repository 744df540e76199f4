// Byte-for-byte copies of files in the Codex home that a switch may change, and putting them back.
#pragma once

#include <QFileDevice>
#include <QString>
#include <expected>
#include <optional>

#include "base/launcher_error.h"

namespace corvane::launcher {

// The state of one file before an edit: absent, or its bytes copied to an owner-only backup.
struct FileBackup {
  QString path;
  std::optional<QString> backupPath;  // absent when the file did not exist
  QFileDevice::Permissions permissions;
};

// Copies `path` to `path` + `suffix` (owner-only: it may hold a key) when it exists.
[[nodiscard]] std::expected<FileBackup, LauncherError> backUpFile(const QString& path,
                                                                  const QString& suffix);

// Writes the backed-up bytes over the file with its old permissions, or removes a file that did
// not exist before. The backup stays.
[[nodiscard]] std::optional<LauncherError> restoreFile(const FileBackup& backup);

// Removes the backup copy; failures are ignored.
void discardBackup(const FileBackup& backup);

// Drops the gateway key lines of the helper's provider blocks (`experimental_bearer_token`),
// keeping every other byte and the permissions. The key is never searched for in the text: any
// substring of the user's own settings may equal it.
[[nodiscard]] std::optional<LauncherError> redactFile(const QString& path);

// Copies the bytes of `from` to `to`, owner-only, atomically.
[[nodiscard]] std::optional<LauncherError> copyFileOwnerOnly(const QString& from,
                                                             const QString& to);

// Writes `bytes` to `path` atomically with `permissions`.
[[nodiscard]] std::optional<LauncherError> writeFileAtomically(
    const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions);

// The same file-system error as the configuration write reports ("Corvane.Files").
[[nodiscard]] LauncherError fileError(const QString& what, const QString& path,
                                      const QString& reason);

}  // namespace corvane::launcher
