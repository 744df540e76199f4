// Which URLs the launcher fetches an installer from or hands to the system's browser.
#pragma once

#include <QString>
#include <QUrl>

namespace corvane::launcher {

// An "https" URL with a host; in a trial build also an "http" URL whose host is 127.0.0.1,
// localhost or ::1. Scheme and host are compared in lower case.
[[nodiscard]] bool isSecureOrTrialLoopbackURL(const QUrl& url, bool isTrial);

// A gateway base URL a sign-in answer may name, as the service sent it: secure or trial loopback as
// above, no white space or control characters anywhere, no user info and no fragment.
[[nodiscard]] bool isUsableGatewayBaseURL(const QString& text, bool isTrial);

}  // namespace corvane::launcher
