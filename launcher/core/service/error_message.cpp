/*
 * Pulls the service's own message out of a JSON error body and passes it through shownText.
 * errorMessage is serviceDetail with the caller's fallback put in where no message is found, so
 * both accept the same bodies.
 */
#include "service/error_message.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include "service/shown_text.h"

namespace corvane::launcher {

QString errorMessage(const QByteArray& body, const QString& fallback) {
  return serviceDetail(body).value_or(fallback);
}

std::optional<QString> serviceDetail(const QByteArray& body) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  // The root must be an object: an empty body or one such as ["detail"] gives nullopt.
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;

  const QJsonValue detail = document.object().value(QStringLiteral("detail"));
  if (detail.isString()) return shownText(detail.toString());
  // Some routes wrap the message one level deeper: {"detail": {"detail": "..."}}.
  if (detail.isObject()) {
    const QJsonValue inner = detail.toObject().value(QStringLiteral("detail"));
    if (inner.isString()) return shownText(inner.toString());
  }
  return std::nullopt;
}

}  // namespace corvane::launcher
