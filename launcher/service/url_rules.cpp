#include "url_rules.h"

#include <QString>

namespace corvane::launcher {

bool isSecureOrTrialLoopbackURL(const QUrl& url, bool isTrial) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  const QString host = url.host().toLower();
  // A URL can be valid without a host.
  if (host.isEmpty()) return false;
  if (scheme == QStringLiteral("https")) return true;
  // Hosts must match whole: "localhost.test" is refused.
  return isTrial && scheme == QStringLiteral("http") &&
         (host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost") ||
          host == QStringLiteral("::1"));
}

}  // namespace corvane::launcher
