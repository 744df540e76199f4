// One file reached two ways ("..", ".", links) compares equal once both paths are normalised.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace corvane::launcher {

// "." and ".." resolved, and links too where the file exists.
[[nodiscard]] inline QString normalisedPath(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// The folders resolved as normalisedPath resolves them, the last name kept as it is: a link at
// `path` stays that link, not the file it leads to.
[[nodiscard]] inline QString normalisedFolderPath(const QString& path) {
  const QFileInfo info(QDir::cleanPath(path));
  const QString folder = normalisedPath(info.path());
  return folder.endsWith(u'/') ? folder + info.fileName() : folder + u'/' + info.fileName();
}

}  // namespace corvane::launcher
