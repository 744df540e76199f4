// The one way the launcher talks HTTP: request builders, one reply path, and the body that stands
// in for a transport failure. Completions run on the thread that owns the client.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvane::launcher {

struct HttpResponse {
  int statusCode = 0;
};

// The body (empty when there is none) and the HTTP response, absent when the transport failed
// before one arrived.
using ServiceCompletion =
    std::function<void(const QByteArray& body, const std::optional<HttpResponse>& response)>;

// The concatenation of base and path as a request URL: absent unless it is a valid absolute
// http(s) URL with a host. Nothing is trimmed or inserted between the two.
[[nodiscard]] std::optional<QUrl> requestURL(const QString& base, const QString& path);

// A value for a query parameter: everything but unreserved characters is percent-encoded, so
// "&", "=", "+", "#" and spaces can never add or cut parameters.
[[nodiscard]] QString percentEncodedQueryValue(const QString& value);

// A failed transport, as opposed to an answer the server sent: a network-layer error (refused,
// closed, timed out, TLS …), or any error without an HTTP status. Qt reports many HTTP statuses
// as errors of their own (400 as ProtocolInvalidOperationError, 407 as a proxy error); with a
// status they are answers and keep the server's body.
[[nodiscard]] bool isTransportFailure(QNetworkReply::NetworkError error, bool hasStatus);

// What went wrong with the network, in the user's words, with the system's own description
// after it: "连接被拒绝（Connection refused）".
[[nodiscard]] QString networkFailureReason(QNetworkReply::NetworkError error,
                                           const QString& systemDescription);

// {"detail":"无法连接服务：<description>"}, compact.
[[nodiscard]] QByteArray transportFailureBody(const QString& description);
// The description in a message of transportFailureBody's ("无法连接服务：<description>"); absent
// for any other message.
[[nodiscard]] std::optional<QString> transportFailureDescription(const QString& detail);

// Whether `target` has the scheme, host and port of `origin`: the only place a redirect may
// take a request, so that its Authorization never reaches another server or leaves TLS.
[[nodiscard]] bool isSameOrigin(const QUrl& origin, const QUrl& target);

// A transfer whose body is too large to hold (an installer): the body goes to `take` piece by
// piece as it arrives, and the completion gets an empty body.
struct DownloadRequest {
  QUrl url;
  // Whether the transfer may follow a redirect to `target`; a refused one aborts it.
  std::function<bool(const QUrl& target)> redirectAllowed;
  std::chrono::milliseconds idleTimeout{0};  // a silent connection ends after this
  std::chrono::milliseconds deadline{0};     // the whole transfer ends by then …
  QString deadlineReason;                    // … with this reason
  qint64 pieceBytes = 1 << 20;               // the most the reply buffers, and the largest piece
  // Takes a piece of the body, with the answer's Content-Length (-1 without one); a reason
  // returned stops the transfer with it.
  std::function<std::optional<QString>(const QByteArray& piece, qint64 contentLength)> take;
  // Bytes received so far and in all (-1 while unknown).
  std::function<void(qint64 received, qint64 total)> progress;
};

// A download in flight. Dropping it abandons the transfer: neither its completion nor any
// callback of its request runs afterwards.
class ServiceTransfer {
 public:
  ServiceTransfer() = default;
  explicit ServiceTransfer(QNetworkReply* reply) : reply_(reply) {}
  ServiceTransfer(ServiceTransfer&& other) noexcept : reply_(std::exchange(other.reply_, {})) {}
  ServiceTransfer& operator=(ServiceTransfer&& other) noexcept {
    if (this != &other) {
      abandon();
      reply_ = std::exchange(other.reply_, {});
    }
    return *this;
  }
  ServiceTransfer(const ServiceTransfer&) = delete;
  ServiceTransfer& operator=(const ServiceTransfer&) = delete;
  ~ServiceTransfer() { abandon(); }

 private:
  void abandon() {
    if (!reply_ || reply_->isFinished()) return;
    reply_->disconnect();
    reply_->abort();
  }
  QPointer<QNetworkReply> reply_;
};

class ServiceClient {
 public:
  // The whole transfer, answer included, ends by then; an idle connection ends as early.
  static constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(60);
  // No service answer is larger; a longer body is cut off and reported as a failure.
  static constexpr qint64 kMaxReplyBytes = qint64{4} << 20;

  ServiceClient();
  // Replies still in flight are abandoned: their completions never run.
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // GET without authorisation.
  void getPublic(const QUrl& url, ServiceCompletion done);
  // GET with "Authorization: Bearer <token>".
  void get(const QUrl& url, const QString& token, ServiceCompletion done,
           std::chrono::milliseconds timeout = kRequestTimeout);
  // A request with a compact JSON body, "Content-Type: application/json" and, when a token is
  // given, "Authorization: Bearer <token>". It goes out once: a connection that closes before
  // the answer ends it with a transport failure, as the service may already have done its work.
  void send(const QUrl& url, const QByteArray& method, const QJsonObject& body,
            const std::optional<QString>& token, ServiceCompletion done);

  // GET without authorisation, the body handed to `request.take` as it arrives. The completion
  // gets an empty body and the answer's status; or, with no response, the body of a transport
  // failure (transportFailureBody) that says why the transfer failed or was stopped.
  [[nodiscard]] ServiceTransfer download(const DownloadRequest& request, ServiceCompletion done);

  // Certificate authorities trusted besides the system's (a private test CA, for instance).
  void addCaCertificates(const QList<QSslCertificate>& certificates);

 private:
  // Sends the request; a redirect to another origin, a body over kMaxReplyBytes and a transfer
  // past `timeout` end it with a transport-failure body saying why.
  void start(QNetworkRequest request, const QByteArray& method, const QByteArray& body,
             std::chrono::milliseconds timeout, ServiceCompletion done);
  // The request with the checked redirect policy and the extra certificate authorities.
  [[nodiscard]] QNetworkRequest prepared(QNetworkRequest request) const;

  std::unique_ptr<QNetworkAccessManager> network_;
  QList<QSslCertificate> extraCertificates_;
};

}  // namespace corvane::launcher
