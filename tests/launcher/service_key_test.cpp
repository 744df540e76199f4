// The gateway key as the service hands it out: a key that would mean more than itself in
// CODEX_HOME/.env, in Codex Desktop's environment or in a header is refused where it enters (the
// sign-in answer, the key endpoint, the keychain) and never reaches the helper. Against devgateway
// on 127.0.0.1 with a stand-in helper that records its runs and hands them to the real one.
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include "control_fixture.h"
#include "service/gateway_key.h"
#include "service/session_store.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kUnusableLoginKey = QStringLiteral("登录响应无法识别：api_key 不是可用的网关密钥");
const QString kUnusableCreatedKey =
    QStringLiteral("Codex 配置失败，请联系作者：key 不是可用的网关密钥");

// Every file below `root` with its bytes and permissions.
QMap<QString, QPair<QByteArray, QFileDevice::Permissions>> snapshot(const QString& root) {
  QMap<QString, QPair<QByteArray, QFileDevice::Permissions>> files;
  for (const QString& name : filesBelow(root)) {
    const QString path = root + u'/' + name;
    files.insert(name, {readBytes(path), QFileInfo(path).permissions()});
  }
  return files;
}

// A helper that appends its command and whether it was given a key to `log`, then runs the real
// one.
QString recordingHelper(const QTemporaryDir& dir, const QString& log) {
  const QString path = dir.filePath(QStringLiteral("recording-helper"));
  writeBytes(path,
             "#!/bin/sh\nprintf '%s key=%s\\n' \"$1\" \"${CORVANE_BEARER_TOKEN+given}\" >> '" +
                 log.toUtf8() + "'\nexec '" + kRealHelper.toUtf8() + "' \"$@\"\n");
  QFile::setPermissions(path,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

QString hugeKey() {
  return QStringLiteral("sk-gw-") + QString(200 * 1024, u'a');
}

// The keys a hostile or broken service might send.
void addHostileKeyRows() {
  QTest::addColumn<QString>("key");
  QTest::newRow("braced variable") << QStringLiteral("sk-gw-${OPENAI_API_KEY}");
  QTest::newRow("bare variable") << QStringLiteral("sk-gw-$OPENAI_API_KEY");
  QTest::newRow("single quotes") << QStringLiteral("sk-gw-'x'-0001");
  QTest::newRow("double quotes") << QStringLiteral("sk-gw-\"x\"-0001");
  QTest::newRow("hash") << QStringLiteral("sk-gw-abc#comment");
  QTest::newRow("backslash") << QStringLiteral("sk-gw-abc\\ndef");
  QTest::newRow("space") << QStringLiteral("sk-gw-abc def");
  QTest::newRow("newline") << QStringLiteral("sk-gw-abc\nCORVANE_API_KEY=sk-gw-planted");
  QTest::newRow("header injection") << QStringLiteral("sk-gw-abc\r\nX-Injected: 1");
  QTest::newRow("non-ASCII") << QStringLiteral("sk-gw-ключ-0001");
  QTest::newRow("too short") << QStringLiteral("sk-gw-1");
  QTest::newRow("200 KB") << hugeKey();
}

}  // namespace

class ServiceKeyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
      QSKIP("sqlite3 is needed to build the state database");
    }
  }

  void rule_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("usable");
    QTest::newRow("service shape")
        << QStringLiteral("sk-cv-0123456789abcdef0123456789abcdef0123456789abcdef") << true;
    QTest::newRow("project shape") << QStringLiteral("sk-proj-Ab3_xY-9z.QrSt~uv+wX/yz==") << true;
    QTest::newRow("shortest") << QStringLiteral("sk-gw-12") << true;
    QTest::newRow("longest") << QStringLiteral("sk-gw-") + QString(506, u'a') << true;
    QTest::newRow("one too long") << QStringLiteral("sk-gw-") + QString(507, u'a') << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("leading space") << QStringLiteral(" sk-gw-abcdef") << false;
    QTest::newRow("NUL") << QStringLiteral("sk-gw-abc") + QChar(u'\0') + QStringLiteral("def")
                         << false;
    QTest::newRow("full-width letters") << QStringLiteral("sk-gw-ａｂｃｄ") << false;
    QTest::newRow("zero-width space") << QStringLiteral("sk-gw-abc\u200Bdef") << false;
    for (const auto& [name, key] : std::initializer_list<std::pair<const char*, QString>>{
             {"braced variable", QStringLiteral("sk-gw-${OPENAI_API_KEY}")},
             {"newline", QStringLiteral("sk-gw-abc\ndef")},
             {"200 KB", hugeKey()}}) {
      QTest::newRow(name) << key << false;
    }
  }

  void rule() {
    QFETCH(QString, key);
    QFETCH(bool, usable);
    QCOMPARE(isUsableGatewayKey(key), usable);
  }

  void fromTheSignInAnswer_data() { addHostileKeyRows(); }

  // The sign-in answer carries the account's key: with a hostile one the answer is not
  // understood, nothing is signed in or stored, and the primary action never runs the helper.
  void fromTheSignInAnswer() {
    QFETCH(QString, key);
    QTemporaryDir scripts;
    const QString log = scripts.filePath(QStringLiteral("helper-runs"));
    ControlFixture fx(true, recordingHelper(scripts, log));
    fx.home.writeConfigAndCache();
    const auto before = snapshot(fx.home.path);
    fx.gateway.seedAccount(
        {{QStringLiteral("account"), kPhone},
         {QStringLiteral("password"), QStringLiteral("secret1")},
         {QStringLiteral("api_key"), QJsonObject{{QStringLiteral("key"), key}}}});
    fx.model->session().setAccount(kPhone);
    fx.model->session().checkAccountStatus(false);
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().accountExists().has_value(), 10000);
    fx.model->session().setPassword(QStringLiteral("secret1"));
    fx.model->session().submitAccount();
    QVERIFY2(fx.sawStatus(kUnusableLoginKey), qPrintable(fx.statuses.join(u" | ")));
    QVERIFY(!fx.model->session().loggedIn());
    QVERIFY(!fx.model->session().token().has_value());
    QVERIFY(!fx.model->session().apiKey().has_value());
    QVERIFY(fx.platform.keychainStore->items.isEmpty());

    fx.model->windowFirstShown();
    QVERIFY(fx.settle());
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("请先登录"));
    QVERIFY2(!readBytes(log).contains("configure"), readBytes(log).constData());
    QVERIFY(snapshot(fx.home.path) == before);
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop).has_value());
  }

  void fromTheKeyEndpoint_data() { addHostileKeyRows(); }

  // Signed in without a key, the primary action asks the key endpoint for one: a hostile answer
  // stops the configuration before the helper is given any key, and the home stays as it was.
  void fromTheKeyEndpoint() {
    QFETCH(QString, key);
    QTemporaryDir scripts;
    const QString log = scripts.filePath(QStringLiteral("helper-runs"));
    ControlFixture fx(true, recordingHelper(scripts, log));
    fx.home.writeConfigAndCache();
    QVERIFY(fx.signIn());
    QVERIFY(!fx.model->session().apiKey().has_value());
    fx.model->windowFirstShown();
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QVERIFY(fx.settle());
    const auto before = snapshot(fx.home.path);
    fx.gateway.addFault({{QStringLiteral("path"), QStringLiteral("/launcher/api-key")},
                         {QStringLiteral("merge"), QJsonObject{{QStringLiteral("key"), key}}}});

    fx.gateway.clearRequests();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY2(fx.sawStatus(kUnusableCreatedKey), qPrintable(fx.statuses.join(u" | ")));
    QVERIFY(fx.settle());
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/api-key")).size(), 1);
    // Nor does the key go into a header: the gateway's model list is not asked for with it.
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/v1/models")).size(), 0);
    QVERIFY(!fx.model->session().apiKey().has_value());
    QVERIFY(!fx.platform.keychainStore->items.contains(
        {QString::fromLatin1(SessionStore::kGatewayKeyService), kPhone}));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    const QByteArray runs = readBytes(log);
    QVERIFY2(!runs.contains("configure") && !runs.contains("key=given"), runs.constData());
    QVERIFY(snapshot(fx.home.path) == before);
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop).has_value());
  }

  // An empty key in the sign-in answer is no key, as before: the sign-in stands and the
  // configuration will create one.
  void emptyKeyInTheSignInAnswer() {
    ControlFixture fx;
    fx.gateway.seedAccount(
        {{QStringLiteral("account"), kPhone},
         {QStringLiteral("password"), QStringLiteral("secret1")},
         {QStringLiteral("api_key"), QJsonObject{{QStringLiteral("key"), QString()}}}});
    fx.model->session().setAccount(kPhone);
    fx.model->session().checkAccountStatus(false);
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().accountExists().has_value(), 10000);
    fx.model->session().setPassword(QStringLiteral("secret1"));
    fx.model->session().submitAccount();
    QTRY_VERIFY_WITH_TIMEOUT(fx.model->session().loggedIn(), 10000);
    QVERIFY(!fx.statuses.contains(kUnusableLoginKey));
    QVERIFY(fx.model->session().apiKey().value_or(QString()).isEmpty());
  }

  // A key kept in the keychain by an older launcher, which took any key, counts as none: the
  // next configuration creates a fresh one.
  void storedKeyThatNoLongerPasses() {
    ControlFixture fx;
    fx.platform.keychainStore->items.insert(
        {QString::fromLatin1(SessionStore::kGatewayKeyService), kPhone},
        QStringLiteral("sk-gw-${OPENAI_API_KEY}"));
    QVERIFY(fx.signIn());
    QTest::qWait(200);  // the keychain answers through the event loop
    QVERIFY(!fx.model->session().apiKey().has_value());
  }

  // The key endpoint makes a new key for every request it gets, and the service has no way to
  // tell a request sent again from a new one: a connection that drops before the answer is an
  // outage the status names, not a reason to ask again. The service holds one key, the home is
  // as it was, and the next press asks once more and goes on.
  void aDroppedKeyRequestIsSentOnce() {
    ControlFixture fx;
    fx.home.writeConfigAndCache();
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.settle());
    const auto before = snapshot(fx.home.path);
    fx.gateway.addFault({{QStringLiteral("path"), QStringLiteral("/launcher/api-key")},
                         {QStringLiteral("drop"), true},
                         {QStringLiteral("times"), 1}});
    fx.gateway.clearRequests();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(QTest::qWaitFor(
        [&] {
          return fx.model->statusLine().text().startsWith(
              QStringLiteral("Codex 配置失败：无法连接服务："));
        },
        20000));
    QVERIFY(fx.settle());
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/api-key")).size(), 1);
    const auto keysOnTheService = [&] {
      const auto answer = fx.gateway.call("GET", QStringLiteral("/__test/accounts/") + kPhone);
      return QJsonDocument::fromJson(answer.body)
          .object()
          .value(QStringLiteral("keys"))
          .toArray()
          .size();
    };
    QCOMPARE(keysOnTheService(), 1);
    QVERIFY(!fx.model->session().apiKey().has_value());
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QVERIFY(snapshot(fx.home.path) == before);

    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(QTest::qWaitFor([&] { return fx.model->session().apiKey().has_value(); }, 20000));
    QVERIFY(fx.settle());
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/api-key")).size(), 2);
    QCOMPARE(keysOnTheService(), 2);
  }
};

QTEST_GUILESS_MAIN(ServiceKeyTest)
#include "service_key_test.moc"
