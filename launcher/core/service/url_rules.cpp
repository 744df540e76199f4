#include "url_rules.h"

#include <QString>

namespace corvane::launcher {

bool isSecureOrTrialLoopbackURL(const QUrl& url, bool isTrial) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  const QString host = url.host().toLower();
  if (host.isEmpty()) return false;
  if (scheme == QStringLiteral("https")) return true;
  return isTrial && scheme == QStringLiteral("http") &&
         (host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost") ||
          host == QStringLiteral("::1"));
}

bool isUsableGatewayBaseURL(const QString& text, bool isTrial) {
  for (const QChar c : text) {
    // The address ends up on a command line and in a configuration file: one plain token.
    if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
      return false;
  }
  const QUrl url(text, QUrl::StrictMode);
  return isSecureOrTrialLoopbackURL(url, isTrial) && url.userInfo().isEmpty() &&
         !url.hasFragment() && !text.contains(QLatin1Char('#')) && !text.contains(QLatin1Char('@'));
}

}  // namespace corvane::launcher
