// Sign-in, registration, the account-status check and the service address, against devgateway
// on 127.0.0.1 with an in-memory keychain. The saved session and sign-out: saved_session_test.
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "view_model_fixture.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kPhone = QStringLiteral("13800138000");
// The in-memory keychain is keyed by the pair of service name and account, so tests seed and read
// the token under {kService, kPhone}.
const QString kService = QStringLiteral("com.corvane.launcher.session");

// Gives the raw target of the latest account-status request, path and query still percent-encoded
// as they arrived. With no request logged it gives an empty string, so a comparison fails with
// readable text instead of reading the last element of an empty array.
QString lastStatusTarget(DevGatewayServer& gateway) {
  const QJsonArray checks = gateway.requestsTo(QStringLiteral("/launcher/account-status"));
  return checks.isEmpty() ? QString()
                          : checks.last().toObject().value(QStringLiteral("target")).toString();
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the rows that the slot
// of the same name reads with QFETCH. Each test builds its own gateway and in-memory platform,
// directly or through ViewModelFixture, so no account, token or request log carries over from one
// test or row to the next.
class SignInTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows probe the edges of the rule: second digit 3 or 9 passes and 2 fails, eleven digits
  // pass and ten or twelve fail. Spaces at either end make the number invalid; they are not
  // trimmed away.
  void phoneValidity_data() {
    QTest::addColumn<QString>("phone");
    QTest::addColumn<bool>("valid");
    QTest::newRow("valid") << kPhone << true;
    QTest::newRow("second digit 9") << QStringLiteral("19912345678") << true;
    QTest::newRow("second digit 2") << QStringLiteral("12812345678") << false;
    QTest::newRow("ten digits") << QStringLiteral("1380013800") << false;
    QTest::newRow("twelve digits") << QStringLiteral("138001380001") << false;
    QTest::newRow("trailing space") << QStringLiteral("13800138000 ") << false;
    QTest::newRow("leading space") << QStringLiteral(" 13800138000") << false;
    QTest::newRow("letter") << QStringLiteral("1380013800a") << false;
    // These are Unicode digits, which QChar::isDigit accepts, so this row holds only if the check
    // is limited to ASCII 0-9.
    QTest::newRow("full-width digits") << QStringLiteral("１３８００１３８０００") << false;
    QTest::newRow("empty") << QString() << false;
  }

  // An invalid number resets the check state and sends nothing.
  void phoneValidity() {
    QFETCH(QString, phone);
    QFETCH(bool, valid);
    ViewModelFixture fx;
    // The invalid rows expect zero requests, which a gateway that never started would also give.
    // This stops the test before such an empty pass.
    QVERIFY2(fx.gateway.isRunning(), qPrintable(fx.gateway.failure()));
    fx.model->session().setAccount(phone);
    QCOMPARE(fx.model->session().hasValidPhone(), valid);
    fx.model->session().checkAccountStatus(false);
    // Read without returning to the event loop: the checking flag must go up inside
    // checkAccountStatus for a valid number and stay down for an invalid one.
    QCOMPARE(fx.model->session().checkingAccount(), valid);
    if (valid) {
      QTRY_VERIFY_WITH_TIMEOUT(!fx.model->session().checkingAccount(), 10000);
    } else {
      // A request sent by mistake needs time to reach the gateway. Counting at once would give 0
      // whether or not one was sent.
      QTest::qWait(100);
      QCOMPARE(fx.model->session().lastCheckedAccount(), QString());
      QVERIFY(!fx.model->session().accountExists().has_value());
      QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/account-status")).size(), 0);
    }
  }

  // One request when the eleventh digit makes the number valid, one per later valid edit; only
  // the last number checked is remembered.
  void typingSendsOneCheckPerValidNumber() {
    ViewModelFixture fx;
    fx.gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
    fx.gateway.clearRequests();
    fx.typePhone(kPhone);
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().accountExists().has_value(), 10000);
    QCOMPARE(fx.model->session().accountExists(), std::optional<bool>(true));
    // The answer is the form's hint; the status line is left to what the user did last.
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("未连接"));
    // Asks the gateway's log anew on each call, so the later counts include requests made since
    // the previous comparison.
    const auto checks = [&] {
      return fx.gateway.requestsTo(QStringLiteral("/launcher/account-status")).size();
    };
    QCOMPARE(checks(), 1);
    QCOMPARE(lastStatusTarget(fx.gateway),
             QStringLiteral("/launcher/account-status?account=13800138000"));

    // This number has no seeded account, so its answer is false. The wait is for that value and
    // not just for any answer, because an answer left over from kPhone would satisfy has_value()
    // at once.
    fx.model->session().setAccount(QStringLiteral("13800138001"));
    fx.model->session().checkAccountStatus(false);
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->session().accountExists(), std::optional<bool>(false),
                              10000);
    QCOMPARE(checks(), 2);

    fx.model->session().setAccount(kPhone);
    fx.model->session().checkAccountStatus(false);
    fx.model->session().checkAccountStatus(false);  // the same number again: skipped
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->session().accountExists(), std::optional<bool>(true),
                              10000);
    // kPhone, 13800138001 and kPhone again make three requests. The second of the two back-to-back
    // calls adds none, and the earlier answer for kPhone is not reused once another number has
    // been checked.
    QCOMPARE(checks(), 3);
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("未连接"));
  }

  // An answer for a number the user has typed past changes nothing on success; a failed answer
  // still clears the state and shows its message.
  void answersForAnOlderNumber() {
    ViewModelFixture fx;
    // The 600 ms delay keeps the first answer pending while the number is edited below. With times
    // at 1, the fault is used up by that request and does not slow the later ones.
    fx.gateway.addFault({{QStringLiteral("path"), QStringLiteral("/launcher/account-status")},
                         {QStringLiteral("delay_ms"), 600},
                         {QStringLiteral("times"), 1}});
    fx.model->session().setAccount(kPhone);
    fx.model->session().checkAccountStatus(false);
    fx.model->session().setAccount(
        QStringLiteral("1380013800"));  // typed past: now invalid, no check
    // The checking state has to end even though the number it was raised for is no longer in the
    // field; otherwise the form would stay busy with nothing to wait for.
    QTRY_VERIFY_WITH_TIMEOUT(!fx.model->session().checkingAccount(), 10000);
    QTest::qWait(100);
    QVERIFY(!fx.model->session().accountExists().has_value());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("未连接"));

    // The text in the body's detail field must reach the status line unchanged, in place of the
    // model's own wording.
    fx.gateway.addFault({{QStringLiteral("path"), QStringLiteral("/launcher/account-status")},
                         {QStringLiteral("status"), 503},
                         {QStringLiteral("body"),
                          QJsonObject{{QStringLiteral("detail"), QStringLiteral("维护中")}}},
                         {QStringLiteral("times"), 1}});
    fx.model->session().setAccount(kPhone);
    fx.model->session().checkAccountStatus(true);
    QVERIFY2(fx.waitForStatus(QStringLiteral("维护中")), qPrintable(fx.model->statusLine().text()));
    QVERIFY(!fx.model->session().accountExists().has_value());

    // The omit entry is a JSON pointer that takes one field out of an otherwise normal answer. The
    // answer then carries no detail to show, so the model's own fallback text is expected.
    fx.gateway.addFault({{QStringLiteral("path"), QStringLiteral("/launcher/account-status")},
                         {QStringLiteral("omit"), QJsonArray{QStringLiteral("/action")}},
                         {QStringLiteral("times"), 1}});
    fx.model->session().checkAccountStatus(true);
    QVERIFY2(fx.waitForStatus(QStringLiteral("暂时无法检查手机号")),
             qPrintable(fx.model->statusLine().text()));
  }

  void queryValueCannotAddParameters() {
    ViewModelFixture fx;
    // Not a valid number, so the check is never sent; encode a hostile value through the same
    // function the check uses and confirm it arrives as one parameter.
    const QString hostile = QStringLiteral("1&exists=true#x y+z");
    // requestURL gives an optional because not every base and path form a usable URL, so it is
    // checked before it is dereferenced.
    const auto url =
        requestURL(fx.gateway.baseURL(), QStringLiteral("/launcher/account-status?account=") +
                                             percentEncodedQueryValue(hostile));
    QVERIFY(url.has_value());
    bool done = false;
    QByteArray body;
    // The callback writes to locals by reference, so the test must stay in this scope until done
    // is set. The answer's content does not matter here; only the target logged by the gateway is
    // compared.
    fx.model->api().client().getPublic(
        *url, [&](const QByteArray& answer, const std::optional<HttpResponse>&) {
          body = answer;
          done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    // Each reserved character is encoded: & to %26, = to %3D, # to %23, the space to %20 and + to
    // %2B. A bare & would start a second parameter, a bare # would cut off the rest as a fragment,
    // and a bare + could be decoded as a space.
    QCOMPARE(lastStatusTarget(fx.gateway),
             QStringLiteral("/launcher/account-status?account=1%26exists%3Dtrue%23x%20y%2Bz"));
  }

  void submitRefusesBeforeSending_data() {
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("status");
    QTest::newRow("invalid number") << QStringLiteral("1380013800") << QStringLiteral("secret1")
                                    << QStringLiteral("请输入正确的 11 位手机号");
    // One character short of the minimum of six, with a valid number, so only the password can
    // cause the refusal.
    QTest::newRow("five characters")
        << kPhone << QStringLiteral("abcde") << QStringLiteral("密码至少需要 6 位");
    // Six code units but five user-perceived characters (a flag is two code points).
    QTest::newRow("five graphemes")
        << kPhone << QStringLiteral("abc🇨🇳") << QStringLiteral("密码至少需要 6 位");
  }

  // No account-status check has run in these rows, yet the expected text is about the number or
  // the password and not about checking. Both inputs are therefore validated before submitAccount
  // looks at whether the account exists.
  void submitRefusesBeforeSending() {
    QFETCH(QString, phone);
    QFETCH(QString, password);
    QFETCH(QString, status);
    ViewModelFixture fx;
    fx.model->session().setAccount(phone);
    fx.model->session().setPassword(password);
    fx.model->session().submitAccount();
    // Compared straight after the call, so the refusal has to be made synchronously.
    QCOMPARE(fx.model->statusLine().text(), status);
    QTest::qWait(100);
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/login")).size(), 0);
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/register")).size(), 0);
  }

  // Submitting before the account-status answer asks again instead of guessing.
  void submitBeforeTheCheckAnswered() {
    ViewModelFixture fx;
    fx.gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
    fx.gateway.clearRequests();
    fx.model->session().setAccount(kPhone);
    fx.model->session().setPassword(QStringLiteral("secret1"));
    // checkAccountStatus was not called before this, so the submit itself must start the check.
    // The three comparisons that follow run before the event loop can deliver an answer.
    fx.model->session().submitAccount();
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("正在检查手机号，请稍候"));
    QCOMPARE(fx.model->statusLine().kindName(), QStringLiteral("progress"));
    QVERIFY(fx.model->session().checkingAccount());
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->session().accountExists(), std::optional<bool>(true),
                              10000);
    // The submit waited for this answer: it ends the progress text instead of leaving it.
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("手机号已注册，请登录"));
    QCOMPARE(fx.model->statusLine().kindName(), QStringLiteral("neutral"));
    // The answer to the check does not continue the first submit; its text asks the user to sign
    // in. A second submit, now that the account is known to exist, performs the login.
    fx.model->session().submitAccount();
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().loggedIn(), 10000);
  }

  // A sign-in sets every field in order, stores the token under the number and loads the
  // figures; the password is forgotten.
  void signInSetsTheSession() {
    ViewModelFixture fx;
    QJsonObject account = seededAccount(kPhone, QStringLiteral("secret1"));
    account.insert(QStringLiteral("username"), QStringLiteral("小王"));
    // The two balances differ on purpose. If a balance_cny of 0 were taken as missing, the model
    // would fall back to balance and show 80.
    account.insert(QStringLiteral("balance"), 80.0);
    account.insert(QStringLiteral("balance_cny"), 0.0);
    account.insert(QStringLiteral("api_key"),
                   QJsonObject{{QStringLiteral("key"), QStringLiteral("sk-gw-0001")},
                               {QStringLiteral("group_id"), 7}});
    fx.gateway.seedAccount(account);
    fx.typePhone(kPhone);
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->session().accountExists(), std::optional<bool>(true),
                              10000);
    // Cleared only after the account-status answer is in, so that the first login entry and the
    // counts of 1 below belong to this sign-in alone.
    fx.gateway.clearRequests();
    fx.model->session().setPassword(QStringLiteral("secret1"));
    fx.model->session().submitAccount();
    QVERIFY2(fx.waitForStatus(QStringLiteral("已连接 · 小王")),
             qPrintable(fx.model->statusLine().text()));

    QVERIFY(fx.model->session().loggedIn());
    QVERIFY(fx.model->session().token().has_value());
    QCOMPARE(fx.model->billing().balanceCNY(), 0.0);  // "balance_cny" decides even when 0
    QCOMPARE(fx.model->session().apiKey(), std::optional<QString>(QStringLiteral("sk-gw-0001")));
    QCOMPARE(fx.model->session().currentGroupID(), std::optional<qint64>(7));
    const QString gatewayURL = fx.gateway.baseURL() + QStringLiteral("/v1");
    QCOMPARE(fx.model->session().gatewayBaseURL(), std::optional<QString>(gatewayURL));
    QCOMPARE(fx.model->session().password(), QString());
    // The stored secret is compared with the token the session holds, which ties the keychain item
    // to this very sign-in and not merely to some item under the right key.
    QCOMPARE(fx.platform.keychainStore->items.value({kService, kPhone}),
             *fx.model->session().token());
    QCOMPARE(fx.platform.defaultsStore->values.value(QStringLiteral("CorvaneSavedAccount")),
             QVariant(kPhone));
    QCOMPARE(fx.platform.defaultsStore->values.value(QStringLiteral("CorvaneGatewayBaseURL")),
             QVariant(gatewayURL));
    // The token never lands in the defaults.
    for (const QVariant& value : fx.platform.defaultsStore->values) {
      // Searches for the token as a substring, so a value that embeds it in a longer string, such
      // as a URL or serialized JSON, is caught as well.
      QVERIFY(!value.toString().contains(*fx.model->session().token()));
    }

    const QJsonObject login =
        fx.gateway.requestsTo(QStringLiteral("/launcher/login"))[0].toObject();
    // The login is sent before a token exists, so the gateway must have logged no authorization
    // for it.
    QVERIFY(login.value(QStringLiteral("authorization")).isNull());
    // refresh() followed: balance, usage and the catalog, each with the token.
    for (const QString& path : {QStringLiteral("/launcher/me"), QStringLiteral("/launcher/usage"),
                                QStringLiteral("/launcher/models")}) {
      // The three requests start after the login answer and arrive in no guaranteed order, so each
      // count is waited for. A failed wait leaves the test, which keeps the index 0 on the next
      // line valid.
      QTRY_COMPARE_WITH_TIMEOUT(fx.gateway.requestsTo(path).size(), 1, 10000);
      QCOMPARE(fx.gateway.requestsTo(path)[0].toObject().value(QStringLiteral("authorization")),
               QJsonValue(QStringLiteral("Bearer ") + *fx.model->session().token()));
    }
  }

  // The name the service sends is shown on one line, in its own order.
  void usernameIsShownAsText() {
    ViewModelFixture fx;
    QJsonObject account = seededAccount(kPhone, QStringLiteral("secret1"));
    account.insert(QStringLiteral("username"), QStringLiteral("小王\n\u202e1234\u200b"));
    fx.gateway.seedAccount(account);
    fx.typePhone(kPhone);
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->session().accountExists(), std::optional<bool>(true),
                              10000);
    fx.model->session().setPassword(QStringLiteral("secret1"));
    fx.model->session().submitAccount();
    QVERIFY2(fx.waitForStatus(QStringLiteral("已连接 · 小王1234")),
             qPrintable(fx.model->statusLine().text()));

    LauncherSettings settings = ViewModelFixture::trialBuild();
    settings.serverBaseURL = fx.gateway.baseURL();
    // A second model on the same platform services stands for the next start of the launcher. It
    // finds the session that the sign-in above saved and must clean the name in the same way on
    // the restore path.
    LauncherViewModel next(settings, fx.platform.services);
    next.session().restoreSavedSession();
    QTRY_COMPARE_WITH_TIMEOUT(next.statusLine().text(), QStringLiteral("已连接 · 小王1234"), 10000);
  }

  // Nothing is seeded, so the check answers false. The same submitAccount call that signs in an
  // existing number must then send a registration, and its answer alone must leave the user signed
  // in.
  void registrationOfANewNumber() {
    ViewModelFixture fx;
    fx.typePhone(kPhone);
    QTRY_COMPARE_WITH_TIMEOUT(fx.model->session().accountExists(), std::optional<bool>(false),
                              10000);
    fx.model->session().setPassword(QStringLiteral("secret1"));
    fx.model->session().submitAccount();
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().loggedIn(), 10000);
    // Only the prefix is compared, because the test gives the service no user name for this
    // account.
    QVERIFY2(fx.model->statusLine().text().startsWith(QStringLiteral("已连接 · ")),
             qPrintable(fx.model->statusLine().text()));
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/register")).size(), 1);
  }

  // Each failed sign-in shows the service's message or the fallback, then checks the number
  // again so the form follows the service.
  void failedSignIns_data() {
    // The exists column decides whether failedSignIns seeds the account, and so whether the submit
    // becomes a login or a registration.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("status");
    // An empty fault tells failedSignIns to type a wrong password; the gateway then refuses the
    // login by itself, without an injected answer.
    QTest::newRow("wrong password") << true << QJsonObject{} << QStringLiteral("手机号或密码错误");
    // For a registration, status 200 is not counted as success, so the row expects the fallback
    // text for registrations.
    QTest::newRow("registration answered 200")
        << false
        << QJsonObject{{QStringLiteral("path"), QStringLiteral("/launcher/register")},
                       {QStringLiteral("status"), 200}}
        << QStringLiteral("注册失败，请稍后重试");
    // The body is a plain string with no detail field to read, so the fallback text for logins is
    // expected.
    QTest::newRow("login 500 without detail")
        << true
        << QJsonObject{{QStringLiteral("path"), QStringLiteral("/launcher/login")},
                       {QStringLiteral("status"), 500},
                       {QStringLiteral("body"), QStringLiteral("oops")}}
        << QStringLiteral("登录失败，请检查手机号和密码");
    // A detail that is itself an object is unwrapped, and the inner text is what the user sees.
    QTest::newRow("nested detail")
        << true
        << QJsonObject{{QStringLiteral("path"), QStringLiteral("/launcher/login")},
                       {QStringLiteral("status"), 403},
                       {QStringLiteral("body"),
                        QJsonObject{{QStringLiteral("detail"),
                                     QJsonObject{{QStringLiteral("detail"),
                                                  QStringLiteral("账号已停用")}}}}}}
        << QStringLiteral("账号已停用");
    // The pointer /user/balance removes the field, and the message names it in dotted form as
    // user.balance.
    QTest::newRow("answer not understood")
        << true
        << QJsonObject{{QStringLiteral("path"), QStringLiteral("/launcher/login")},
                       {QStringLiteral("omit"), QJsonArray{QStringLiteral("/user/balance")}}}
        << QStringLiteral("登录响应无法识别：缺少字段 user.balance");
    // The gateway gets the key and goes on the helper's command line: one plain secure address.
    const QString unusableGateway =
        QStringLiteral("登录响应无法识别：gateway_base_url 不是可用的网关地址");
    for (const auto& [name, url] : std::initializer_list<std::pair<const char*, QString>>{
             {"gateway on plain http", QStringLiteral("http://gateway.example.com/v1")},
             {"gateway with a line break", QStringLiteral("https://gateway.example.com/v1\n--x")},
             {"gateway with a trailing space", QStringLiteral("https://gateway.example.com/v1 ")},
             {"gateway with a tab", QStringLiteral("https://gateway.example.com/\tv1")},
             {"gateway with user info", QStringLiteral("https://user:pw@gateway.example.com/v1")},
             {"gateway with a fragment", QStringLiteral("https://gateway.example.com/v1#top")},
             {"gateway not a URL", QStringLiteral("gateway")},
         }) {
      // merge replaces one field in the gateway's normal login answer and leaves the rest valid,
      // so a refusal can only come from the address.
      QTest::newRow(name) << true
                          << QJsonObject{{QStringLiteral("path"),
                                          QStringLiteral("/launcher/login")},
                                         {QStringLiteral("merge"),
                                          QJsonObject{{QStringLiteral("gateway_base_url"), url}}}}
                          << unusableGateway;
    }
    // The token goes into the header of every later request: token characters only.
    const QString unusableToken = QStringLiteral("登录响应无法识别：access_token 不是有效的令牌");
    // Each value has one defect. The NUL is appended as a QChar and kept by QString; code that
    // read the value as a C string would stop at cvs_1 and see a well-formed token. In bearer
    // token syntax = may stand only at the end, which is why cvs=1 is refused.
    for (const auto& [name, token] : std::initializer_list<std::pair<const char*, QString>>{
             {"token with a header after a line break", QStringLiteral("cvs_1\r\nX-Injected: 1")},
             {"token with a line feed", QStringLiteral("cvs_1\nX")},
             {"token with a space", QStringLiteral("cvs 1")},
             {"token with a quote", QStringLiteral("cvs_\"1")},
             {"token with a NUL", QStringLiteral("cvs_1") + QChar(u'\0') + QStringLiteral("x")},
             {"token with a non-ASCII letter", QStringLiteral("cvs_令牌")},
             {"token with = inside", QStringLiteral("cvs=1")},
             {"empty token", QString()},
         }) {
      QTest::newRow(name) << true
                          << QJsonObject{{QStringLiteral("path"),
                                          QStringLiteral("/launcher/login")},
                                         {QStringLiteral("merge"),
                                          QJsonObject{{QStringLiteral("access_token"), token}}}}
                          << unusableToken;
    }
  }

  // A gateway on plain http is accepted on loopback in a trial build only (a normal build's
  // service is on https, and the answer names the same host on plain http).
  void loopbackGatewayOnlyInATrialBuild_data() {
    QTest::addColumn<bool>("trial");
    QTest::newRow("trial build") << true;
    QTest::newRow("normal build") << false;
  }

  void loopbackGatewayOnlyInATrialBuild() {
    QFETCH(bool, trial);
    LauncherSettings settings;
    settings.isTrial = trial;
    ViewModelFixture fx(settings);
    QVERIFY2(fx.gateway.isRunning(), qPrintable(fx.gateway.failure()));
    // Keeps the gateway's own host and port and forces the scheme to http, so both rows offer a
    // plain address on loopback and differ only in the build type.
    QUrl plain(fx.gateway.baseURL() + QStringLiteral("/v1"));
    plain.setScheme(QStringLiteral("http"));
    fx.gateway.addFault({{QStringLiteral("path"), QStringLiteral("/launcher/login")},
                         {QStringLiteral("merge"),
                          QJsonObject{{QStringLiteral("gateway_base_url"), plain.toString()}}}});
    fx.gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
    fx.model->session().setAccount(kPhone);
    fx.model->session().checkAccountStatus(false);
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().accountExists().has_value(), 10000);
    fx.model->session().setPassword(QStringLiteral("secret1"));
    fx.model->session().submitAccount();
    if (trial) {
      QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().loggedIn(), 10000);
      QCOMPARE(fx.model->session().gatewayBaseURL(), std::optional<QString>(plain.toString()));
      return;
    }
    // The same message as for the malformed addresses in failedSignIns: to a normal build a plain
    // loopback address is just another unusable one.
    QVERIFY2(
        fx.waitForStatus(QStringLiteral("登录响应无法识别：gateway_base_url 不是可用的网关地址")),
        qPrintable(fx.model->statusLine().text()));
    QVERIFY(!fx.model->session().loggedIn());
    // The login itself was answered with a token, so an empty keychain shows that the whole answer
    // is checked before any of it is stored.
    QVERIFY(fx.platform.keychainStore->items.isEmpty());
  }

  void failedSignIns() {
    QFETCH(bool, exists);
    QFETCH(QJsonObject, fault);
    QFETCH(QString, status);
    ViewModelFixture fx;
    if (exists) fx.gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
    fx.model->session().setAccount(kPhone);
    fx.model->session().checkAccountStatus(false);
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().accountExists().has_value(), 10000);
    // Added only after the account-status answer, so the form already knows whether the number
    // exists and the submit goes straight to login or register. Clearing the log next makes the
    // single check expected below the one that follows the failure.
    if (!fault.isEmpty()) fx.gateway.addFault(fault);
    fx.gateway.clearRequests();
    // Only the row without a fault uses the wrong password. The others send the right one, so
    // their failure comes from the injected answer.
    fx.model->session().setPassword(exists && fault.isEmpty() ? QStringLiteral("wrong-1")
                                                              : QStringLiteral("secret1"));
    fx.model->session().submitAccount();
    QVERIFY2(fx.waitForStatus(status), qPrintable(fx.model->statusLine().text()));
    QVERIFY(!fx.model->session().loggedIn());
    QVERIFY(!fx.model->session().token().has_value());
    QVERIFY(fx.platform.keychainStore->items.isEmpty());
    QCOMPARE(fx.model->statusLine().kindName(), QStringLiteral("error"));
    // Rows whose answer could not be understood are left out here; the repeated check is asserted
    // only for the other failures.
    if (!status.startsWith(QStringLiteral("登录响应无法识别"))) {
      QTRY_COMPARE_WITH_TIMEOUT(
          fx.gateway.requestsTo(QStringLiteral("/launcher/account-status")).size(), 1, 10000);
      // The number is checked again; the reason stays until the user acts.
      QTRY_VERIFY_WITH_TIMEOUT(!fx.model->session().checkingAccount(), 10000);
      // Gives a late update time to overwrite the line. In submitBeforeTheCheckAnswered the
      // check's answer replaces a progress text; here the same kind of answer must leave the error
      // in place.
      QTest::qWait(50);
      QCOMPARE(fx.model->statusLine().text(), status);
      QCOMPARE(fx.model->statusLine().kindName(), QStringLiteral("error"));
    }
  }

  // A dead service shows the system's reason, not the generic sign-in text.
  void signInWithTheServiceDown() {
    auto fx = std::make_unique<ViewModelFixture>();
    fx->gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
    fx->model->session().setAccount(kPhone);
    fx->model->session().checkAccountStatus(false);
    QTRY_VERIFY_WITH_TIMEOUT(fx->model->session().accountExists().has_value(), 10000);
    // Stopped only once the account is known to exist. Stopped earlier, the submit would start a
    // check instead of a login, and the failure shown would be the check's.
    fx->gateway.stop();
    fx->model->session().setPassword(QStringLiteral("secret1"));
    fx->model->session().submitAccount();
    QTRY_VERIFY2_WITH_TIMEOUT(
        fx->model->statusLine().text().startsWith(QStringLiteral("无法连接服务：")),
        qPrintable(fx->model->statusLine().text()), 10000);
    // Named as a network failure in the user's words, the system's own text after it.
    QVERIFY2(
        fx->model->statusLine().text().startsWith(QStringLiteral("无法连接服务：连接被拒绝")) &&
            fx->model->statusLine().text().endsWith(QStringLiteral("）")),
        qPrintable(fx->model->statusLine().text()));
    QCOMPARE(fx->model->statusLine().kindName(), QStringLiteral("error"));
  }

  // The password and the token never travel in clear: a service on plain http is reached only by
  // a trial build, and only on loopback; otherwise nothing is sent and the address is named.
  void plainHttpServiceOnlyInATrialBuild_data() {
    QTest::addColumn<bool>("trial");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reached");
    QTest::newRow("normal build, 127.0.0.1") << false << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("normal build, localhost") << false << QStringLiteral("localhost") << false;
    QTest::newRow("trial build, 127.0.0.1") << true << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("trial build, localhost") << true << QStringLiteral("localhost") << true;
    QTest::newRow("trial build, 127.0.0.2") << true << QStringLiteral("127.0.0.2") << false;
  }

  void plainHttpServiceOnlyInATrialBuild() {
    QFETCH(bool, trial);
    QFETCH(QString, host);
    QFETCH(bool, reached);
    DevGatewayServer gateway;
    QVERIFY2(gateway.isRunning(), qPrintable(gateway.failure()));
    gateway.seedAccount(seededAccount(kPhone, QStringLiteral("secret1")));
    QUrl service(gateway.baseURL());
    service.setHost(host);
    MemoryPlatform platform;
    // A saved session gives restoreSavedSession a token it could send. Without one, the absence of
    // requests would say nothing about the restore path.
    platform.keychainStore->items.insert({kService, kPhone}, QStringLiteral("cvs_saved"));
    platform.defaultsStore->values.insert(QStringLiteral("CorvaneSavedAccount"), kPhone);
    LauncherSettings settings;
    settings.isTrial = trial;
    settings.serverBaseURL = service.toString();
    LauncherViewModel model(settings, platform.services);
    if (reached) {
      model.session().setAccount(kPhone);
      model.session().checkAccountStatus(true);
      QTRY_COMPARE_WITH_TIMEOUT(model.session().accountExists(), std::optional<bool>(true), 10000);
      return;
    }
    const QString refused = QStringLiteral("服务地址无效：") + settings.serverBaseURL;
    model.session().restoreSavedSession();
    QCOMPARE(model.statusLine().text(), refused);
    model.session().setAccount(kPhone);
    model.session().checkAccountStatus(true);
    // A refused check must not raise the checking flag, since no answer would ever come to lower
    // it.
    QVERIFY(!model.session().checkingAccount());
    model.session().setPassword(QStringLiteral("secret1"));
    model.session().submitAccount();
    QTest::qWait(200);
    QCOMPARE(model.statusLine().text(), refused);
    // Counts requests to any path, so it covers the restore, the check and the submit together,
    // after the 200 ms wait for stragglers.
    QCOMPARE(gateway.requests().size(), 0);
  }

  // A service address that makes no request URL is named at start; nothing waits for an answer.
  void unusableServiceURL() {
    MemoryPlatform platform;
    LauncherSettings settings;
    DevGatewayServer gateway;
    settings.serverBaseURL = gateway.baseURL() + QStringLiteral(" ");
    LauncherViewModel model(settings, platform.services);
    // Nothing was saved on this platform, so the address has to be reported even when there is no
    // session to restore.
    model.session().restoreSavedSession();
    QTRY_COMPARE_WITH_TIMEOUT(model.statusLine().text(),
                              QStringLiteral("服务地址无效：") + settings.serverBaseURL, 10000);
    // A valid number, so it is the address and not the input that stops the check.
    model.session().setAccount(kPhone);
    model.session().checkAccountStatus(true);
    QVERIFY(!model.session().checkingAccount());
    QCOMPARE(model.statusLine().text(), QStringLiteral("服务地址无效：") + settings.serverBaseURL);
  }
};

// Runs the slots under a QCoreApplication, which provides the event loop that the network calls
// need without requiring a display. The .moc include below is needed because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(SignInTest)
#include "sign_in_test.moc"
