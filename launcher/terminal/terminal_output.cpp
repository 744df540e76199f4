/*
 * Writes UTF-8 text and JSON through C stdio, flushing after each write so that output reaches a
 * pipe at once.
 */
#include "terminal/terminal_output.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace corvane::launcher {

void printLine(const QString& line) {
  std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stdout);
  std::fflush(stdout);
}

void tellLine(const QString& line) {
  std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stderr);
  std::fflush(stderr);
}

void printJson(const QJsonValue& value) {
  // Anything but an array goes through toObject(), so a bare string or number prints as an empty
  // object.
  const QJsonDocument document =
      value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
  std::fputs(document.toJson(QJsonDocument::Indented).constData(), stdout);
  std::fflush(stdout);
}

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

}  // namespace corvane::launcher
