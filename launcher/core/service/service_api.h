// The launcher service at its base URL: request builders over the one service client.
#pragma once

#include <functional>
#include <memory>

#include "service/service_client.h"
#include "service/url_rules.h"

namespace corvane::launcher {

class ServiceApi {
 public:
  // `isTrial` also lets the service be reached over plain http on loopback; otherwise only https.
  ServiceApi(QString baseURL, bool isTrial) : baseURL_(std::move(baseURL)), isTrial_(isTrial) {}

  [[nodiscard]] const QString& baseURL() const { return baseURL_; }
  // The base URL followed by `path`; absent when that is no valid request URL or does not pass
  // the transport rule (isSecureOrTrialLoopbackURL): the session token never travels in clear.
  [[nodiscard]] std::optional<QUrl> url(const QString& path) const {
    auto url = requestURL(baseURL_, path);
    if (!url || !isSecureOrTrialLoopbackURL(*url, isTrial_)) return std::nullopt;
    return url;
  }

  // Requests on the base URL. An invalid URL sends nothing and never completes.
  void getPublic(const QString& path, ServiceCompletion done);
  void get(const QString& path, const QString& token, ServiceCompletion done);
  void send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
            const std::optional<QString>& token, ServiceCompletion done);

  // Runs after the completion of every request made with a token that the service answered with
  // 401 (that session has ended there): with the token it carried and the service's own message
  // (serviceDetail), if any. One handler; a later call replaces it.
  using TokenRefused =
      std::function<void(const QString& token, const std::optional<QString>& detail)>;
  void onTokenRefused(TokenRefused handler) { *tokenRefused_ = std::move(handler); }

  // The HTTP plumbing, for requests elsewhere and a test's private certificate authority.
  [[nodiscard]] ServiceClient& client() { return client_; }

 private:
  // `done`, followed by the refusal handler when a request with `token` was refused.
  [[nodiscard]] ServiceCompletion watchingRefusal(const std::optional<QString>& token,
                                                  ServiceCompletion done) const;

  QString baseURL_;
  bool isTrial_;
  ServiceClient client_;
  // Shared with the completions on their way, which drop it once the API has gone.
  std::shared_ptr<TokenRefused> tokenRefused_ = std::make_shared<TokenRefused>();
};

}  // namespace corvane::launcher
