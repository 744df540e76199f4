// Recharge against devgateway on 127.0.0.1: the amount rule, the order answer (code, checkout
// page, failures), the status poll until paid, failed, closed or signed out, what ends an order
// and leaves no code to scan, and the QR image.
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "test_dir.h"
#include "view_model_fixture.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;
using namespace std::chrono_literals;

namespace {

const QString kPhone = QStringLiteral("13800138000");
// Both paths serve twice: as the "path" of a fault and as the key into the request log. The log is
// matched without the query string, since a status poll logged with "?out_trade_no=..." is found
// under kStatus.
const QString kRecharge = QStringLiteral("/launcher/recharge");
const QString kStatus = QStringLiteral("/launcher/recharge/status");
// Milliseconds, as an upper bound. The waits return as soon as their condition holds, so only a
// failing run takes the full ten seconds.
constexpr int kWait = 10000;
// Tests compare these texts whole, so a change of wording in the launcher has to be repeated here.
// kInvalid covers text that is no positive amount and also a missing session. kBelowMinimum covers
// positive amounts under 0.01.
const QString kInvalid = QStringLiteral("请输入有效金额");
const QString kBelowMinimum = QStringLiteral("充值金额不能低于 ¥0.01");
const QString kScan = QStringLiteral("请使用微信扫一扫完成支付");

// Signs in through the service as a user would; the request log starts empty afterwards.
bool signIn(ViewModelFixture& fx, double balance = 10) {
  // The password seeded here has to equal the one typed below, and `balance` is the starting point
  // for tests that check the balance afterwards.
  QJsonObject account = seededAccount(kPhone, QStringLiteral("secret1"));
  account.insert(QStringLiteral("balance"), balance);
  fx.gateway.seedAccount(account);
  fx.model->session().setAccount(kPhone);
  // The account check is asynchronous. has_value() only says that it was answered, and the
  // password step is not started before that.
  fx.model->session().checkAccountStatus(true);
  if (!QTest::qWaitFor([&] { return fx.model->session().accountExists().has_value(); }, kWait))
    return false;
  fx.model->session().setPassword(QStringLiteral("secret1"));
  fx.model->session().submitAccount();
  if (!QTest::qWaitFor([&] { return fx.model->session().loggedIn(); }, kWait)) return false;
  // The reload that follows a sign-in has reached the service before the log is cleared.
  const bool reloaded = QTest::qWaitFor(
      [&] {
        // These three requests follow the login on their own. If one arrived after the log was
        // cleared, tests that expect no request to /launcher/me, or exactly one to
        // /launcher/usage, would count it as their own.
        return !fx.gateway.requestsTo(QStringLiteral("/launcher/me")).isEmpty() &&
               !fx.gateway.requestsTo(QStringLiteral("/launcher/usage")).isEmpty() &&
               !fx.gateway.requestsTo(QStringLiteral("/launcher/models")).isEmpty();
      },
      kWait);
  // The log is cleared even when the wait timed out. The false result then fails the caller's
  // QVERIFY.
  fx.gateway.clearRequests();
  return reloaded;
}

// Sets how the service answers the orders that follow, so it is called before recharge(). A failed
// QVERIFY2 marks the test as failed but returns only from this helper, and the caller carries on.
void setRecharge(DevGatewayServer& gateway, const QJsonObject& settings) {
  const auto answer =
      gateway.call("PUT", QStringLiteral("/__test/recharge"), QJsonDocument(settings).toJson());
  QVERIFY2(answer.status == 204, answer.body.constData());
}

// The orders as the service holds them, independent of what the launcher shows. A body that is not
// a JSON array gives an empty list, so a failed call looks the same as no orders.
QJsonArray orders(DevGatewayServer& gateway) {
  return QJsonDocument::fromJson(
             gateway.call("GET", QStringLiteral("/__test/recharge/orders")).body)
      .array();
}

LauncherSettings trialSettings() {
  LauncherSettings settings;
  settings.isTrial = true;
  return settings;
}

}  // namespace

