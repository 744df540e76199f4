/*
 * Sends HTTP requests through one QNetworkAccessManager and reports how each transfer ended
 * through a completion. get, getPublic and send build a request and pass it to start, which
 * collects the whole answer in memory, while download hands the body on in pieces. Both paths take
 * their redirect and TLS settings from prepared, arm a deadline timer, and ask failureBody on
 * finished whether the transport failed. A stop decided here travels as a property on the reply,
 * written before the abort and read by the finished handler.
 */
#include "service_client.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "service/single_send_body.h"

namespace corvane::launcher {
namespace {

// Why the client stopped a reply itself; read by the reply path instead of Qt's "canceled".
const char* const kStopReason = "corvaneStopReason";

const QString kReplyTooLarge = QStringLiteral("服务响应过大，已中止");
// What the message of a failed transport begins with.
const QString kNoConnection = QStringLiteral("无法连接服务：");

// The reason is set before abort() because abort() emits finished, and the handler run by that
// signal already looks for it. A reply that has finished keeps its own outcome.
void stopReply(QNetworkReply* reply, const QString& reason) {
  if (reply->isFinished()) return;
  reply->setProperty(kStopReason, reason);
  reply->abort();
}

// Stops the reply with `reason` when it has not finished after `deadline`: a transfer timeout only
// ends a silent connection, this ends a slow one.
void stopAfter(QNetworkReply* reply, std::chrono::milliseconds deadline, const QString& reason) {
  // As a child of the reply the timer dies with it, so the deadline cannot fire on a deleted
  // reply.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, [reply, reason] { stopReply(reply, reason); });
  timer->start(deadline);
}

bool wasStopped(const QNetworkReply& reply) {
  return reply.property(kStopReason).isValid();
}

// The answer's status; none when no HTTP status arrived.
std::optional<HttpResponse> responseOf(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Without this check toInt() would turn a missing status into 0 and make it look like an answer.
  if (!status.isValid()) return std::nullopt;
  return HttpResponse{status.toInt()};
}

// The body that says why a finished reply gave no answer: the client stopped it, or the
// transport failed; none for an answer.
std::optional<QByteArray> failureBody(const QNetworkReply& reply) {
  // The stop is checked first: an aborted reply also carries OperationCanceledError, which would
  // otherwise hide the reason behind the general phrase.
  if (wasStopped(reply)) return transportFailureBody(reply.property(kStopReason).toString());
  if (!isTransportFailure(reply.error(), responseOf(reply).has_value())) return std::nullopt;
  return transportFailureBody(networkFailureReason(reply.error(), reply.errorString()));
}

// What a failed transfer means, in the user's words.
QString networkFailurePhrase(QNetworkReply::NetworkError error) {
  using E = QNetworkReply::NetworkError;
  switch (error) {
    case E::ConnectionRefusedError:
      return QStringLiteral("连接被拒绝，服务可能未运行");
    case E::RemoteHostClosedError:
    case E::ContentReSendError:  // closed before the answer; a request is never sent twice
      return QStringLiteral("服务器断开了连接");
    case E::HostNotFoundError:
      return QStringLiteral("找不到服务器，请检查网络或服务地址");
    case E::TimeoutError:
      return QStringLiteral("连接超时");
    case E::SslHandshakeFailedError:
      return QStringLiteral("安全连接失败");
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
      return QStringLiteral("网络不可用");
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
      return QStringLiteral("代理服务器连接失败");
    // Takes the codes without a case, such as the OperationCanceledError of a plain abort(); the
    // system description added by networkFailureReason then tells them apart.
    default:
      return QStringLiteral("网络错误");
  }
}

}  // namespace

std::optional<QUrl> requestURL(const QString& base, const QString& path) {
  const QUrl url(base + path, QUrl::StrictMode);
  // The host check matters for an empty base: "" + "/v1" parses as a valid relative URL but has no
  // host.
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme();
  if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) return std::nullopt;
  return url;
}

bool isSameOrigin(const QUrl& origin, const QUrl& target) {
  const QString scheme = origin.scheme().toLower();
  // A port left out counts as the scheme's default: with https, no port and an explicit 443 match,
  // while 8443 does not. Using the origin's default for both is enough, as the schemes must be
  // equal anyway.
  const int defaultPort = scheme == QStringLiteral("https") ? 443 : 80;
  return target.isValid() && target.scheme().toLower() == scheme &&
         target.host().toLower() == origin.host().toLower() &&
         target.port(defaultPort) == origin.port(defaultPort);
}

