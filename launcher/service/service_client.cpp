/*
 * Sends the launcher's HTTP requests and hands each outcome to one completion callback.
 * getPublic(), get() and send() prepare headers, timeout and body, then all pass through start(),
 * which applies the extra certificates and connects the reply. The completion receives the body
 * and, if one arrived, the HTTP status; on a transport failure a JSON object with a "detail" text
 * takes the body's place. Certificates count only for requests started after they were added.
 */
#include "service_client.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace corvane::launcher {

std::optional<QUrl> requestURL(const QString& base, const QString& path) {
  const QUrl url(base + path, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme();
  if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) return std::nullopt;
  return url;
}

bool isTransportFailure(QNetworkReply::NetworkError error, bool hasStatus) {
  if (error == QNetworkReply::NoError) return false;
  // Errors below the proxy group concern the connection itself, such as a host that closes it
  // midway, and count even after a status has arrived. Later ones count only without a status: a
  // 404 has one, so its own body reaches the completion.
  if (error < QNetworkReply::ProxyConnectionRefusedError) return true;
  return !hasStatus;
}

QString percentEncodedQueryValue(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QByteArray transportFailureBody(const QString& description) {
  const QJsonObject body{
      {QStringLiteral("detail"), QStringLiteral("无法连接服务：") + description}};
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

ServiceClient::ServiceClient() : network_(std::make_unique<QNetworkAccessManager>()) {}

ServiceClient::~ServiceClient() {
  // Tearing the manager down aborts its replies, which would report to completions whose owner
  // is being destroyed; cut them loose first.
  for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
    // The order matters: abort() emits finished, which would still run the completion if the reply
    // were connected.
    reply->disconnect();
    reply->abort();
  }
}

void ServiceClient::addCaCertificates(const QList<QSslCertificate>& certificates) {
  extraCertificates_.append(certificates);
}

void ServiceClient::getPublic(const QUrl& url, ServiceCompletion done) {
  QNetworkRequest request(url);
  request.setTransferTimeout(static_cast<int>(kRequestTimeout.count()));
  start(std::move(request), QByteArrayLiteral("GET"), {}, std::move(done));
}

void ServiceClient::get(const QUrl& url, const QString& token, ServiceCompletion done,
                        std::chrono::milliseconds timeout) {
  QNetworkRequest request(url);
  request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8());
  // The limit applies to a transfer that stands still, not to its whole duration.
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  start(std::move(request), QByteArrayLiteral("GET"), {}, std::move(done));
}

void ServiceClient::send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
                         const std::optional<QString>& token, ServiceCompletion done) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  // Without a token the header is left out altogether, not sent empty.
  if (token) request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8());
  request.setTransferTimeout(static_cast<int>(kRequestTimeout.count()));
  start(std::move(request), method, QJsonDocument(body).toJson(QJsonDocument::Compact),
        std::move(done));
}

void ServiceClient::start(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
                          ServiceCompletion done) {
  if (!extraCertificates_.isEmpty()) {
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.addCaCertificates(extraCertificates_);
    request.setSslConfiguration(ssl);
  }
  // send() never takes the first branch, because even an empty JSON object is serialised as "{}".
  QNetworkReply* reply = body.isEmpty() && method == "GET"
                             ? network_->get(request)
                             : network_->sendCustomRequest(request, method, body);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
    // The reply is still emitting its signal here, so it is deleted later and stays readable for
    // the lines below.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<HttpResponse> response;
    if (status.isValid()) response = HttpResponse{status.toInt()};
    if (isTransportFailure(reply->error(), status.isValid())) {
      done(transportFailureBody(reply->errorString()), response);
      return;
    }
    done(reply->readAll(), response);
  });
}

}  // namespace corvane::launcher
