// The session token in a real Secret Service (gnome-keyring in a private D-Bus session, see
// private_session.sh --keyring): stored by one process, restored by the next.
//
//   keychain_test sign-in <service URL> <phone> <password>
// signs in as a separate process would and exits once the token is stored; without arguments
// the tests run.
#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "app/desktop_platform.h"
#include "app/launcher_view_model.h"
#include "devgateway_server.h"
#include "platform/keychain_qtkeychain.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kService = QStringLiteral("com.corvane.launcher.session");
const QString kPhone = QStringLiteral("13800138000");

std::optional<QString> readNow(Keychain& keychain, const QString& account) {
  std::optional<QString> secret;
  bool done = false;
  keychain.read(kService, account, [&](std::optional<QString> value) {
    secret = std::move(value);
    done = true;
  });
  if (!QTest::qWaitFor([&] { return done; }, 20000)) qFatal("the keychain did not answer");
  return secret;
}

bool writeNow(Keychain& keychain, const QString& account, const QString& secret) {
  bool stored = false;
  bool done = false;
  keychain.write(kService, account, secret, [&](bool ok) {
    stored = ok;
    done = true;
  });
  if (!QTest::qWaitFor([&] { return done; }, 20000)) qFatal("the keychain did not answer");
  return stored;
}

// The separate process: a real sign-in through the state object, then wait for the keychain.
int signInProcess(const QString& url, const QString& phone, const QString& password) {
  PlatformServices platform = makePlatformServices();
  LauncherSettings settings;
  settings.serverBaseURL = url;
  settings.isTrial = true;  // the loopback gateway on plain http is accepted
  LauncherViewModel model(settings, platform);
  model.session().setAccount(phone);
  model.session().checkAccountStatus(false);
  if (!QTest::qWaitFor([&] { return model.session().accountExists().has_value(); }, 20000))
    return 2;
  model.session().setPassword(password);
  model.session().submitAccount();
  if (!QTest::qWaitFor([&] { return model.session().loggedIn(); }, 20000)) return 3;
  // Storing is asynchronous; wait until the item can be read back.
  QtKeychain keychain;
  if (!QTest::qWaitFor([&] { return readNow(keychain, phone) == model.session().token(); }, 20000))
    return 4;
  return 0;
}

}  // namespace

class KeychainTest : public QObject {
  Q_OBJECT

 private slots:
  void writeReadReplaceDelete() {
    QtKeychain keychain;
    const QString account = QStringLiteral("13900139000");
    QVERIFY(!readNow(keychain, account).has_value());
    QVERIFY(writeNow(keychain, account, QStringLiteral("first")));
    QCOMPARE(readNow(keychain, account), std::optional<QString>(QStringLiteral("first")));
    QVERIFY(writeNow(keychain, account, QStringLiteral("第二个-token")));
    QCOMPARE(readNow(keychain, account), std::optional<QString>(QStringLiteral("第二个-token")));
    keychain.remove(kService, account);
    QVERIFY(QTest::qWaitFor([&] { return !readNow(keychain, account).has_value(); }, 20000));
  }

  // A token stored by one process signs the next process in without a password.
  void tokenOutlivesTheProcess() {
    DevGatewayServer gateway;
    QVERIFY2(gateway.isRunning(), qPrintable(gateway.failure()));
    gateway.seedAccount({{QStringLiteral("account"), kPhone},
                         {QStringLiteral("password"), QStringLiteral("secret1")},
                         {QStringLiteral("username"), QStringLiteral("小王")}});
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("sign-in"), gateway.baseURL(), kPhone, QStringLiteral("secret1")});
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    const QJsonArray logins = gateway.requestsTo(QStringLiteral("/launcher/login"));
    QCOMPARE(logins.size(), 1);
    gateway.clearRequests();

    PlatformServices platform = makePlatformServices();
    LauncherSettings settings;
    settings.serverBaseURL = gateway.baseURL();
    settings.isTrial = true;
    LauncherViewModel next(settings, platform);
    next.session().restoreSavedSession();
    QTRY_VERIFY_WITH_TIMEOUT(next.session().loggedIn(), 20000);
    QCOMPARE(next.session().account(), kPhone);
    QCOMPARE(next.statusLine().text(), QStringLiteral("已连接 · 小王"));
    const QJsonArray me = gateway.requestsTo(QStringLiteral("/launcher/me"));
    QVERIFY(!me.isEmpty());
    QCOMPARE(me[0].toObject().value(QStringLiteral("authorization")).toString(),
             QStringLiteral("Bearer ") + *next.session().token());

    // Sign-out deletes the item: a third start asks for the password again.
    next.session().logout();
    QtKeychain keychain;
    QVERIFY(QTest::qWaitFor([&] { return !readNow(keychain, kPhone).has_value(); }, 20000));
  }
};

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  const QStringList args = QCoreApplication::arguments();
  if (args.size() == 5 && args[1] == QStringLiteral("sign-in")) {
    return signInProcess(args[2], args[3], args[4]);
  }
  KeychainTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "keychain_test.moc"
