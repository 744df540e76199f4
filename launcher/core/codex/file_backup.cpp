#include "file_backup.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace corvane::launcher {
namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::expected<QByteArray, LauncherError> readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return std::unexpected(fileError(QStringLiteral("无法读取文件"), path, file.errorString()));
  }
  return file.readAll();
}

}  // namespace

LauncherError fileError(const QString& what, const QString& path, const QString& reason) {
  return {
      QStringLiteral("Corvane.Files"), 1,
      what + QStringLiteral("：") + path + QStringLiteral("（") + reason + QStringLiteral("）")};
}

std::optional<LauncherError> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                                 QFileDevice::Permissions permissions) {
  QSaveFile target(path);
  if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() ||
      !target.setPermissions(permissions) || !target.commit()) {
    return fileError(QStringLiteral("无法写入文件"), path, target.errorString());
  }
  return std::nullopt;
}

std::optional<LauncherError> copyFileOwnerOnly(const QString& from, const QString& to) {
  auto bytes = readAll(from);
  if (!bytes) return bytes.error();
  return writeFileAtomically(to, *bytes, kOwnerOnly);
}

std::expected<FileBackup, LauncherError> backUpFile(const QString& path, const QString& suffix) {
  FileBackup backup{path, std::nullopt, {}};
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return backup;
  backup.permissions = QFile::permissions(path);
  const QString copy = path + suffix;
  if (auto error = copyFileOwnerOnly(path, copy)) return std::unexpected(*error);
  backup.backupPath = copy;
  return backup;
}

std::optional<LauncherError> restoreFile(const FileBackup& backup) {
  if (!backup.backupPath) {
    const QFileInfo info(backup.path);
    if ((info.exists() || info.isSymLink()) && !QFile::remove(backup.path)) {
      return fileError(QStringLiteral("无法删除文件"), backup.path, QStringLiteral("remove"));
    }
    return std::nullopt;
  }
  auto bytes = readAll(*backup.backupPath);
  if (!bytes) return bytes.error();
  auto current = readAll(backup.path);
  if (current && *current == *bytes && QFile::permissions(backup.path) == backup.permissions) {
    return std::nullopt;  // unchanged: leave the file (and its inode) alone
  }
  return writeFileAtomically(backup.path, *bytes, backup.permissions);
}

void discardBackup(const FileBackup& backup) {
  if (backup.backupPath) QFile::remove(*backup.backupPath);
}

std::optional<LauncherError> redactFile(const QString& path) {
  auto bytes = readAll(path);
  if (!bytes) return bytes.error();
  // The helper's provider blocks, current and older; only they ever held a key line.
  static const QByteArray kStarts[] = {QByteArrayLiteral("# >>> corvane provider managed start"),
                                       QByteArrayLiteral("# >>> corvane managed start")};
  static const QByteArray kEnds[] = {QByteArrayLiteral("# <<< corvane provider managed end"),
                                     QByteArrayLiteral("# <<< corvane managed end")};
  const auto startsWithAny = [](const QByteArray& line, const auto& markers) {
    return std::ranges::any_of(markers, [&](const QByteArray& m) { return line.startsWith(m); });
  };
  QList<QByteArray> kept;
  bool inside = false;
  bool dropped = false;
  for (const QByteArray& line : bytes->split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (startsWithAny(trimmed, kStarts)) {
      inside = true;
    } else if (startsWithAny(trimmed, kEnds)) {
      inside = false;
    } else if (inside && trimmed.startsWith("experimental_bearer_token")) {
      dropped = true;
      continue;
    }
    kept.push_back(line);
  }
  if (!dropped) return std::nullopt;
  return writeFileAtomically(path, kept.join('\n'), QFile::permissions(path));
}

}  // namespace corvane::launcher
