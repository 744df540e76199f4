// A throwaway self-signed certificate for 127.0.0.1, made with the openssl command and trusted by
// the process's default TLS configuration while it lives: the system's certificate store as a
// normal build relies on it, for a devgateway on https.
#pragma once

#include <QProcess>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStringList>

#include "test_dir.h"

namespace corvane::launcher::test {

class TrustedLoopbackCertificate {
 public:
  TrustedLoopbackCertificate() : original_(QSslConfiguration::defaultConfiguration()) {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
      failure_ = QStringLiteral("the openssl command is needed to make a test certificate");
      return;
    }
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"), certPath(),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!make.waitForFinished(30000) || make.exitStatus() != QProcess::NormalExit ||
        make.exitCode() != 0) {
      failure_ = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(make.readAll());
      return;
    }
    QSslConfiguration trusting = original_;
    trusting.addCaCertificates(certPath());
    QSslConfiguration::setDefaultConfiguration(trusting);
  }
  ~TrustedLoopbackCertificate() { QSslConfiguration::setDefaultConfiguration(original_); }
  TrustedLoopbackCertificate(const TrustedLoopbackCertificate&) = delete;
  TrustedLoopbackCertificate& operator=(const TrustedLoopbackCertificate&) = delete;

  // Empty when the certificate is trusted.
  [[nodiscard]] const QString& failure() const { return failure_; }
  // devgateway's arguments to serve https with this certificate.
  [[nodiscard]] QStringList gatewayArguments() const {
    return {QStringLiteral("--tls-cert"), certPath(), QStringLiteral("--tls-key"), keyPath()};
  }

 private:
  [[nodiscard]] QString certPath() const { return dir_.filePath(QStringLiteral("cert.pem")); }
  [[nodiscard]] QString keyPath() const { return dir_.filePath(QStringLiteral("key.pem")); }

  TestDir dir_;
  QSslConfiguration original_;
  QString failure_;
};

}  // namespace corvane::launcher::test
