// The saved session (restored at start, kept without network, refused when the service says so)
// and sign-out, against devgateway on 127.0.0.1 with an in-memory keychain.
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "view_model_fixture.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kPhone = QStringLiteral("13800138000");
const QString kService = QStringLiteral("com.corvane.launcher.session");

// Seeds kPhone with "secret1" and signs in with the password, as a user does; the session is
// saved when loggedIn() turns true.
void signInWithPassword(ViewModelFixture& fx) {
  fx.gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
  fx.model->session().setAccount(kPhone);
  fx.model->session().checkAccountStatus(false);
  QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().accountExists().has_value(), 10000);
  fx.model->session().setPassword(QStringLiteral("secret1"));
  fx.model->session().submitAccount();
}

}  // namespace

class SavedSessionTest : public QObject {
  Q_OBJECT

 private slots:
  // A saved session signs in again without a password; a rejected one is cleared.
  void restoreSavedSession() {
    ViewModelFixture first;
    signInWithPassword(first);
    QTRY_VERIFY_WITH_TIMEOUT(first.model->session().loggedIn(), 10000);

    // A second state object on the same keychain and defaults: the next start.
    LauncherSettings settings;
    settings.serverBaseURL = first.gateway.baseURL();
    settings.isTrial = true;
    LauncherViewModel next(settings, first.platform.services);
    first.gateway.clearRequests();
    next.session().restoreSavedSession();
    QTRY_VERIFY_WITH_TIMEOUT(next.session().loggedIn(), 10000);
    QCOMPARE(next.session().account(), kPhone);
    QCOMPARE(next.session().token(), first.model->session().token());
    QCOMPARE(next.statusLine().text(), QStringLiteral("已连接 · 用户"));
    QCOMPARE(next.session().gatewayBaseURL(), first.model->session().gatewayBaseURL());
    QVERIFY(!next.session().apiKey().has_value());  // only a sign-in answer carries the key

    // The service forgets the session: the next start ends signed out, token deleted.
    first.gateway.addFault({{QStringLiteral("path"), QStringLiteral("/launcher/me")},
                            {QStringLiteral("status"), 401}});
    LauncherViewModel expired(settings, first.platform.services);
    expired.session().restoreSavedSession();
    QTRY_COMPARE_WITH_TIMEOUT(expired.statusLine().text(), QStringLiteral("登录已过期，请重新登录"),
                              10000);
    QCOMPARE(expired.statusLine().kindName(), QStringLiteral("warning"));
    QVERIFY(!expired.session().loggedIn());
    QVERIFY(!expired.session().token().has_value());
    QVERIFY(first.platform.keychainStore->items.isEmpty());
    QCOMPARE(first.platform.defaultsStore->values.value(QStringLiteral("CorvaneSavedAccount")),
             QVariant(QString()));
    QTRY_VERIFY_WITH_TIMEOUT(expired.session().accountExists().has_value(),
                             10000);  // checked again
    QCOMPARE(expired.statusLine().text(), QStringLiteral("登录已过期，请重新登录"));
  }

  // Without the service the saved session stays for the next start; the status says why.
  void restoreWithoutNetwork() {
    MemoryPlatform platform;
    platform.keychainStore->items.insert({kService, kPhone}, QStringLiteral("old-token"));
    platform.defaultsStore->values.insert(QStringLiteral("CorvaneSavedAccount"), kPhone);
    QString deadURL;
    {
      DevGatewayServer gone;
      deadURL = gone.baseURL();
    }
    LauncherSettings settings = ViewModelFixture::trialBuild();  // loopback over plain http
    settings.serverBaseURL = deadURL;
    LauncherViewModel model(settings, platform.services);
    model.session().restoreSavedSession();
    QTRY_VERIFY2_WITH_TIMEOUT(
        model.statusLine().text().startsWith(QStringLiteral("无法连接服务：")),
        qPrintable(model.statusLine().text()), 10000);
    QVERIFY(!model.session().loggedIn());
    QCOMPARE(platform.keychainStore->items.value({kService, kPhone}), QStringLiteral("old-token"));
    QCOMPARE(platform.defaultsStore->values.value(QStringLiteral("CorvaneSavedAccount")),
             QVariant(kPhone));
  }