bool isTransportFailure(QNetworkReply::NetworkError error, bool hasStatus) {
  if (error == QNetworkReply::NoError) return false;
  // Relies on the order of Qt's enum, where network-layer codes come before the proxy ones.
  // RemoteHostClosedError after a 200 is thus still a failure; ProxyAuthenticationRequiredError
  // with a 407 is an answer, and ContentReSendError without a status is a failure through the last
  // line.
  if (error < QNetworkReply::ProxyConnectionRefusedError) return true;
  return !hasStatus;
}

QString networkFailureReason(QNetworkReply::NetworkError error, const QString& systemDescription) {
  const QString reason = networkFailurePhrase(error);
  if (systemDescription.isEmpty()) return reason;
  return reason + QStringLiteral("（") + systemDescription + QStringLiteral("）");
}

QString percentEncodedQueryValue(const QString& value) {
  // The encoded form is pure ASCII, so Latin-1 loses nothing: "a&b" becomes "a%26b", and "é"
  // becomes its UTF-8 bytes "%C3%A9".
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QByteArray transportFailureBody(const QString& description) {
  // Uses the "detail" key so that callers read a failed transfer as they read the service's own
  // messages. transportFailureDescription cuts off the same prefix, so both must keep sharing
  // kNoConnection.
  const QJsonObject body{{QStringLiteral("detail"), kNoConnection + description}};
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QString> transportFailureDescription(const QString& detail) {
  if (!detail.startsWith(kNoConnection)) return std::nullopt;
  return detail.mid(kNoConnection.size());
}

ServiceClient::ServiceClient() : network_(std::make_unique<QNetworkAccessManager>()) {}

ServiceClient::~ServiceClient() {
  // Tearing the manager down aborts its replies, which would report to completions whose owner
  // is being destroyed; cut them loose first.
  for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
    // This also drops the handler that calls deleteLater; the replies remain children of the
    // manager and are deleted with it.
    reply->disconnect();
    reply->abort();
  }
}

void ServiceClient::addCaCertificates(const QList<QSslCertificate>& certificates) {
  // prepared reads this list for each request, so certificates added now do not affect one already
  // started.
  extraCertificates_.append(certificates);
}

void ServiceClient::getPublic(const QUrl& url, ServiceCompletion done) {
  QNetworkRequest request(url);
  request.setTransferTimeout(static_cast<int>(kRequestTimeout.count()));
  start(std::move(request), QByteArrayLiteral("GET"), {}, kRequestTimeout, std::move(done));
}

void ServiceClient::get(const QUrl& url, const QString& token, ServiceCompletion done,
                        std::chrono::milliseconds timeout) {
  QNetworkRequest request(url);
  request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8());
  // The same value limits silence here and the whole transfer in start. Zero would turn this idle
  // limit off, yet let the deadline fire as soon as the event loop runs.
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  start(std::move(request), QByteArrayLiteral("GET"), {}, timeout, std::move(done));
}

void ServiceClient::send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
                         const std::optional<QString>& token, ServiceCompletion done) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (token) request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8());
  request.setTransferTimeout(static_cast<int>(kRequestTimeout.count()));
  // Even an empty object serialises to "{}", so the body is never empty and start takes its
  // single-send branch.
  start(std::move(request), method, QJsonDocument(body).toJson(QJsonDocument::Compact),
        kRequestTimeout, std::move(done));
}

QNetworkRequest ServiceClient::prepared(QNetworkRequest request) const {
  // Every redirect is checked: Qt would otherwise carry Authorization to any host it is sent to.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  if (!extraCertificates_.isEmpty()) {
    // Extends the request's own configuration, so the extra authorities join its list instead of
    // replacing it.
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.addCaCertificates(extraCertificates_);
    request.setSslConfiguration(ssl);
  }
  return request;
}

