// The launcher's one error type: a domain ("Corvane.Helper", "Corvane.ModeSwitch",
// "Corvane.Launch", "Corvane.Files"), an integer code, the text shown to the user and the chain
// of causes beneath it. A failure is a value (std::expected<T, LauncherError>, or
// std::optional<LauncherError> for work without a result), turned into text once, where it is
// shown, after redacting the secrets it may carry.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>

namespace corvane::launcher {

struct LauncherError {
  LauncherError() = default;
  LauncherError(QString domain, int code, QString message, QStringList causes = {})
      : domain(std::move(domain)),
        code(code),
        message(std::move(message)),
        causes(std::move(causes)) {}

  QString domain;
  int code = 0;
  QString message;
  // Outermost cause first.
  QStringList causes;

  // This error becomes the first cause of a new one with `message`, in the same domain and code.
  [[nodiscard]] LauncherError wrapped(const QString& outer) const {
    LauncherError error{domain, code, outer, {message}};
    error.causes.append(causes);
    return error;
  }

  // The same error with every occurrence of `secret` in its texts replaced by "***"; an empty
  // secret changes nothing.
  [[nodiscard]] LauncherError redacted(const QString& secret) const {
    if (secret.isEmpty()) return *this;
    const QString mask = QStringLiteral("***");
    LauncherError error = *this;
    error.message.replace(secret, mask);
    for (QString& cause : error.causes)
      cause.replace(secret, mask);
    return error;
  }

  // The text for the status line: the message, then each cause after "：".
  [[nodiscard]] QString text() const {
    QString joined = message;
    for (const QString& cause : causes)
      joined += QStringLiteral("：") + cause;
    return joined;
  }

  friend bool operator==(const LauncherError&, const LauncherError&) = default;
};

}  // namespace corvane::launcher