  // A stored token that is no token is never sent: no saved session, and the reason shown.
  void restoreRefusesAStoredNonToken_data() {
    QTest::addColumn<QString>("token");
    QTest::newRow("header after a line break") << QStringLiteral("cvs_1\r\nX-Injected: 1");
    QTest::newRow("space") << QStringLiteral("cvs 1");
    QTest::newRow("non-ASCII letter") << QStringLiteral("cvs_令牌");
    QTest::newRow("empty") << QString();
  }

  void restoreRefusesAStoredNonToken() {
    QFETCH(QString, token);
    ViewModelFixture fx;
    fx.platform.keychainStore->items.insert({kService, kPhone}, token);
    fx.platform.defaultsStore->values.insert(QStringLiteral("CorvaneSavedAccount"), kPhone);
    fx.model->session().restoreSavedSession();
    QVERIFY2(fx.waitForStatus(QStringLiteral("保存的登录信息无效，请重新登录")),
             qPrintable(fx.model->statusLine().text()));
    QCOMPARE(fx.model->statusLine().kindName(), QStringLiteral("warning"));
    QTest::qWait(200);
    QVERIFY(!fx.model->session().loggedIn());
    QVERIFY(!fx.model->session().token().has_value());
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/me")).size(), 0);
    // Left for the next sign-in to replace.
    QCOMPARE(fx.platform.keychainStore->items.value({kService, kPhone}), token);
  }

  // Only an answer that refuses the token deletes the saved session; after any other failure a
  // later restore signs in with it.
  void restoreKeepsTheSessionUnlessRefused_data() {
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("kept");
    QTest::newRow("connection dropped")
        << QJsonObject{{QStringLiteral("drop"), true}} << QStringLiteral("无法连接服务：") << true;
    QTest::newRow("service error")
        << QJsonObject{{QStringLiteral("status"), 503},
                       {QStringLiteral("body"),
                        QJsonObject{{QStringLiteral("detail"), QStringLiteral("服务维护中")}}}}
        << QStringLiteral("服务维护中") << true;
    QTest::newRow("answer not understood")
        << QJsonObject{{QStringLiteral("body"), QStringLiteral("<html>")}}
        << QStringLiteral("暂时无法恢复登录，请稍后重试") << true;
    QTest::newRow("token refused 403") << QJsonObject{{QStringLiteral("status"), 403}}
                                       << QStringLiteral("登录已过期，请重新登录") << false;
  }

  void restoreKeepsTheSessionUnlessRefused() {
    QFETCH(QJsonObject, fault);
    QFETCH(QString, status);
    QFETCH(bool, kept);
    ViewModelFixture first;
    signInWithPassword(first);
    QTRY_VERIFY_WITH_TIMEOUT(first.model->session().loggedIn(), 10000);
    const auto saved = first.platform.keychainStore->items;

    fault.insert(QStringLiteral("path"), QStringLiteral("/launcher/me"));
    first.gateway.addFault(fault);
    LauncherSettings settings = ViewModelFixture::trialBuild();
    settings.serverBaseURL = first.gateway.baseURL();
    LauncherViewModel next(settings, first.platform.services);
    next.session().restoreSavedSession();
    QTRY_VERIFY2_WITH_TIMEOUT(next.statusLine().text().startsWith(status),
                              qPrintable(next.statusLine().text()), 10000);
    QVERIFY(!next.session().loggedIn());
    QCOMPARE(first.platform.keychainStore->items == saved, kept);
    if (!kept) return;

    first.gateway.clearFaults();
    next.session().restoreSavedSession();
    QTRY_VERIFY_WITH_TIMEOUT(next.session().loggedIn(), 10000);
    QCOMPARE(next.statusLine().text(), QStringLiteral("已连接 · 用户"));
  }

