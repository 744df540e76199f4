// The account session and the billing that follows it, on their own against devgateway on
// 127.0.0.1: what a sign-in, a restore and a sign-out announce and leave behind, and the refresh
// button that does nothing while its answer is outstanding.
#include <QSignalSpy>
#include <QTest>

#include "workflow_bench.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kPhone = QStringLiteral("13800138000");
constexpr int kWait = 10000;

}  // namespace

class AccountSessionTest : public QObject {
  Q_OBJECT

 private slots:
  // A sign-in and the restore on the next start each announce the user and the session once; a
  // sign-out forgets every part of the session and announces none.
  void sessionAnnouncesItsStartOnce() {
    WorkflowBench bench;
    QVERIFY2(bench.gateway.isRunning(), qPrintable(bench.gateway.failure()));
    QSignalSpy users(&bench.session, &AccountSession::userArrived);
    QSignalSpy started(&bench.session, &AccountSession::sessionStarted);
    QVERIFY(bench.signIn(kPhone, {{QStringLiteral("balance"), 42.5}}));
    QCOMPARE(users.count(), 1);
    QCOMPARE(started.count(), 1);
    QCOMPARE(users.first().first().value<UserSummary>().balanceInYuan(), 42.5);
    QVERIFY(bench.session.token().has_value());
    QVERIFY(bench.session.password().isEmpty());

    ServiceApi api(bench.gateway.baseURL(), /*isTrial=*/true);
    StatusLine status;
    AccountSession next(api, status, bench.platform.services, /*isTrial=*/true);
    QSignalSpy nextUsers(&next, &AccountSession::userArrived);
    QSignalSpy nextStarted(&next, &AccountSession::sessionStarted);
    next.restoreSavedSession();
    QTRY_VERIFY_WITH_TIMEOUT(next.loggedIn(), kWait);
    QCOMPARE(nextUsers.count(), 1);
    QCOMPARE(nextStarted.count(), 1);
    QCOMPARE(next.token(), bench.session.token());

    next.logout();
    QVERIFY(!next.loggedIn());
    QVERIFY(!next.token() && !next.apiKey() && !next.gatewayBaseURL() && !next.currentGroupID());
    QCOMPARE(status.text(), QStringLiteral("已退出登录"));
    QCOMPARE(nextStarted.count(), 1);
  }

  // The billing reads the session's token: nothing is asked without one, and a second press while
  // the first answer is outstanding sends nothing more.
  void refreshFollowsTheSession() {
    WorkflowBench bench;
    QVERIFY2(bench.gateway.isRunning(), qPrintable(bench.gateway.failure()));
    const QString me = QStringLiteral("/launcher/me");
    bench.billing.refreshAll();
    QVERIFY(!bench.billing.refreshingBalance());
    QVERIFY(bench.gateway.requestsTo(me).isEmpty());

    QVERIFY(bench.signIn(kPhone, {{QStringLiteral("balance"), 7}}));
    bench.gateway.clearRequests();
    QSignalSpy refreshing(&bench.billing, &Billing::refreshingBalanceChanged);
    bench.billing.refreshAll();
    bench.billing.refreshAll();
    QVERIFY(bench.billing.refreshingBalance());
    QTRY_VERIFY_WITH_TIMEOUT(!bench.billing.refreshingBalance(), kWait);
    QCOMPARE(refreshing.count(), 2);
    QCOMPARE(bench.billing.balanceCNY(), 7.0);
    QTRY_COMPARE_WITH_TIMEOUT(bench.status.text(), QStringLiteral("已更新"), kWait);
    // The button's own request and the refresh's, once each.
    QTRY_COMPARE_WITH_TIMEOUT(bench.gateway.requestsTo(me).size(), 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.catalog.models().empty(), kWait);
  }

  // `refreshed` (and the end of loading) come once every answer is in the figures, whichever of
  // them arrives last.
  void refreshedFollowsTheFigures() {
    WorkflowBench bench;
    QVERIFY2(bench.gateway.isRunning(), qPrintable(bench.gateway.failure()));
    QVERIFY(bench.signIn(kPhone, {{QStringLiteral("balance"), 9}}));
    ModelCatalog catalog(bench.api.client(), bench.status, bench.session);
    Billing billing(bench.api, bench.status, bench.session, catalog);
    std::optional<std::pair<double, bool>> seen;
    QObject::connect(&billing, &Billing::refreshed, &billing,
                     [&] { seen = std::pair(billing.balanceCNY(), !catalog.models().empty()); });
    billing.refresh();
    QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), kWait);
    QCOMPARE(seen->first, 9.0);
    QVERIFY(seen->second);
  }
};

QTEST_GUILESS_MAIN(AccountSessionTest)
#include "account_session_test.moc"
