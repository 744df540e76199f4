/*
 * Decides whether a downloaded installer may be kept and places it in Downloads without replacing
 * a file there. installerSizeRefusal judges the announced size, and findDownloadedInstaller looks
 * for a copy that is already present. After the transfer, verifyAndSaveInstaller compares the size
 * and then the digest before it hands the file to saveInstaller, which itself does not check the
 * temporary file. Digests are compared as strings, so `expectedDigest` has to be in lower case, as
 * expectedSHA256 gives it.
 */
#include "installer_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "file_digest.h"
#include "installer_name.h"

namespace corvane::launcher {
namespace {

std::filesystem::path nativePath(const QString& path) {
  // encodeName gives the bytes QFile uses for a path, so the checks here and the rename below look
  // at the same name.
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Anything under the name counts, a dangling symbolic link included.
bool nameTaken(const QString& path) {
  std::error_code error;
  return std::filesystem::symlink_status(nativePath(path), error).type() !=
         std::filesystem::file_type::not_found;
}

LauncherError installerError(int code, const QString& message) {
  return LauncherError{InstallerError::kDomain, code, message};
}

LauncherError systemError(const QString& description) {
  return installerError(InstallerError::kSystem, description);
}

}  // namespace

std::optional<LauncherError> installerSizeRefusal(std::optional<qint64> announcedSize) {
  if (!announcedSize || *announcedSize < 1) {
    return installerError(InstallerError::kUnusableSize,
                          QStringLiteral("安装包缺少有效的大小信息，已停止下载"));
  }
  if (*announcedSize > kMaxInstallerBytes) {
    return installerError(InstallerError::kUnusableSize,
                          QStringLiteral("安装包过大（%1 字节，上限 %2 字节），已停止下载")
                              .arg(*announcedSize)
                              .arg(kMaxInstallerBytes));
  }
  return std::nullopt;
}

std::optional<QString> findDownloadedInstaller(const std::optional<QString>& downloads,
                                               const DesktopReleaseResponse& release,
                                               std::stop_token stop) {
  const auto expected = expectedSHA256(release.sha256);
  if (!expected || !downloads) return std::nullopt;
  const QUrl url(release.download_url, QUrl::StrictMode);
  if (!url.isValid() || release.download_url.isEmpty()) return std::nullopt;
  // A name that could point outside the folder or at a hidden file is never looked at.
  const auto name = installerNameFromURL(url);
  if (!name) return std::nullopt;
  const QString candidate = QDir(*downloads).filePath(*name);
  const auto digest = sha256(candidate, stop);
  // A missing file, an unreadable one and a stop all come out as no digest, and so as not found,
  // just like different content.
  if (!digest || *digest != *expected) return std::nullopt;
  return candidate;
}

std::expected<SavedInstaller, LauncherError> saveInstaller(const std::optional<QString>& downloads,
                                                           const QString& temporaryFile,
                                                           const QUrl& url, const QString& version,
                                                           const QString& expectedDigest,
                                                           std::stop_token stop) {
  if (!downloads) {
    return std::unexpected(
        installerError(InstallerError::kNoDownloadsFolder, QStringLiteral("找不到“下载”文件夹")));
  }
  std::error_code created;
  std::filesystem::create_directories(nativePath(*downloads), created);
  // A folder that already exists is no error, so this is reached only when the folder cannot be
  // had.
  if (created) return std::unexpected(systemError(QString::fromStdString(created.message())));

  const QDir folder(*downloads);
  const QString name = installerFileName(url, version);
  const QString destination = folder.filePath(name);
  if (nameTaken(destination)) {
    const auto digest = sha256(destination, stop);
    // The same installer is already there and is used as it stands; `false` goes with a temporary
    // file that was not moved and is still at its old path.
    if (digest && *digest == expectedDigest) return SavedInstaller{destination, false};
  }
  // With a different "Codex.dmg" present, counter 1 tries "Codex-1.dmg", counter 2 "Codex-2.dmg",
  // until a name is free. Numbered files are passed over without comparing their digests.
  for (int counter = 0;; ++counter) {
    const QString target =
        counter == 0 ? destination : folder.filePath(numberedInstallerName(name, counter));
    if (nameTaken(target)) continue;
    // QFile::rename never replaces an existing file; when another file took the name since the
    // check above, the next number is tried.
    QFile temporary(temporaryFile);
    if (temporary.rename(target)) return SavedInstaller{target, true};
    // A failed rename while the name is still free is a real error, such as a temporary file that
    // is gone; trying further numbers would not help.
    if (!nameTaken(target)) return std::unexpected(systemError(temporary.errorString()));
  }
}

std::expected<SavedInstaller, LauncherError> verifyAndSaveInstaller(
    const std::optional<QString>& downloads, const QString& temporaryFile,
    std::optional<qint64> announcedSize, const QUrl& url, const QString& version,
    const QString& expectedDigest, std::stop_token stop) {
  const qint64 actualSize = QFileInfo(temporaryFile).size();
  // An absent or non-positive announced size skips this comparison and leaves the decision to the
  // digest. The size comes first because it needs no read of the content: 1000 bytes announced and
  // 900 received ends here without hashing.
  if (announcedSize && *announcedSize >= 1 && *announcedSize != actualSize) {
    return std::unexpected(
        installerError(InstallerError::kSizeMismatch,
                       QStringLiteral("文件大小校验失败（应为 %1 字节，实际 %2 字节）")
                           .arg(*announcedSize)
                           .arg(actualSize)));
  }
  const auto digest = sha256(temporaryFile, stop);
  if (!digest) return std::unexpected(systemError(digest.error().message));
  if (*digest != expectedDigest) {
    return std::unexpected(installerError(InstallerError::kDigestMismatch,
                                          QStringLiteral("SHA-256 校验失败，安装包可能不完整")));
  }
  return saveInstaller(downloads, temporaryFile, url, version, expectedDigest, stop);
}

}  // namespace corvane::launcher
