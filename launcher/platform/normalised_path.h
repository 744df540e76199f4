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

}  // namespace corvane::launcher
