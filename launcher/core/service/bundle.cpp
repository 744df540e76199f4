#include "bundle.h"

#include <QCoreApplication>
#include <QDir>

namespace corvane::launcher {

QString bundleContentsPath() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

QString bundleInfoPlistPath() {
  return bundleContentsPath() + QStringLiteral("/Info.plist");
}

QString bundledHelperPath() {
  return bundleContentsPath() + QStringLiteral("/Resources/corvane-helper");
}

}  // namespace corvane::launcher
