// The launcher service at its base URL: request builders over the one service client.
#pragma once

#include "service/service_client.h"

namespace corvane::launcher {

class ServiceApi {
 public:
  explicit ServiceApi(QString baseURL) : baseURL_(std::move(baseURL)) {}

  [[nodiscard]] const QString& baseURL() const { return baseURL_; }
  // The base URL followed by `path`; absent when that is no valid request URL.
  [[nodiscard]] std::optional<QUrl> url(const QString& path) const {
    return requestURL(baseURL_, path);
  }

  // Requests on the base URL. An invalid URL sends nothing and never completes.
  void getPublic(const QString& path, ServiceCompletion done);
  void get(const QString& path, const QString& token, ServiceCompletion done);
  void send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
            const std::optional<QString>& token, ServiceCompletion done);

  // The HTTP plumbing, for requests elsewhere and a test's private certificate authority.
  [[nodiscard]] ServiceClient& client() { return client_; }

 private:
  QString baseURL_;
  ServiceClient client_;
};

}  // namespace corvane::launcher
