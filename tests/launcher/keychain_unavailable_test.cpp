// Without a Secret Service (no D-Bus session, see private_session.sh --no-keyring): sign-in
// still works for the running session, nothing is written in the clear, and the next start
// simply asks to sign in again. Nothing hangs.
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "app/desktop_platform.h"
#include "app/launcher_view_model.h"
#include "devgateway_server.h"
#include "platform/keychain_qtkeychain.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kPhone = QStringLiteral("13800138000");

// Files below `root` whose bytes contain `secret`.
QStringList filesContaining(const QString& root, const QByteArray& secret) {
  QStringList found;
  QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret)) {
      found.append(file.fileName());
    }
  }
  return found;
}

}  // namespace

class KeychainUnavailableTest : public QObject {
  Q_OBJECT

 private slots:
  void operationsFailWithinTheirBound() {
    QtKeychain keychain(std::chrono::seconds(5));
    bool readDone = false;
    std::optional<QString> secret = QStringLiteral("sentinel");
    keychain.read(QStringLiteral("com.corvane.launcher.session"), kPhone,
                  [&](std::optional<QString> value) {
                    secret = std::move(value);
                    readDone = true;
                  });
    bool writeDone = false;
    bool stored = true;
    keychain.write(QStringLiteral("com.corvane.launcher.session"), kPhone, QStringLiteral("t"),
                   [&](bool ok) {
                     stored = ok;
                     writeDone = true;
                   });
    QTRY_VERIFY_WITH_TIMEOUT(readDone && writeDone, 15000);
    QVERIFY(!secret.has_value());
    QVERIFY(!stored);
  }

  void signInWorksAndLeavesNoSecretBehind() {
    DevGatewayServer gateway;
    QVERIFY2(gateway.isRunning(), qPrintable(gateway.failure()));
    gateway.seedAccount({{QStringLiteral("account"), kPhone},
                         {QStringLiteral("password"), QStringLiteral("secret1")}});
    PlatformServices platform = makePlatformServices();
    LauncherSettings settings;
    settings.serverBaseURL = gateway.baseURL();
    settings.isTrial = true;  // the loopback gateway on plain http is accepted
    QString token;
    {
      LauncherViewModel model(settings, platform);
      model.session().setAccount(kPhone);
      model.session().checkAccountStatus(false);
      QTRY_VERIFY_WITH_TIMEOUT(model.session().accountExists().has_value(), 10000);
      model.session().setPassword(QStringLiteral("secret1"));
      model.session().submitAccount();
      QTRY_VERIFY_WITH_TIMEOUT(model.session().loggedIn(), 10000);
      token = *model.session().token();
      // Authorised requests carry the session although it could not be stored.
      QTRY_VERIFY_WITH_TIMEOUT(!gateway.requestsTo(QStringLiteral("/launcher/usage")).isEmpty(),
                               10000);
      QTest::qWait(6000);  // past the keychain's bound, so any fallback would have happened
    }
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const QString root = qEnvironmentVariable(variable);
      if (root.isEmpty()) continue;
      QCOMPARE(filesContaining(root, token.toUtf8()), QStringList());
      QCOMPARE(filesContaining(root, QByteArrayLiteral("secret1")), QStringList());
    }

    // The next start finds no token and stays signed out without a request for it.
    gateway.clearRequests();
    LauncherViewModel next(settings, platform);
    next.session().restoreSavedSession();
    QTest::qWait(500);
    QTRY_VERIFY_WITH_TIMEOUT(!next.session().loggedIn() && !next.session().token().has_value(),
                             15000);
    QTest::qWait(6000);
    QVERIFY(!next.session().loggedIn());
    QCOMPARE(gateway.requestsTo(QStringLiteral("/launcher/me")).size(), 0);
    QCOMPARE(next.statusLine().text(), QStringLiteral("未连接"));
  }
};

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  KeychainUnavailableTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "keychain_unavailable_test.moc"
