// What auth.json and config.toml say about the login and the mode.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "codex/codex_login.h"
#include "test_dir.h"

using namespace corvane::launcher;
using corvane::launcher::test::TestDir;

namespace {

// Checks what is concluded from the files of a Codex home: who is logged in, whether the gateway
// configuration still fits that login, and whose gateway key is stored. Each test is a table of
// file contents with the expected answer. nativeAuthStateOf gets the bytes directly, while the
// other functions read auth.json, config.toml or .env from a home folder made afresh for each row.
// An empty byte array means that the file is not written at all. The texts below are compared word
// for word with the descriptions returned.
const QString kNoAccount = QStringLiteral("未检测到 ChatGPT 账号，适合使用 Corvane 线路");
const QString kManaged = QStringLiteral("未检测到 ChatGPT 账号，正在使用 Corvane 线路");
const QString kAccount = QStringLiteral("已登录 ChatGPT 账号，切换线路不会影响它");
const QString kApiKey = QStringLiteral("当前是 API Key 登录，不是账号登录");

// qFatal ends the whole run. An unreadable fixture returned as empty bytes would look like a
// missing login, and QVERIFY cannot be used in a function that returns a value.
QByteArray readFixture(const QString& name) {
  QFile file(QStringLiteral(CORVANE_FIXTURES_DIR "/codex/") + name);
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(file.fileName()));
  return file.readAll();
}

// The file is closed when it goes out of scope, so the bytes are on disk before the function under
// test opens the path.
void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write(bytes);
}

}  // namespace

class CodexLoginTest : public QObject {
  Q_OBJECT

 private slots:
  void loginKinds_data() {
    QTest::addColumn<QByteArray>("auth");
    // No value means that no gateway key is known, so a key found in auth.json cannot be
    // recognised as the gateway's.
    QTest::addColumn<std::optional<QString>>("gatewayKey");
    QTest::addColumn<bool>("account");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("ownApiKey");  // Codex starts logged in with the user's own key
    const std::optional<QString> none;
    const std::optional<QString> gatewayKey = QStringLiteral("sk-cv-gateway-0001");
    QTest::newRow("missing") << QByteArray() << none << false << kNoAccount << false;
    // Content that cannot be used, here and in the next two rows, counts as no login and is not
    // reported as an error.
    QTest::newRow("not JSON") << QByteArray("{oops") << none << false << kNoAccount << false;
    QTest::newRow("array") << QByteArray("[]") << none << false << kNoAccount << false;
    QTest::newRow("empty object") << QByteArray("{}") << none << false << kNoAccount << false;
    // The tokens alone would make this a ChatGPT account, so the mark has to be looked at first.
    QTest::newRow("managed beats tokens")
        << QByteArray(R"({"corvane_managed":true,"tokens":{"id_token":"x"}})") << none << false
        << kManaged << false;
    // Only the JSON value true counts as the mark. The string is ignored, and the key then makes
    // this the user's own API-key login.
    QTest::newRow("managed as a string does not count")
        << QByteArray(R"({"corvane_managed":"true","OPENAI_API_KEY":"sk"})") << none << false
        << kApiKey << true;
    // The mode is enough by itself; no tokens are needed.
    QTest::newRow("mode ChatGPT in any case")
        << QByteArray(R"({"auth_mode":"ChatGPT"})") << none << true << kAccount << false;
    QTest::newRow("tokens object")
        << QByteArray(R"({"tokens":{"access_token":"a"}})") << none << true << kAccount << false;
    // The key equals the gateway's, but the account decides: the result is neither managed nor an
    // own API key.
    QTest::newRow("ChatGPT login holding a key too")
        << QByteArray(R"({"auth_mode":"chatgpt","OPENAI_API_KEY":"sk-cv-gateway-0001",)"
                      R"("tokens":{"id_token":"x"}})")
        << gatewayKey << true << kAccount << false;
    // The tokens object needs content to count as an account.
    QTest::newRow("empty tokens") << QByteArray(R"({"tokens":{}})") << none << false << kNoAccount
                                  << false;
    // The description and ownApiKey part ways here: the mode names an API-key login, but there is
    // no key for Codex to start with.
    QTest::newRow("mode apiKey without a key")
        << QByteArray(R"({"auth_mode":"apiKey"})") << none << false << kApiKey << false;
    QTest::newRow("key only") << QByteArray(R"({"OPENAI_API_KEY":"sk-1"})") << none << false
                              << kApiKey << true;
    // An empty key is treated like a missing one, so nothing points to a login.
    QTest::newRow("empty key only")
        << QByteArray(R"({"OPENAI_API_KEY":""})") << none << false << kNoAccount << false;
    // As `codex login --with-api-key` writes it.
    const QByteArray apiKeyLogin = readFixture(QStringLiteral("auth_apikey.json"));
    QTest::newRow("API-key login") << apiKeyLogin << none << false << kApiKey << true;
    QTest::newRow("API-key login, another gateway key")
        << apiKeyLogin << gatewayKey << false << kApiKey << true;
    // The switch back takes a login holding the gateway's key away, as the helper judges it.
    QTest::newRow("API-key login holding the gateway key")
        << QByteArray(R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-cv-gateway-0001"})")
        << gatewayKey << false << kManaged << false;
  }

  void loginKinds() {
    QFETCH(QByteArray, auth);
    QFETCH(std::optional<QString>, gatewayKey);
    QFETCH(bool, account);
    QFETCH(QString, description);
    QFETCH(bool, ownApiKey);
    // The inner parentheses are needed: braces do not shield commas from the preprocessor, which
    // would split the initializer into several macro arguments.
    QCOMPARE(nativeAuthStateOf(auth, gatewayKey),
             (NativeAuthState{account, description, ownApiKey}));
    TestDir home;
    if (!auth.isEmpty()) write(home.filePath(QStringLiteral("auth.json")), auth);
    // The reader that works from disk must reach the same verdict on the account as the one given
    // the bytes.
    QCOMPARE(chatGPTAccountOnDisk(home.path()), account);
  }

