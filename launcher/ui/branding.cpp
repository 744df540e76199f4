#include "branding.h"

// Set by the build (CMake cache variables of the same names); these are the defaults.
#ifndef CORVANE_AUTHOR_NAME
#define CORVANE_AUTHOR_NAME "Corvane"
#endif
#ifndef CORVANE_AUTHOR_WECHAT
#define CORVANE_AUTHOR_WECHAT "corvane_help"
#endif
#ifndef CORVANE_TRIAL_PHONE
#define CORVANE_TRIAL_PHONE "13800138000"
#endif
#ifndef CORVANE_TRIAL_PASSWORD
#define CORVANE_TRIAL_PASSWORD "demo1234"
#endif

namespace corvane::launcher {

QString Branding::authorName() {
  return QStringLiteral(CORVANE_AUTHOR_NAME);
}

QString Branding::authorWeChat() {
  return QStringLiteral(CORVANE_AUTHOR_WECHAT);
}

QString Branding::trialPhone() {
  return QStringLiteral(CORVANE_TRIAL_PHONE);
}

QString Branding::trialPassword() {
  return QStringLiteral(CORVANE_TRIAL_PASSWORD);
}

}  // namespace corvane::launcher
