/*
 * Runs the gateway binary as a child process and talks to it over HTTP while the test waits. The
 * constructor reads the address from the child's standard output into baseURL_, and call() puts
 * that in front of each path. The account, fault and request-log methods all go through call(), so
 * they need a start that succeeded.
 */
#include "devgateway_server.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

namespace corvane::launcher::test {

DevGatewayServer::DevGatewayServer(const QStringList& extraArguments)
    : process_(std::make_unique<QProcess>()) {
  process_->setProgram(QStringLiteral(DEVGATEWAY_BINARY));
  // Port 0 lets the system choose a free port, so the real one is known only from the child's
  // output.
  process_->setArguments(QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("--port"), QStringLiteral("0")} +
                         extraArguments);
  // Standard error goes straight to the test's own output; standard output stays piped, because
  // the address is read from it.
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->start();
  if (!process_->waitForStarted(10000)) {
    failure_ = QStringLiteral("devgateway did not start: ") + process_->errorString();
    return;
  }
  const QDeadlineTimer deadline(10000);
  QByteArray seen;
  while (!deadline.hasExpired()) {
    // Waiting in slices of 200 ms lets the loop notice a child that has exited, instead of sitting
    // out the 10 s.
    if (!process_->canReadLine() && !process_->waitForReadyRead(200)) {
      if (process_->state() != QProcess::Running) break;
      continue;
    }
    while (process_->canReadLine()) {
      const QByteArray line = process_->readLine().trimmed();
      seen += line + '\n';
      if (line.startsWith("listening on ")) {
        baseURL_ = QString::fromUtf8(line.mid(13));
        return;
      }
    }
  }
  failure_ =
      QStringLiteral("devgateway did not report its port; it printed: ") + QString::fromUtf8(seen);
}

DevGatewayServer::~DevGatewayServer() {
  stop();
}

void DevGatewayServer::stop() {
  // Makes a second stop harmless, such as the destructor's after a test has called stop() itself.
  if (process_->state() == QProcess::NotRunning) return;
  process_->terminate();
  if (!process_->waitForFinished(5000)) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

// Spins a local event loop until the reply finishes, so other events of this thread are handled
// meanwhile. The status stays 0 when no HTTP response arrived.
DevGatewayServer::Answer DevGatewayServer::call(const QByteArray& method, const QString& path,
                                                const QByteArray& body, const QByteArray& token) {
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(baseURL_ + path));
  if (!body.isEmpty()) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  }
  if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
  if (baseURL_.startsWith(QStringLiteral("https:"))) {
    // The test API is reached over the test's own certificate; its trust is not under test here.
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    request.setSslConfiguration(ssl);
  }
  request.setTransferTimeout(10000);
  QNetworkReply* reply = network.sendCustomRequest(request, method, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  Answer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  reply->deleteLater();
  return answer;
}

void DevGatewayServer::seedAccount(const QJsonObject& account) {
  call("POST", QStringLiteral("/__test/accounts"), QJsonDocument(account).toJson());
}

void DevGatewayServer::addFault(const QJsonObject& rule) {
  call("POST", QStringLiteral("/__test/faults"), QJsonDocument(rule).toJson());
}

void DevGatewayServer::clearFaults() {
  call("DELETE", QStringLiteral("/__test/faults"));
}

// A failed call, or a body that is not a JSON array, gives an empty list.
QJsonArray DevGatewayServer::requests() {
  return QJsonDocument::fromJson(call("GET", QStringLiteral("/__test/requests")).body).array();
}

void DevGatewayServer::clearRequests() {
  call("DELETE", QStringLiteral("/__test/requests"));
}

QJsonArray DevGatewayServer::requestsTo(const QString& path) {
  QJsonArray matching;
  for (const auto& entry : requests()) {
    // Compares the whole path: "/a" does not match "/a/b".
    if (entry.toObject().value(QStringLiteral("path")).toString() == path) matching.append(entry);
  }
  return matching;
}

}  // namespace corvane::launcher::test