  // The requires_openai_auth flag tells whether the gateway configuration was written for a home
  // with an account. The two disagree when the flag and the presence of an account differ, in
  // either direction.
  void lineAgainstAccount_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("auth");
    QTest::addColumn<bool>("disagrees");
    const QByteArray gateway = "model_provider = \"corvane\"\n";
    const QByteArray withAuth =
        gateway + "[model_providers.corvane]\nrequires_openai_auth = true\n";
    const QByteArray account = R"({"tokens":{"a":"b"}})";
    // The account is present and the flag is not, but without the gateway as provider there is
    // nothing to disagree with.
    QTest::newRow("native config") << QByteArray("model = \"x\"\n") << account << false;
    QTest::newRow("no config") << QByteArray() << QByteArray() << false;
    QTest::newRow("gateway, no account either") << gateway << QByteArray() << false;
    QTest::newRow("gateway written without, account appeared") << gateway << account << true;
    QTest::newRow("gateway written with, account left") << withAuth << QByteArray() << true;
    QTest::newRow("gateway written with, account kept") << withAuth << account << false;
  }

  void lineAgainstAccount() {
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, auth);
    QFETCH(bool, disagrees);
    TestDir home;
    if (!config.isEmpty()) write(home.filePath(QStringLiteral("config.toml")), config);
    if (!auth.isEmpty()) write(home.filePath(QStringLiteral("auth.json")), auth);
    QCOMPARE(lineDisagreesWithAccount(home.path()), disagrees);
  }

  // Whose key Codex would send: every CORVANE_API_KEY line of .env must give the account's key,
  // and one must. A key still in our provider block (an older helper's second copy, which Codex
  // ignores) sends the home through configure again, which takes it out.
  void keyOnDisk_data() {
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("accountsKey");
    const QByteArray marked = "# corvane: gateway key line (managed)\n";
    // The text passed in must end with its own newline, or the closing marker would run on from
    // its last line.
    const auto ourBlock = [](const QByteArray& inside) {
      return "# >>> corvane provider managed start\n[model_providers.corvane]\n"
             "env_key = \"CORVANE_API_KEY\"\n" +
             inside + "# <<< corvane provider managed end\n";
    };
    const QByteArray bearer = ourBlock("experimental_bearer_token = \"sk-a\"\n");
    QTest::newRow("marked line with the key, quoted") << marked + "CORVANE_API_KEY='sk-a'\n"
                                                      << ourBlock({}) << true;
    // The config is missing here, which is no objection: the .env line alone settles the answer.
    QTest::newRow("an older helper's unquoted line") << marked + "CORVANE_API_KEY=sk-a\n"
                                                     << QByteArray() << true;
    QTest::newRow("another account's line") << marked + "CORVANE_API_KEY='sk-b'\n"
                                            << ourBlock({}) << false;
    // There is no marker comment above this line, so the marker is not required. Without export
    // and the quotes, the value is sk-a.
    QTest::newRow("quoted, exported, among other lines")
        << QByteArray("HTTPS_PROXY=http://p:1\nexport CORVANE_API_KEY=\"sk-a\"\n") << QByteArray()
        << true;
    // The token is the account's own key, and the answer is still false: its presence in the block
    // is enough, whatever its value.
    QTest::newRow("an older helper's bearer token beside the line")
        << marked + "CORVANE_API_KEY='sk-a'\n"
        << bearer << false;
    QTest::newRow("a stale bearer token in our block")
        << marked + "CORVANE_API_KEY='sk-a'\n"
        << ourBlock("experimental_bearer_token = \"sk-b\"\n") << false;
    QTest::newRow("only the bearer token") << QByteArray() << bearer << false;
    // This token stands outside the managed markers, so the search must be limited to our block
    // and leave the user's providers out of it.
    QTest::newRow("the user's own provider with a bearer token")
        << marked + "CORVANE_API_KEY='sk-a'\n"
        << QByteArray("[model_providers.mine]\nexperimental_bearer_token = \"sk-mine\"\n") +
               ourBlock({})
        << true;
    QTest::newRow("no key anywhere")
        << QByteArray("HTTPS_PROXY=http://p:1\n") << QByteArray("model = \"x\"\n") << false;
    // The whole value is compared: sk-ab begins with sk-a but is another key.
    QTest::newRow("a longer key that starts with it") << marked + "CORVANE_API_KEY='sk-ab'\n"
                                                      << QByteArray() << false;
    // Stripping the single quote would leave exactly sk-a, but an unclosed value is not accepted
    // as the key.
    QTest::newRow("a quote left open") << marked + "CORVANE_API_KEY='sk-a\n"
                                       << QByteArray() << false;
  }

  void keyOnDisk() {
    QFETCH(QByteArray, env);
    QFETCH(QByteArray, config);
    QFETCH(bool, accountsKey);
    TestDir home;
    if (!env.isEmpty()) write(home.filePath(QStringLiteral(".env")), env);
    if (!config.isEmpty()) write(home.filePath(QStringLiteral("config.toml")), config);
    // All rows are judged against sk-a as the account's key.
    QCOMPARE(gatewayKeyOnDiskIs(home.path(), QStringLiteral("sk-a")), accountsKey);
    // An empty key matches nothing, not even in the row where no key is stored and both sides
    // could pass for equal.
    QVERIFY(!gatewayKeyOnDiskIs(home.path(), QString()));
  }
};

QTEST_GUILESS_MAIN(CodexLoginTest)
#include "codex_login_test.moc"
