// A session signed in from the terminal is the window's too: the terminal's workflows sign in
// against devgateway, then the window's state object over the window's own platform services
// (makePlatformServices) starts and finds that session, from the keyring where one answers
// (CORVANE_TEST_KEYRING=1) and from the token file where none does; the window's sign-out ends
// it for the terminal too.
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "app/desktop_platform.h"
#include "app/launcher_view_model.h"
#include "devgateway_server.h"
#include "platform/token_file.h"
#include "service/session_store.h"
#include "terminal/terminal_workflows.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kPhone = QStringLiteral("13800138000");

LauncherSettings settingsFor(const DevGatewayServer& gateway, const QString& codexHome) {
  LauncherSettings settings;
  settings.serverBaseURL = gateway.baseURL();
  settings.isTrial = true;  // plain http on loopback
  settings.configuredCodexHome = codexHome;
  return settings;
}

}  // namespace

class WindowSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void theWindowFindsTheTerminalsSession() {
    const bool keyring = qEnvironmentVariableIntValue("CORVANE_TEST_KEYRING") == 1;
    DevGatewayServer gateway;
    QVERIFY2(gateway.isRunning(), qPrintable(gateway.failure()));
    gateway.seedAccount({{QStringLiteral("account"), kPhone},
                         {QStringLiteral("password"), QStringLiteral("secret1")}});
    QTemporaryDir codexHome;
    const LauncherSettings settings = settingsFor(gateway, codexHome.path());
    const QString tokenFile = TokenFile::standardPath();

    {
      TerminalWorkflows terminal(settings, QProcessEnvironment::systemEnvironment());
      terminal.session.setAccount(kPhone);
      terminal.session.checkAccountStatus(true);
      QTRY_VERIFY_WITH_TIMEOUT(terminal.session.accountExists().has_value(), 10000);
      terminal.session.setPassword(QStringLiteral("secret1"));
      terminal.session.submitAccount();
      QTRY_VERIFY_WITH_TIMEOUT(terminal.session.loggedIn(), 10000);
      terminal.settleKeychain();
      QCOMPARE(terminal.tokenInFile(kPhone), !keyring);
    }

    PlatformServices platform = makePlatformServices();
    {
      LauncherViewModel window(settings, platform);
      window.windowFirstShown();
      QTRY_VERIFY_WITH_TIMEOUT(window.session().loggedIn(), 30000);
      QCOMPARE(window.session().account(), kPhone);
      // The window signs out: the token goes from wherever it was.
      window.session().logout();
      QTRY_VERIFY_WITH_TIMEOUT(!window.session().checkingAccount(), 10000);
    }
    // Neither the keyring nor the file holds the token any more (the keyring's operations run in
    // order: this read ends after the removal).
    std::optional<std::optional<QString>> left;
    platform.keychain->read(QString::fromLatin1(SessionStore::kKeychainService), kPhone,
                            [&left](std::optional<QString> token) { left = token; });
    QTRY_VERIFY_WITH_TIMEOUT(left.has_value(), 30000);
    QCOMPARE(*left, std::nullopt);
    QVERIFY(!QFile::exists(tokenFile));
    TerminalWorkflows after(settings, QProcessEnvironment::systemEnvironment());
    QCOMPARE(after.restoreSession(), QStringLiteral("未登录，请先运行 corvane login"));
  }
};

QTEST_MAIN(WindowSessionTest)
#include "window_session_test.moc"
