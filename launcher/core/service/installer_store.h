// Installers in the Downloads folder: finding one already downloaded, and checking and saving a
// new download there. Plain file operations, safe to run on any thread.
#pragma once

#include <QString>
#include <QUrl>
#include <expected>
#include <optional>
#include <stop_token>

#include "payloads.h"

#include "base/launcher_error.h"

namespace corvane::launcher {

// Why a download was not saved: a LauncherError of the desktop download's own domain, with one
// of these codes; kSystem carries the system's description of a failed file operation.
struct InstallerError {
  static inline const QString kDomain = QStringLiteral("Corvane.DesktopDownload");
  static constexpr int kSystem = 0;
  static constexpr int kSizeMismatch = 2;
  static constexpr int kDigestMismatch = 3;
  static constexpr int kNoDownloadsFolder = 4;
  static constexpr int kUnusableSize = 5;  // the release's size stops the download before it starts
};

// The installer of the release already in `downloads`: the file named by the download URL's
// decoded last path component (installerNameFromURL), when the release has a valid digest, that
// component makes a file name and the file's digest matches. Absent in every other case.
[[nodiscard]] std::optional<QString> findDownloadedInstaller(
    const std::optional<QString>& downloads, const DesktopReleaseResponse& release,
    std::stop_token stop = {});

// The largest installer the launcher downloads (4 GiB); a release announcing more is refused.
inline constexpr qint64 kMaxInstallerBytes = qint64{4} << 30;

// Why a release's announced size stops its download before it starts (kUnusableSize): no size, one
// below 1 byte or one above kMaxInstallerBytes. Absent when the size is usable; the transfer then
// stops as soon as more bytes than it arrive.
[[nodiscard]] std::optional<LauncherError> installerSizeRefusal(
    std::optional<qint64> announcedSize);

struct SavedInstaller {
  QString path;
  // False when an identical installer was already there and the temporary file was left alone.
  bool moved = false;
};

// Moves the downloaded temporary file into `downloads` (created when missing) under the installer
// name for the URL and version. An identical file of that name (same digest) is reused; a
// different one is kept and the new file gets "-1", "-2", … before ".dmg".
[[nodiscard]] std::expected<SavedInstaller, LauncherError> saveInstaller(
    const std::optional<QString>& downloads, const QString& temporaryFile, const QUrl& url,
    const QString& version, const QString& expectedDigest, std::stop_token stop = {});

// Checks the downloaded temporary file against the announced size (when at least 1) and the
// expected digest, then saves it with saveInstaller.
[[nodiscard]] std::expected<SavedInstaller, LauncherError> verifyAndSaveInstaller(
    const std::optional<QString>& downloads, const QString& temporaryFile,
    std::optional<qint64> announcedSize, const QUrl& url, const QString& version,
    const QString& expectedDigest, std::stop_token stop = {});

}  // namespace corvane::launcher
