/*
 * Passes requests to the one client, wrapping the completion of those with a token so that a 401
 * also reaches the refusal handler.
 */
#include "service_api.h"

#include "service/error_message.h"

namespace corvane::launcher {

namespace {

constexpr int kUnauthorized = 401;

}  // namespace

ServiceCompletion ServiceApi::watchingRefusal(const std::optional<QString>& token,
                                              ServiceCompletion done) const {
  if (!token) return done;
  // Captures no `this`, since the answer may outlive the API; the copied token tells the handler
  // which session was refused.
  return [done = std::move(done), token = *token,
          handler = std::weak_ptr<TokenRefused>(tokenRefused_)](
             const QByteArray& body, const std::optional<HttpResponse>& response) {
    if (done) done(body, response);
    if (!response || response->statusCode != kUnauthorized) return;
    // Locked only after `done` has run: if that destroyed the API, the handler is skipped.
    if (const auto refused = handler.lock(); refused && *refused)
      (*refused)(token, serviceDetail(body));
  };
}

void ServiceApi::getPublic(const QString& path, ServiceCompletion done) {
  if (const auto target = url(path)) client_.getPublic(*target, std::move(done));
}

void ServiceApi::get(const QString& path, const QString& token, ServiceCompletion done) {
  if (const auto target = url(path))
    client_.get(*target, token, watchingRefusal(token, std::move(done)));
}

void ServiceApi::send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
                      const std::optional<QString>& token, ServiceCompletion done) {
  // The URL is used as given; recharge() gets its own from url(), which applies the transport
  // rule.
  client_.send(url, method, body, token, watchingRefusal(token, std::move(done)));
}

}  // namespace corvane::launcher
