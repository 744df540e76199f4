/*
 * Passes addresses and files to the desktop's own handlers; fromLocalFile keeps '#' and '%' in a
 * path literal.
 */
#include "app/workspace_desktop.h"

#include <QDesktopServices>

namespace corvane::launcher {

bool DesktopWorkspace::openURL(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

bool DesktopWorkspace::openFile(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace corvane::launcher