// Each test function builds its own ViewModelFixture, so neither orders nor log entries carry over
// between rows. Where polling matters, the interval is cut to 100 ms before recharge(). That a
// request does not come cannot be waited for, so those checks sleep for a fixed time and then
// compare counts.
class RechargeTest : public QObject {
  Q_OBJECT

 private slots:
  void refusedBeforeAnyRequest_data() {
    QTest::addColumn<QString>("amount");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("message");
    // Surrounding spaces are not trimmed away: " 50" is refused although 50 alone would do.
    QTest::newRow("leading space") << QStringLiteral(" 50") << true << kInvalid;
    QTest::newRow("trailing space") << QStringLiteral("50 ") << true << kInvalid;
    QTest::newRow("letters") << QStringLiteral("abc") << true << kInvalid;
    QTest::newRow("zero") << QStringLiteral("0") << true << kInvalid;
    QTest::newRow("negative") << QStringLiteral("-5") << true << kInvalid;
    QTest::newRow("empty") << QString() << true << kInvalid;
    // The amount is fine here and only the session is missing, yet the message is the one for an
    // invalid amount.
    QTest::newRow("no session") << QStringLiteral("100") << false << kInvalid;
    // No payment carries less than one fen.
    QTest::newRow("a tenth of a fen") << QStringLiteral("0.001") << true << kBelowMinimum;
    // Rounded to two decimals 0.0099 would become 0.01 and pass, so this row fails if the amount
    // is rounded before it is compared with the minimum.
    QTest::newRow("just below a fen") << QStringLiteral("0.0099") << true << kBelowMinimum;
    // Exponent notation is read as a number: 1e-3 is 0.001, so it is too small and not invalid.
    QTest::newRow("a tenth of a fen, exponent") << QStringLiteral("1e-3") << true << kBelowMinimum;
  }

  void refusedBeforeAnyRequest() {
    QFETCH(QString, amount);
    QFETCH(bool, signedIn);
    QFETCH(QString, message);
    ViewModelFixture fx;
    QVERIFY2(fx.gateway.isRunning(), qPrintable(fx.gateway.failure()));
    if (signedIn) QVERIFY(signIn(fx));
    fx.model->recharges().setRechargeAmount(amount);
    fx.model->recharges().recharge();
    // Compared without waiting: the refusal has to be in place when recharge() returns.
    QCOMPARE(fx.model->recharges().rechargeMessage(), message);
    // Gives a request sent by mistake time to reach the service, without which the count of 0
    // would prove little.
    QTest::qWait(200);
    QCOMPARE(fx.gateway.requestsTo(kRecharge).size(), 0);
    QVERIFY(!fx.model->rechargeQRCode().has_value());
    QCOMPARE(fx.model->recharges().rechargeOrderNo(), QString());
    QVERIFY(!fx.model->recharges().rechargePolling());
  }

  void amountSentAsNumber_data() {
    QTest::addColumn<QString>("amount");
    QTest::addColumn<double>("sent");
    // An empty amount means that the setter is not called, so this row checks the amount the model
    // starts with.
    QTest::newRow("initial amount") << QString() << 100.0;
    QTest::newRow("fraction") << QStringLiteral("50.5") << 50.5;
    // The smallest amount accepted, the other side of the 0.0099 row above.
    QTest::newRow("one fen") << QStringLiteral("0.01") << 0.01;
  }

