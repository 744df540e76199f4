// The Downloads folder that QStandardPaths reports: XDG_DOWNLOAD_DIR on Linux, else ~/Downloads.
#pragma once

#include "downloads_folder.h"

namespace corvane::launcher {

class StandardDownloadsFolder final : public DownloadsFolder {
 public:
  [[nodiscard]] std::optional<QString> path() const override;
};

}  // namespace corvane::launcher
