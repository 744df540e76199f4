// HTTPS between the launcher's service client and a real devgateway on 127.0.0.1 that presents a
// certificate of a throwaway authority: trusted only when that authority is added.
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTest>
#include <memory>

#include "devgateway_server.h"
#include "service/payloads.h"
#include "service/service_client.h"
#include "service_outcome.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;
using namespace Qt::StringLiterals;

namespace {

// Upper bound in milliseconds: the wait ends as soon as the answer is recorded, so just a failing
// run takes this long.
constexpr int kWaitMs = 15000;
const QString kPhone = u"13800138000"_s;

// A throwaway certificate authority and a certificate for 127.0.0.1 signed by it, made with the
// openssl command in a private folder.
class TestAuthority {
 public:
  // Runs openssl three times in a fixed order: a self-signed authority, then a server key with its
  // signing request, then the certificate made from both. A failure is kept as text instead of
  // thrown, so callers check failure() before they use a path.
  TestAuthority() {
    if (!dir_.isValid()) {
      failure_ = u"no temporary folder"_s;
      return;
    }
    QFile extensions(path(u"server.ext"_s));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                         "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n") < 0) {
      failure_ = u"cannot write server.ext"_s;
      return;
    }
    // Closing writes out QFile's buffer; without it the third openssl run could read an empty
    // server.ext.
    extensions.close();
    // With -nodes the keys stay unencrypted, since a pass phrase prompt would stall an unattended
    // run.
    const QStringList ecKey{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                            u"-nodes"_s};
    run(QStringList{u"req"_s, u"-x509"_s} + ecKey +
        QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s,
                    u"-subj"_s, u"/CN=Corvane Test CA"_s, u"-addext"_s,
                    u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                    u"keyUsage=critical,keyCertSign,cRLSign"_s});
    run(QStringList{u"req"_s} + ecKey +
        QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s,
                    u"/CN=127.0.0.1"_s});
    run({u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s, u"-CAkey"_s,
         u"ca.key"_s, u"-CAcreateserial"_s, u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s,
         u"-out"_s, u"server.pem"_s});
  }

  [[nodiscard]] const QString& failure() const { return failure_; }
  [[nodiscard]] QString path(const QString& name) const { return dir_.filePath(name); }
  // Gives an empty list when ca.pem cannot be read, which is why the test compares the size with 1
  // first.
  [[nodiscard]] QList<QSslCertificate> authority() const {
    return QSslCertificate::fromPath(path(u"ca.pem"_s));
  }
  [[nodiscard]] QStringList gatewayArguments() const {
    return {u"--tls-cert"_s, path(u"server.pem"_s), u"--tls-key"_s, path(u"server.key"_s)};
  }

 private:
  void run(const QStringList& arguments) {
    // After a failure the later steps do nothing, so the message names the first command that went
    // wrong.
    if (!failure_.isEmpty()) return;
    QProcess openssl;
    openssl.setWorkingDirectory(dir_.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(u"openssl"_s, arguments);
    // waitForFinished() is false both when openssl cannot start and when it takes over 30 seconds;
    // errorString() then tells which.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
      failure_ = u"openssl "_s + arguments.join(u' ') + u" failed: "_s + openssl.errorString() +
                 u"\n"_s + QString::fromLocal8Bit(openssl.readAll());
    }
  }

  TestDir dir_;
  QString failure_;
};

}  // namespace

// Each row builds its own authority, gateway and client, sends one public request and compares
// both ends: what the client reported and what the gateway counted.
class ServiceHttpsTest : public QObject {
  Q_OBJECT

 private slots:
  // HTTPS to a certificate from a private authority: trusted only when that authority is added.
  void httpsTrust_data() {
    QTest::addColumn<QString>("trust");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("system authorities only") << u"none"_s << false;
    QTest::newRow("an unrelated authority added") << u"other"_s << false;
    QTest::newRow("the server's authority added") << u"server"_s << true;
  }

  void httpsTrust() {
    QFETCH(QString, trust);
    QFETCH(bool, succeeds);
    const TestAuthority authority;
    QVERIFY2(authority.failure().isEmpty(), qPrintable(authority.failure()));
    // Declared after the authority and so destroyed before it: the gateway is given paths into the
    // authority's folder.
    DevGatewayServer secure(authority.gatewayArguments());
    QVERIFY2(secure.isRunning(), qPrintable(secure.failure()));
    QVERIFY(secure.baseURL().startsWith(u"https://"));

    ServiceClient client;
    if (trust == u"server") {
      QCOMPARE(authority.authority().size(), 1);
      client.addCaCertificates(authority.authority());
    } else if (trust == u"other") {
      // Both authorities carry the subject CN Corvane Test CA but have different keys, so this row
      // shows that a matching name is not enough.
      const TestAuthority other;
      QVERIFY2(other.failure().isEmpty(), qPrintable(other.failure()));
      client.addCaCertificates(other.authority());
    }
    const QString path = u"/launcher/account-status"_s;
    // Shared ownership lets the callback keep the outcome beyond this function, for instance when
    // the wait below runs out.
    const auto outcome = std::make_shared<Outcome>();
    client.getPublic(urlFor(secure.baseURL(), path + u"?account="_s + kPhone), recordInto(outcome));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);

    if (succeeds) {
      QVERIFY2(outcome->response.has_value(), outcome->body.constData());
      QCOMPARE(outcome->response->statusCode, 200);
      const auto answer = decodePayload<AccountStatusResponse>(outcome->body);
      QVERIFY2(answer.has_value(), outcome->body.constData());
      QCOMPARE(answer->account, kPhone);
      QCOMPARE(secure.requestsTo(path).size(), 1);
    } else {
      // No response means the exchange failed below HTTP; the body then holds the failure text,
      // and an empty problem means it has the expected form.
      QVERIFY2(!outcome->response.has_value(), outcome->body.constData());
      const QString problem = transportFailureProblem(outcome->body);
      QVERIFY2(problem.isEmpty(), qPrintable(problem));
      // The handshake failed, so no request reached the service.
      QCOMPARE(secure.requestsTo(path).size(), 0);
    }
  }
};

// Creates a QCoreApplication, whose event loop the network replies need, without requiring a
// display.
QTEST_GUILESS_MAIN(ServiceHttpsTest)
#include "service_https_test.moc"
