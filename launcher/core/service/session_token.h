// What the launcher accepts as a session token: it goes into every authorised request's
// "Authorization: Bearer <token>" header exactly as it arrived.
#pragma once

#include <QChar>
#include <QStringView>

namespace corvane::launcher {

// A character of an RFC 6750 bearer token before its "=" padding: an ASCII letter, a digit, "-",
// ".", "_", "~", "+" or "/".
[[nodiscard]] bool isBearerTokenCharacter(QChar c);

// Whether `token` is a bearer token of RFC 6750: one or more ASCII letters, digits, "-", ".",
// "_", "~", "+" or "/", then any number of "=". Nothing else (no white space, no line break, no
// control or non-ASCII character) can then reach a request header.
[[nodiscard]] bool isSessionToken(QStringView token);

}  // namespace corvane::launcher
