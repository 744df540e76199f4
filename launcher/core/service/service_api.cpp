#include "service_api.h"

namespace corvane::launcher {

void ServiceApi::getPublic(const QString& path, ServiceCompletion done) {
  if (const auto target = url(path)) client_.getPublic(*target, std::move(done));
}

void ServiceApi::get(const QString& path, const QString& token, ServiceCompletion done) {
  if (const auto target = url(path)) client_.get(*target, token, std::move(done));
}

void ServiceApi::send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
                      const std::optional<QString>& token, ServiceCompletion done) {
  client_.send(url, method, body, token, std::move(done));
}

}  // namespace corvane::launcher
