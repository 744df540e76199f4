// What the service client tests share: a completion that records what it received, request URLs
// made from a base and a path, and the shape of the body a failed transfer hands over.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

#include "service/service_client.h"

namespace corvane::launcher::test {

inline const QString kFailurePrefix = QStringLiteral("无法连接服务：");

// What one completion received, and how often it ran.
struct Outcome {
  int calls = 0;
  QByteArray body;
  std::optional<HttpResponse> response;
};

inline ServiceCompletion recordInto(const std::shared_ptr<Outcome>& outcome) {
  return [outcome](const QByteArray& body, const std::optional<HttpResponse>& response) {
    ++outcome->calls;
    outcome->body = body;
    outcome->response = response;
  };
}

inline QUrl urlFor(const QString& base, const QString& path) {
  return requestURL(base, path).value_or(QUrl());
}

// Why a body is not the transport-failure body, or empty when it is one.
inline QString transportFailureProblem(const QByteArray& body) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return QStringLiteral("not a JSON object: ") + QString::fromUtf8(body);
  if (document.toJson(QJsonDocument::Compact) != body)
    return QStringLiteral("not compact JSON: ") + QString::fromUtf8(body);
  const QJsonObject object = document.object();
  if (object.keys() != QStringList{QStringLiteral("detail")})
    return QStringLiteral("members other than \"detail\": ") + QString::fromUtf8(body);
  const QString detail = object.value(QStringLiteral("detail")).toString();
  if (!detail.startsWith(kFailurePrefix) || detail.size() <= kFailurePrefix.size())
    return QStringLiteral("detail without the prefix and a description: ") + detail;
  return {};
}

}  // namespace corvane::launcher::test
