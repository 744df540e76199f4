// A devgateway child process on 127.0.0.1 for launcher tests, with synchronous calls of its
// test API (seeding accounts, faults, the request log).
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace corvane::launcher::test {

class DevGatewayServer {
 public:
  // Starts devgateway on a free port with the extra arguments (for instance "--tls-cert", …).
  // isRunning() tells whether it came up; failure() says why not.
  explicit DevGatewayServer(const QStringList& extraArguments = {});
  ~DevGatewayServer();
  DevGatewayServer(const DevGatewayServer&) = delete;
  DevGatewayServer& operator=(const DevGatewayServer&) = delete;

  // Ends the service; later requests find nothing listening.
  void stop();

  [[nodiscard]] bool isRunning() const { return !baseURL_.isEmpty(); }
  [[nodiscard]] const QString& failure() const { return failure_; }
  // "http://127.0.0.1:PORT" (or https), without a trailing slash.
  [[nodiscard]] const QString& baseURL() const { return baseURL_; }

  struct Answer {
    int status = 0;
    QByteArray body;
  };
  // A synchronous plain-HTTP call of the service (test API or a real endpoint), 10 s at most.
  Answer call(const QByteArray& method, const QString& path, const QByteArray& body = {},
              const QByteArray& token = {});

  // Registers an account with a password (and the other members devgateway takes).
  void seedAccount(const QJsonObject& account);
  void addFault(const QJsonObject& rule);
  void clearFaults();
  // The requests received so far: objects with "method", "path", "target", "authorization".
  [[nodiscard]] QJsonArray requests();
  void clearRequests();
  // The received requests whose path is `path`.
  [[nodiscard]] QJsonArray requestsTo(const QString& path);

 private:
  std::unique_ptr<QProcess> process_;
  QString baseURL_;
  QString failure_;
};

}  // namespace corvane::launcher::test