  // A restore without an answer offers a retry, which restores the saved session, not only the
  // account check; a session restored ends the offer.
  void retryRestoresTheSavedSession() {
    ViewModelFixture first;
    signInWithPassword(first);
    QTRY_VERIFY_WITH_TIMEOUT(first.model->session().loggedIn(), 10000);

    first.gateway.addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/launcher/me")},
                                       {QStringLiteral("drop"), true}});
    LauncherSettings settings = ViewModelFixture::trialBuild();
    settings.serverBaseURL = first.gateway.baseURL();
    LauncherViewModel next(settings, first.platform.services);
    QVERIFY(!next.session().connectionFailed());
    next.session().restoreSavedSession();
    QTRY_VERIFY_WITH_TIMEOUT(next.session().connectionFailed(), 10000);
    QVERIFY(!next.session().loggedIn());
    QCOMPARE(next.session().account(), kPhone);

    first.gateway.clearFaults();
    first.gateway.clearRequests();
    next.session().retryConnection();
    QTRY_VERIFY_WITH_TIMEOUT(next.session().loggedIn(), 10000);
    QVERIFY(!next.session().connectionFailed());
    QCOMPARE(first.gateway.requestsTo(QStringLiteral("/launcher/login")).size(), 0);
  }

  void restoreWithoutAStoredToken() {
    ViewModelFixture fx;
    fx.platform.defaultsStore->values.insert(QStringLiteral("CorvaneSavedAccount"), kPhone);
    fx.model->session().restoreSavedSession();
    QTest::qWait(200);
    QVERIFY(!fx.model->session().loggedIn());
    QCOMPARE(fx.model->session().account(), QString());
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/me")).size(), 0);
  }

  // Sign-out ends the session at once, keeps the number and the figures, and checks the number
  // again; only the saved number's keychain item goes.
  void logout() {
    ViewModelFixture fx;
    const QString second = QStringLiteral("13900139000");
    fx.gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
    QJsonObject other = seededAccount(second, QStringLiteral("secret2"));
    other.insert(QStringLiteral("balance"), 12.5);
    fx.gateway.seedAccount(other);
    for (const auto& [phone, password] : {std::pair{kPhone, QStringLiteral("secret1")},
                                          std::pair{second, QStringLiteral("secret2")}}) {
      fx.model->session().setAccount(phone);
      fx.model->session().checkAccountStatus(false);
      QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().accountExists().has_value(), 10000);
      const auto before = fx.model->session().token();
      fx.model->session().setPassword(password);
      fx.model->session().submitAccount();
      QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().token() && fx.model->session().token() != before,
                               10000);
    }
    QCOMPARE(fx.platform.keychainStore->items.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->billing().balanceCNY(), 12.5, 10000);
    const QString token = *fx.model->session().token();
    fx.gateway.clearRequests();

    fx.model->session().logout();
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("已退出登录"));
    QVERIFY(!fx.model->session().loggedIn());
    QVERIFY(!fx.model->session().token() && !fx.model->session().apiKey() &&
            !fx.model->session().gatewayBaseURL() && !fx.model->session().currentGroupID());
    QCOMPARE(fx.model->session().account(), second);
    QCOMPARE(fx.model->billing().balanceCNY(), 12.5);
    QCOMPARE(fx.platform.keychainStore->items.keys(),
             (QList<QPair<QString, QString>>{{kService, kPhone}}));
    QVERIFY(fx.model->session().checkingAccount());
    QTRY_COMPARE_WITH_TIMEOUT(fx.gateway.requestsTo(QStringLiteral("/launcher/logout")).size(), 1,
                              10000);
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/logout"))[0].toObject().value(
                 QStringLiteral("authorization")),
             QJsonValue(QStringLiteral("Bearer ") + token));
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->session().accountExists(), std::optional<bool>(true),
                              10000);
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("已退出登录"));  // the re-check keeps it
  }
};

QTEST_GUILESS_MAIN(SavedSessionTest)
#include "saved_session_test.moc"
