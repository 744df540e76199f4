// What the terminal commands print: results on standard output, progress and warnings on standard
// error, and the exit statuses.
#pragma once

#include <QJsonValue>
#include <QString>

namespace corvane::launcher {

// Exit statuses of every terminal command.
inline constexpr int kSucceeded = 0;
inline constexpr int kFailed = 1;      // the user can act on it: sign in, start the service, …
inline constexpr int kUsageError = 2;  // the command line itself is wrong

// One line on standard output.
void printLine(const QString& line);
// One line on standard error.
void tellLine(const QString& line);
// A JSON document and a newline on standard output.
void printJson(const QJsonValue& value);
// Whether standard output (1) or standard error (2) is a terminal.
[[nodiscard]] bool isTerminal(int fd);

}  // namespace corvane::launcher