  // The service refuses an amount that is not a JSON number, so an order shows it went out as one.
  void amountSentAsNumber() {
    QFETCH(QString, amount);
    QFETCH(double, sent);
    ViewModelFixture fx;
    QVERIFY(signIn(fx));
    if (!amount.isEmpty()) fx.model->recharges().setRechargeAmount(amount);
    fx.model->recharges().recharge();
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("请使用微信扫一扫完成支付"), kWait);
    const QJsonArray opened = orders(fx.gateway);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].toObject().value(QStringLiteral("amount")).toDouble(), sent);
    // The number the launcher keeps has to be the service's own, since the status poll asks by it.
    QCOMPARE(opened[0].toObject().value(QStringLiteral("out_trade_no")).toString(),
             fx.model->recharges().rechargeOrderNo());
    // The order is opened in the name of the signed-in account: the token travels in the
    // authorization header. Dereferencing token() relies on the sign-in above having succeeded.
    QCOMPARE(fx.gateway.requestsTo(kRecharge)[0].toObject().value(QStringLiteral("authorization")),
             QJsonValue(QStringLiteral("Bearer ") + *fx.model->session().token()));
    // Both the code and a checkout page came back: the code wins, no page is opened.
    QVERIFY(fx.platform.workspaceStore->openedURLs.isEmpty());
  }

  void paidAfterThreePolls_data() {
    QTest::addColumn<bool>("failedPoll");
    QTest::newRow("every poll answered") << false;
    QTest::newRow("first poll answered 503") << true;
  }

  // Two "NOTPAY" answers (or a failed one), then "SUCCESS": the poll ends and the balance reloads.
  void paidAfterThreePolls() {
    QFETCH(bool, failedPoll);
    ViewModelFixture fx;
    QVERIFY(signIn(fx, 10));
    // Two pending answers keep the order open for at least two poll intervals, long enough to look
    // at the code and the number before the payment arrives.
    setRecharge(fx.gateway, {{QStringLiteral("pending_polls"), 2}});
    if (failedPoll) {
      // One failed poll must not end the polling or change the message. "times" 1 limits the fault
      // to the first poll.
      fx.gateway.addFault({{QStringLiteral("path"), kStatus},
                           {QStringLiteral("status"), 503},
                           {QStringLiteral("times"), 1}});
    }
    // Set before recharge(), so that the poll started for this order already runs at the short
    // interval.
    fx.model->recharges().setRechargePollInterval(100ms);
    fx.model->recharges().recharge();
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("请使用微信扫一扫完成支付"), kWait);
    QVERIFY(fx.model->rechargeQRCode().has_value());
    QVERIFY(fx.model->recharges().rechargePolling());
    const QString orderNo = fx.model->recharges().rechargeOrderNo();
    QVERIFY(!orderNo.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("充值成功，余额已到账"), kWait);
    QVERIFY(!fx.model->recharges().rechargePolling());
    // 10 seeded plus the initial amount of 100, which this test leaves as it is.
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->billing().balanceCNY(), 110.0, kWait);
    // A payment reloads more than the balance. The log was emptied after the sign-in, so the
    // single request to each path belongs to this reload.
    for (const QString& path :
         {QStringLiteral("/launcher/usage"), QStringLiteral("/launcher/models")})
      QTRY_COMPARE_WITH_TIMEOUT(fx.gateway.requestsTo(path).size(), 1, kWait);
    QTest::qWait(500);  // five more intervals: no further poll
    // NOTPAY, NOTPAY, SUCCESS makes three. With the fault it is 503, NOTPAY, SUCCESS: the failed
    // poll uses up one of the two pending answers, so the total is the same.
    QCOMPARE(fx.gateway.requestsTo(kStatus).size(), 3);
  }

  void finishedOrderLeavesNothingToScan_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("paid") << QStringLiteral("SUCCESS") << QStringLiteral("充值成功，余额已到账");
    QTest::newRow("failed") << QStringLiteral("FAILED")
                            << QStringLiteral("支付订单失败，请重新发起");
    QTest::newRow("closed") << QStringLiteral("CLOSED") << QStringLiteral("订单已关闭，请重新发起");
  }

  // Once the order is final its code would pay nothing (or pay twice): code and number go, the
  // outcome stays readable, and the order is not asked about again.
  void finishedOrderLeavesNothingToScan() {
    QFETCH(QString, status);
    QFETCH(QString, message);
    ViewModelFixture fx;
    QVERIFY(signIn(fx));
    setRecharge(fx.gateway, {{QStringLiteral("pending_polls"), QJsonValue()}});  // never final
    fx.model->recharges().setRechargePollInterval(100ms);
    fx.model->recharges().recharge();
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(), kScan, kWait);
    // The code has to be there first, otherwise its absence after the final status would show
    // nothing.
    QVERIFY(fx.model->rechargeQRCode().has_value());
    // The service itself only closes orders by time; its answer is made to say so here.
    fx.gateway.addFault(
        {{QStringLiteral("path"), kStatus},
         {QStringLiteral("merge"), QJsonObject{{QStringLiteral("status"), status}}}});
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(), message, kWait);
    QVERIFY(!fx.model->rechargeQRCode().has_value());
    QCOMPARE(fx.model->recharges().rechargeOrderNo(), QString());
    QVERIFY(!fx.model->recharges().rechargePolling());
    QTest::qWait(200);  // an answer already on its way has landed
    // How many polls ran before the outcome depends on timing, so the count is taken now and only
    // has to stay the same over the next five intervals.
    const auto polls = fx.gateway.requestsTo(kStatus).size();
    QTest::qWait(500);
    QCOMPARE(fx.gateway.requestsTo(kStatus).size(), polls);
    // Removing the code and the number must not take the outcome with it: the user still has to
    // read how the order ended.
    QCOMPARE(fx.model->recharges().rechargeMessage(), message);
  }

  void failedOrder() {
    ViewModelFixture fx;
    QVERIFY(signIn(fx, 10));
    // With no pending answers the very first poll returns the final status, which is why exactly
    // one status request is expected below.
    setRecharge(fx.gateway, {{QStringLiteral("pending_polls"), 0},
                             {QStringLiteral("final_status"), QStringLiteral("FAILED")}});
    fx.model->recharges().setRechargePollInterval(100ms);
    fx.model->recharges().recharge();
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("支付订单失败，请重新发起"), kWait);
    QVERIFY(!fx.model->recharges().rechargePolling());
    QTest::qWait(500);
    QCOMPARE(fx.gateway.requestsTo(kStatus).size(), 1);
    // Nothing was paid, so the account is not reloaded. Zero is exact because signIn() cleared the
    // log of its own requests to this path.
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/me")).size(), 0);
    QCOMPARE(fx.model->billing().balanceCNY(), 10.0);
  }

  // "&" and a space cannot cut the query: the order number arrives whole and is found.
  void orderNumberIsPercentEncoded() {
    ViewModelFixture fx;
    QVERIFY(signIn(fx));
    // The service is told to use this order number, with both characters that would damage an
    // unencoded query.
    setRecharge(fx.gateway,
                {{QStringLiteral("pending_polls"), 0},
                 {QStringLiteral("order_numbers"), QJsonArray{QStringLiteral("A&B 1")}}});
    fx.model->recharges().setRechargePollInterval(100ms);
    fx.model->recharges().recharge();
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("充值成功，余额已到账"), kWait);
    const QJsonObject order = orders(fx.gateway)[0].toObject();
    QCOMPARE(order.value(QStringLiteral("out_trade_no")).toString(), QStringLiteral("A&B 1"));
    QCOMPARE(order.value(QStringLiteral("status")).toString(), QStringLiteral("SUCCESS"));
    const QJsonArray polls = fx.gateway.requestsTo(kStatus);
    // A single poll that ends in success shows that the service recognised the number at the first
    // attempt.
    QCOMPARE(polls.size(), 1);
    // "&" becomes %26 and the space %20. With a bare "&" the value would end at "A" and "B 1"
    // would be read as another parameter.
    QCOMPARE(polls[0].toObject().value(QStringLiteral("target")).toString(),
             QStringLiteral("/launcher/recharge/status?out_trade_no=A%26B%201"));
  }

  // Crosses two ways of ending an order with two moments: the code already on screen, or the order
  // made but its answer still held back. The test tells the ways apart by amount.isNull(), so a
  // sign-out row needs a null QString and not merely an empty one.
  void endedOrderLeavesNothing_data() {
    QTest::addColumn<bool>("onItsWay");    // the create-order answer has not arrived yet
    QTest::addColumn<QString>("amount");   // typed instead of the order's; null: signing out
    QTest::addColumn<QString>("message");  // after pressing the button with that amount
    // The message column stays unused for sign-outs, since the test returns before it presses the
    // button again.
    QTest::newRow("sign-out, code shown") << false << QString() << QString();
    QTest::newRow("sign-out, answer on its way") << true << QString() << QString();
    QTest::newRow("letters typed, code shown") << false << QStringLiteral("abc") << kInvalid;
    QTest::newRow("letters typed, answer on its way") << true << QStringLiteral("abc") << kInvalid;
    QTest::newRow("below a fen typed, code shown")
        << false << QStringLiteral("0.001") << kBelowMinimum;
  }

  // A code belongs to the account and the amount it was made for: signing out or typing another
  // amount takes it away at once with its number, message and poll, and an answer still on its
  // way for it shows nothing (a scan would pay into another account or the wrong amount).
  void endedOrderLeavesNothing() {
    QFETCH(bool, onItsWay);
    QFETCH(QString, amount);
    QFETCH(QString, message);
    ViewModelFixture fx;
    QVERIFY(signIn(fx));
    setRecharge(fx.gateway, {{QStringLiteral("pending_polls"), QJsonValue()}});  // never final
    fx.model->recharges().setRechargePollInterval(100ms);
    if (onItsWay) {
      // Holds back the create-order answer for 400 ms, which leaves time to sign out or type while
      // it is on its way.
      fx.gateway.addFault({{QStringLiteral("path"), kRecharge},
                           {QStringLiteral("delay_ms"), 400},
                           {QStringLiteral("times"), 1}});
    }
    fx.model->recharges().recharge();
    if (onItsWay) {
      // Waits for the order at the service, not for anything on screen: the order then exists
      // while the launcher has no answer to show yet.
      QTRY_COMPARE_WITH_TIMEOUT(orders(fx.gateway).size(), 1, kWait);
    } else {
      // Two polls show that the polling repeats, so its later silence means that it was stopped.
      QTRY_VERIFY_WITH_TIMEOUT(fx.gateway.requestsTo(kStatus).size() >= 2, kWait);
      QVERIFY(fx.model->rechargeQRCode().has_value());
    }

    if (amount.isNull()) {
      fx.model->session().logout();
    } else {
      fx.model->recharges().setRechargeAmount(amount);
    }
    // QVERIFY and QCOMPARE inside a lambda return only from the lambda. Hence the
    // currentTestFailed() check after each call, which ends the test itself.
    const auto nothingLeft = [&] {
      QVERIFY(!fx.model->rechargeQRCode().has_value());
      QCOMPARE(fx.model->recharges().rechargeOrderNo(), QString());
      QCOMPARE(fx.model->recharges().rechargeMessage(), QString());
      QVERIFY(!fx.model->recharges().rechargePolling());
    };
    // Checked with no wait in between: the order has to be gone when logout() or
    // setRechargeAmount() returns.
    nothingLeft();
    if (QTest::currentTestFailed()) return;
    // 800 ms is twice the delay of the held answer, so that answer has arrived before the second
    // look. With the code shown, only a poll may be under way and 200 ms is enough.
    QTest::qWait(onItsWay ? 800 : 200);  // an answer already on its way has landed
    nothingLeft();
    if (QTest::currentTestFailed()) return;
    const auto polls = fx.gateway.requestsTo(kStatus).size();
    QTest::qWait(500);
    QCOMPARE(fx.gateway.requestsTo(kStatus).size(), polls);

    if (amount.isNull()) return;
    // Typing the bad amount showed no message. Only pressing the button reports it, and the
    // refusal opens no second order.
    fx.model->recharges().recharge();
    QCOMPARE(fx.model->recharges().rechargeMessage(), message);
    QVERIFY(!fx.model->rechargeQRCode().has_value());
    QCOMPARE(orders(fx.gateway).size(), 1);
  }

  // A newer code replaces the poll of the older order, which is not asked about again.
  void newOrderReplacesPoll() {
    ViewModelFixture fx;
    QVERIFY(signIn(fx));
    // The first order never becomes final, so its poll has no reason to stop other than the second
    // order.
    setRecharge(fx.gateway,
                {{QStringLiteral("pending_polls"), QJsonValue()},
                 {QStringLiteral("order_numbers"), QJsonArray{QStringLiteral("first")}}});
    fx.model->recharges().setRechargePollInterval(100ms);
    fx.model->recharges().recharge();
    QTRY_VERIFY_WITH_TIMEOUT(fx.gateway.requestsTo(kStatus).size() >= 1, kWait);
    // Three pending answers keep the second order open beyond the 200 ms wait below, so there is
    // still time in which a leftover poll of the first order would show.
    setRecharge(fx.gateway,
                {{QStringLiteral("pending_polls"), 3},
                 {QStringLiteral("order_numbers"), QJsonArray{QStringLiteral("second")}}});
    fx.model->recharges().recharge();
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeOrderNo(), QStringLiteral("second"),
                              kWait);
    // A poll for the first order may have been sent just before it was replaced. It is allowed to
    // land before the count is taken.
    QTest::qWait(200);
    // Both orders are polled on the same path, so they are told apart by the end of the logged
    // target, "=first" or "=second".
    const auto firstPolls = [&] {
      qsizetype count = 0;
      for (const auto& poll : fx.gateway.requestsTo(kStatus)) {
        if (poll.toObject().value(QStringLiteral("target")).toString().endsWith(u"=first")) ++count;
      }
      return count;
    };
    const auto before = firstPolls();
    // The second order's payment marks the end of the observation: its own polls went on while the
    // count for the first stood still.
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("充值成功，余额已到账"), kWait);
    QCOMPARE(firstPolls(), before);
  }

  // Only the checkout page came back: it is opened (here: recorded) and nothing is polled.
  void checkoutPageOnly() {
    // A trial build, in which the service's own page may be opened. checkoutURLRule has no row for
    // this combination.
    ViewModelFixture fx(trialSettings());
    QVERIFY(signIn(fx));
    setRecharge(fx.gateway, {{QStringLiteral("answer"), QStringLiteral("page")},
                             {QStringLiteral("order_numbers"), QJsonArray{QStringLiteral("P 1")}}});
    fx.model->recharges().setRechargePollInterval(100ms);
    fx.model->recharges().recharge();
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("已打开充值页面"), kWait);
    // The space in the order number "P 1" stays encoded as %20 in the address that is opened.
    QCOMPARE(fx.platform.workspaceStore->openedURLs,
             QList<QUrl>{QUrl(fx.gateway.baseURL() + QStringLiteral("/pay/P%201"))});
    QVERIFY(!fx.model->recharges().rechargePolling());
    // Four poll intervals, enough for a poll started by mistake to appear in the log.
    QTest::qWait(400);
    QCOMPARE(fx.gateway.requestsTo(kStatus).size(), 0);
    QCOMPARE(fx.model->recharges().rechargeOrderNo(), QString());
    QVERIFY(!fx.model->rechargeQRCode().has_value());
  }

  void checkoutURLRule_data() {
    QTest::addColumn<bool>("trial");
    QTest::addColumn<QJsonValue>("checkoutURL");  // null: the service's own page
    QTest::addColumn<bool>("opened");
    // The loopback address gets no exception in a normal build: plain http is refused there too.
    QTest::newRow("loopback http, normal build")
        << false << QJsonValue(QStringLiteral("http://127.0.0.1:9/pay/o/1")) << false;
    QTest::newRow("the service's own page on https, normal build") << false << QJsonValue() << true;
    QTest::newRow("https, normal build")
        << false << QJsonValue(QStringLiteral("https://pay.example.com/o/1")) << true;
    // A trial build does not open plain http pages on other hosts.
    QTest::newRow("http elsewhere, trial build")
        << true << QJsonValue(QStringLiteral("http://pay.example.com/o/1")) << false;
    // This row and the ones after it run as a trial build, the more permissive setting, so the
    // refusal comes from the address itself and not from the kind of build.
    QTest::newRow("file") << true << QJsonValue(QStringLiteral("file:///etc/passwd")) << false;
    QTest::newRow("javascript") << true << QJsonValue(QStringLiteral("javascript:alert(1)"))
                                << false;
    // A loopback host does not make up for the wrong scheme.
    QTest::newRow("ftp on loopback")
        << true << QJsonValue(QStringLiteral("ftp://127.0.0.1/pay")) << false;
    QTest::newRow("not a URL") << true << QJsonValue(QStringLiteral("https://exa mple.com/"))
                               << false;
    QTest::newRow("not a string") << true << QJsonValue(42) << false;
  }

  void checkoutURLRule() {
    QFETCH(bool, trial);
    QFETCH(QJsonValue, checkoutURL);
    QFETCH(bool, opened);
    LauncherSettings settings;
    settings.isTrial = trial;
    ViewModelFixture fx(settings);  // a normal build's service on https
    QVERIFY(signIn(fx));
    setRecharge(fx.gateway, {{QStringLiteral("answer"), QStringLiteral("page")}});
    // The fault replaces only "checkout_url" in an otherwise genuine answer. With a null column no
    // fault is set and the service's own address goes through unchanged.
    if (!checkoutURL.isNull()) {
      fx.gateway.addFault(
          {{QStringLiteral("path"), kRecharge},
           {QStringLiteral("merge"), QJsonObject{{QStringLiteral("checkout_url"), checkoutURL}}}});
    }
    fx.model->recharges().recharge();
    // Waits for whichever message comes first and compares it afterwards, so a wrong outcome fails
    // at once with its text instead of running into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!fx.model->recharges().rechargeMessage().isEmpty(), kWait);
    if (opened) {
      QCOMPARE(fx.model->recharges().rechargeMessage(), QStringLiteral("已打开充值页面"));
      const QList<QUrl>& openedURLs = fx.platform.workspaceStore->openedURLs;
      if (checkoutURL.isNull()) {
        QCOMPARE(openedURLs.size(), 1);
        // The order number is not fixed here, so only the beginning is compared. The slash closes
        // the host and port: without it a port 80 would also match 8080.
        QVERIFY2(openedURLs.front().toString().startsWith(fx.gateway.baseURL() + u'/'),
                 qPrintable(openedURLs.front().toString()));
      } else {
        QCOMPARE(openedURLs, QList<QUrl>{QUrl(checkoutURL.toString())});
      }
    } else {
      QCOMPARE(fx.model->recharges().rechargeMessage(), QStringLiteral("充值响应无法识别"));
      QVERIFY(fx.platform.workspaceStore->openedURLs.isEmpty());
    }
    QVERIFY(!fx.model->recharges().rechargePolling());
  }

  void orderAnswers_data() {
    QTest::addColumn<QJsonObject>("fault");
    // The whole message, or its start when it ends with "…" (the system's text follows).
    QTest::addColumn<QString>("message");
    // The two texts divide the failures. `unavailable` stands for an answer that is not status 200
    // with a JSON object as its body, `unrecognised` for such an object with neither a usable code
    // nor a page in it.
    const QString unavailable = QStringLiteral("充值入口尚未配置，请联系管理员");
    const QString unrecognised = QStringLiteral("充值响应无法识别");
    QTest::newRow("HTTP 503") << QJsonObject{{QStringLiteral("status"), 503}} << unavailable;
    // 201 is a success status in HTTP, but it is not accepted as an answer to an order.
    QTest::newRow("HTTP 201") << QJsonObject{{QStringLiteral("status"), 201}} << unavailable;
    // Valid JSON, but not an object.
    QTest::newRow("array body") << QJsonObject{{QStringLiteral("body"), QJsonArray{}}}
                                << unavailable;
    QTest::newRow("not JSON") << QJsonObject{{QStringLiteral("body"), QStringLiteral("{oops")}}
                              << unavailable;
    // A failed transfer is named as one, not blamed on a missing recharge entry.
    QTest::newRow("connection dropped") << QJsonObject{{QStringLiteral("drop"), true}}
                                        << QStringLiteral("无法连接服务：服务器断开了连接…");
    QTest::newRow("empty object") << QJsonObject{{QStringLiteral("body"), QJsonObject{}}}
                                  << unrecognised;
    // A code without its order number could not be polled. The page is removed as well, so that
    // nothing usable is left in the answer.
    QTest::newRow("code without order number, no page")
        << QJsonObject{{QStringLiteral("omit"), QJsonArray{QStringLiteral("/out_trade_no"),
                                                           QStringLiteral("/checkout_url")}}}
        << unrecognised;
    QTest::newRow("order number not a string")
        << QJsonObject{{QStringLiteral("merge"), QJsonObject{{QStringLiteral("out_trade_no"), 7}}},
                       {QStringLiteral("omit"), QJsonArray{QStringLiteral("/checkout_url")}}}
        << unrecognised;
  }

  void orderAnswers() {
    QFETCH(QJsonObject, fault);
    QFETCH(QString, message);
    ViewModelFixture fx;
    QVERIFY(signIn(fx));
    // QFETCH gives a local copy, so the path can be added here instead of in every row.
    fault.insert(QStringLiteral("path"), kRecharge);
    fx.gateway.addFault(fault);
    fx.model->recharges().recharge();
    // The trailing "…" is a marker of this test and not part of the message: it is cut off and the
    // rest compared as a prefix, because the text after it depends on the system.
    if (message.endsWith(u'…')) {
      const QString start = message.chopped(1);
      QTRY_VERIFY2_WITH_TIMEOUT(fx.model->recharges().rechargeMessage().startsWith(start),
                                qPrintable(fx.model->recharges().rechargeMessage()), kWait);
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(), message, kWait);
    }
    QVERIFY(!fx.model->recharges().rechargePolling());
    QCOMPARE(fx.model->recharges().rechargeOrderNo(), QString());
    QVERIFY(fx.platform.workspaceStore->openedURLs.isEmpty());
  }

  // The code shown decodes back to the service's "code_url", byte for byte.
  void qrCodeDecodesToCodeURL() {
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) QSKIP("zbarimg (Debian package zbar-tools) is not installed");
    ViewModelFixture fx;
    QVERIFY(signIn(fx));
    // Holds "?", "&" and Chinese characters, so any escaping or change of encoding on the way into
    // the image would alter the decoded bytes.
    const QString codeURL = QStringLiteral("weixin://wxpay/bizpayurl?pr=Corvane充值&n=1");
    fx.gateway.addFault(
        {{QStringLiteral("path"), kRecharge},
         {QStringLiteral("merge"), QJsonObject{{QStringLiteral("code_url"), codeURL}}}});
    fx.model->recharges().recharge();
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->rechargeQRCode().has_value(), kWait);
    TestDir dir;
    const QString png = dir.filePath(QStringLiteral("code.png"));
    QVERIFY(fx.model->rechargeQRCode()->save(png));
    QProcess zbar;
    // --raw leaves out the symbol type that zbarimg prints before the data, and -Sbinary keeps it
    // from converting the character set. Without them the output could not be compared byte for
    // byte.
    zbar.start(zbarimg,
               {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), png});
    QVERIFY(zbar.waitForFinished(30000));
    QCOMPARE(zbar.exitCode(), 0);
    QByteArray decoded = zbar.readAllStandardOutput();
    // zbarimg may end its output with a newline that is not part of the code. At most one is
    // removed.
    if (decoded.endsWith('\n')) decoded.chop(1);
    QCOMPARE(decoded, codeURL.toUtf8());
  }

  // A code too long for a QR image: no image, the same message, and the poll still runs.
  void unrenderableCodeStillPolls() {
    ViewModelFixture fx;
    QVERIFY(signIn(fx));
    // The first poll already reports the payment, so the success message below needs just one poll
    // to get through.
    setRecharge(fx.gateway, {{QStringLiteral("pending_polls"), 0}});
    // A QR code holds at most 2953 bytes in byte mode, so 4000 characters cannot fit whatever the
    // size or error correction.
    fx.gateway.addFault({{QStringLiteral("path"), kRecharge},
                         {QStringLiteral("merge"),
                          QJsonObject{{QStringLiteral("code_url"), QString(4000, u'x')}}}});
    fx.model->recharges().setRechargePollInterval(100ms);
    fx.model->recharges().recharge();
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("请使用微信扫一扫完成支付"), kWait);
    QVERIFY(!fx.model->rechargeQRCode().has_value());
    // Success can only come from a status answer, so the order number was kept and polled although
    // there was no image to show.
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->recharges().rechargeMessage(),
                              QStringLiteral("充值成功，余额已到账"), kWait);
  }
};

// Runs with a QCoreApplication: the network answers and poll timers need its event loop, while the
// QR image is only created and saved, which takes no window system.
QTEST_GUILESS_MAIN(RechargeTest)
#include "recharge_test.moc"
