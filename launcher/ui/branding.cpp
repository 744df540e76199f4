#include "branding.h"

// Set by the build (CMake cache variables of the same names); these are the defaults.
#ifndef CORVANE_AUTHOR_NAME
#define CORVANE_AUTHOR_NAME "Corvane"
#endif
#ifndef CORVANE_AUTHOR_WECHAT
#define CORVANE_AUTHOR_WECHAT "corvane_help"
#endif

namespace corvane::launcher {

QString Branding::authorName() {
  return QStringLiteral(CORVANE_AUTHOR_NAME);
}

QString Branding::authorWeChat() {
  return QStringLiteral(CORVANE_AUTHOR_WECHAT);
}

}  // namespace corvane::launcher