void ServiceClient::start(QNetworkRequest unchecked, const QByteArray& method,
                          const QByteArray& body, std::chrono::milliseconds timeout,
                          ServiceCompletion done) {
  QNetworkRequest request = prepared(std::move(unchecked));
  QNetworkReply* reply = nullptr;
  if (body.isEmpty() && method == "GET") {
    reply = network_->get(request);
  } else {
    // Read from the body itself, unbuffered, so that Qt cannot send the request again.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // A sequential device cannot tell Qt its total size, and an unbuffered upload from one needs
    // the length stated.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto* once = new SingleSendBody(body);
    reply = network_->sendCustomRequest(request, method, once);
    // Qt does not own the upload device, which has to outlive the sending; the reply can become
    // its parent only now that it exists.
    once->setParent(reply);
  }
  QObject::connect(reply, &QNetworkReply::redirected, reply,
                   [reply, origin = request.url()](const QUrl& target) {
                     if (isSameOrigin(origin, target)) {
                       emit reply->redirectAllowed();
                     } else {
                       stopReply(reply, QStringLiteral("服务把请求转到了其他地址，已拒绝"));
                     }
                   });
  // Counted after decompression: a small compressed answer may still unpack past the bound.
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
    // Nothing is read before finished, so bytesAvailable() is the whole body so far. Exactly 4 MiB
    // (4194304 bytes) still passes.
    if (reply->bytesAvailable() > kMaxReplyBytes) stopReply(reply, kReplyTooLarge);
  });
  stopAfter(reply, timeout, QStringLiteral("请求超时"));
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
    reply->deleteLater();
    // A failed transport keeps the status that came before it; a stopped reply has none.
    const auto response = wasStopped(*reply) ? std::nullopt : responseOf(*reply);
    // Bytes that came before a failure are dropped in favour of the failure body. An HTTP error
    // such as 404 is no transport failure and goes on with the server's body.
    if (auto failed = failureBody(*reply)) {
      done(*failed, response);
      return;
    }
    const QByteArray answer = reply->readAll();
    // Checked again because stopReply does nothing once the reply has finished, so an excess
    // noticed that late is caught only here.
    if (answer.size() > kMaxReplyBytes) {
      done(transportFailureBody(kReplyTooLarge), std::nullopt);
      return;
    }
    done(answer, response);
  });
}

ServiceTransfer ServiceClient::download(const DownloadRequest& in, ServiceCompletion done) {
  QNetworkRequest request(in.url);
  request.setTransferTimeout(static_cast<int>(in.idleTimeout.count()));
  QNetworkReply* reply = network_->get(prepared(std::move(request)));
  // Qt stops reading from the connection while this buffer is full, which bounds memory when
  // `take` is slower than the network.
  reply->setReadBufferSize(in.pieceBytes);
  QObject::connect(reply, &QNetworkReply::redirected, reply,
                   [reply, allowed = in.redirectAllowed](const QUrl& target) {
                     // Without a redirectAllowed callback every redirect is refused. The plain
                     // abort leaves no stop reason, so the completion gets the text for a
                     // cancelled transfer.
                     if (allowed && allowed(target)) {
                       emit reply->redirectAllowed();
                     } else {
                       reply->abort();
                     }
                   });
  QObject::connect(reply, &QNetworkReply::readyRead, reply,
                   [reply, take = in.take, pieceBytes = in.pieceBytes] {
                     const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                     const qint64 contentLength = length.isValid() ? length.toLongLong() : -1;
                     while (reply->bytesAvailable() > 0) {
                       if (auto stop = take(reply->read(pieceBytes), contentLength)) {
                         // The abort may run the completion inside this call. deleteLater keeps
                         // the reply alive until control is back in the event loop, and the return
                         // keeps `take` from getting another piece.
                         stopReply(reply, *stop);
                         return;
                       }
                     }
                   });
  // An empty std::function must not be connected: calling it on the first signal would throw.
  if (in.progress) QObject::connect(reply, &QNetworkReply::downloadProgress, reply, in.progress);
  stopAfter(reply, in.deadline, in.deadlineReason);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
    reply->deleteLater();
    // Unlike start, a failure here drops a status that had already arrived.
    if (auto failed = failureBody(*reply)) {
      done(*failed, std::nullopt);
      return;
    }
    // An error status also ends here, and its body went to `take` like any other, so the caller
    // has to check the status before using the pieces.
    done({}, responseOf(*reply));
  });
  return ServiceTransfer(reply);
}

}  // namespace corvane::launcher
