/*
 * Checks the form of SHA-256 digests and computes a file's digest chunk by chunk, so memory use
 * does not grow with the file. expectedSHA256 and sha256 both give lower case, which lets callers
 * compare the two as plain strings.
 */
#include "file_digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace corvane::launcher {

bool isValidSHA256(const QString& digest) {
  const QString lower = digest.toLower();
  return lower.size() == 64 && std::all_of(lower.begin(), lower.end(), [](QChar c) {
           return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
         });
}

std::optional<QString> expectedSHA256(const std::optional<QString>& digest) {
  if (!digest || !isValidSHA256(*digest)) return std::nullopt;
  return digest->toLower();
}

namespace {

std::unexpected<LauncherError> fileFailure(const QString& description) {
  return std::unexpected(LauncherError{QStringLiteral("Corvane.Files"), 1, description});
}

}  // namespace

std::expected<QString, LauncherError> sha256(const QString& path, std::stop_token stop) {
  // A FIFO or device would block or never end; only regular files (or links to them) are read.
  const QFileInfo info(path);
  // A path that does not exist passes this test, and open() below then supplies the system's
  // reason.
  if (info.exists() && !info.isFile()) return fileFailure(QStringLiteral("Not a regular file"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fileFailure(file.errorString());
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray chunk(kDigestChunkBytes, Qt::Uninitialized);
  for (;;) {
    // Asked before each chunk, so a stop takes effect after at most one further read.
    if (stop.stop_requested()) return fileFailure(QStringLiteral("stopped"));
    const qint64 read = file.read(chunk.data(), chunk.size());
    if (read < 0) return fileFailure(file.errorString());
    if (read == 0) break;
    // A read may be shorter than the chunk: only the bytes read are hashed, not the uninitialized
    // rest.
    hash.addData(QByteArrayView(chunk.constData(), read));
  }
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace corvane::launcher
