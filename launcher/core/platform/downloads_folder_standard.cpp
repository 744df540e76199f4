#include "downloads_folder_standard.h"

#include <QStandardPaths>

namespace corvane::launcher {

std::optional<QString> StandardDownloadsFolder::path() const {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

}  // namespace corvane::launcher
