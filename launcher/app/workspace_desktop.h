// The workspace through QDesktopServices: on Linux it hands URLs and files to xdg-open.
#pragma once

#include "platform/workspace.h"

namespace corvane::launcher {

class DesktopWorkspace final : public Workspace {
 public:
  bool openURL(const QUrl& url) override;
  bool openFile(const QString& path) override;
};

}  // namespace corvane::launcher
