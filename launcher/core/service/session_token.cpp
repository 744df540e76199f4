/*
 * Checks a token by setting aside its trailing "=" and testing each character before them.
 */
#include "session_token.h"

namespace corvane::launcher {

bool isBearerTokenCharacter(QChar c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/';
}

bool isSessionToken(QStringView token) {
  qsizetype end = token.size();
  while (end > 0 && token[end - 1] == u'=')
    --end;
  // "ab==" leaves end at 2, "==" leaves 0 and is refused, and "a=b" fails in the loop.
  if (end == 0) return false;
  for (qsizetype i = 0; i < end; ++i) {
    if (!isBearerTokenCharacter(token[i])) return false;
  }
  return true;
}

}  // namespace corvane::launcher
