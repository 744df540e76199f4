// The rules the launcher's requests follow, without a server: the request URL made of the
// service address and a path, the transport rule for the service, the session token's
// characters, query value encoding, the same-origin rule for credentials on redirects, and what a
// transport failure says.
#include <QNetworkReply>
#include <QString>
#include <QTest>
#include <QUrl>

#include "query_value_rows.h"
#include "service/service_api.h"
#include "service/service_client.h"
#include "service/session_token.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;
using namespace Qt::StringLiterals;

// Checks functions that turn a value straight into an answer, so no slot leaves state behind and
// their order does not matter. Qt Test pairs a slot with the one of the same name ending in _data:
// the table is filled first, then the test body runs once per row. QFETCH finds a column by its
// name and type, so a renamed or retyped column must change in both places. Several slots share
// their name with the function they test, which is why those calls are written with the full
// namespace.
class ServiceRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void requestURL_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");  // empty: no URL
    QTest::newRow("http with port") << u"http://127.0.0.1:8080"_s << u"/launcher/me"_s
                                    << u"http://127.0.0.1:8080/launcher/me"_s;
    QTest::newRow("https with query")
        << u"https://api.corvane.com"_s << u"/launcher/account-status?account=13800138000"_s
        << u"https://api.corvane.com/launcher/account-status?account=13800138000"_s;
    // The path is appended to the base, not resolved against it as a link would be: resolving
    // "/launcher/me" would replace "/api" and lose the gateway's prefix.
    QTest::newRow("base with a path") << u"https://gw.example.test/api"_s << u"/launcher/me"_s
                                      << u"https://gw.example.test/api/launcher/me"_s;
    // The two texts are joined as they stand, so a slash at the end of the base is kept and shows
    // up as a second one.
    QTest::newRow("trailing slash gives a double slash")
        << u"http://127.0.0.1:8080/"_s << u"/launcher/me"_s
        << u"http://127.0.0.1:8080//launcher/me"_s;
    QTest::newRow("no scheme") << u"api.corvane.com"_s << u"/launcher/me"_s << QString();
    QTest::newRow("no scheme, with port") << u"127.0.0.1:8080"_s << u"/launcher/me"_s << QString();
    QTest::newRow("empty base") << QString() << u"/launcher/me"_s << QString();
    // Without a base or a leading slash the joined text is just "launcher/me", which has neither
    // scheme nor host.
    QTest::newRow("relative path") << QString() << u"launcher/me"_s << QString();
    QTest::newRow("absolute path without host") << u"/api"_s << u"/launcher/me"_s << QString();
    // This base has a host, so it is the scheme alone that rules it out.
    QTest::newRow("ftp") << u"ftp://files.example.test"_s << u"/launcher/me"_s << QString();
    QTest::newRow("file") << u"file:///tmp"_s << u"/launcher/me"_s << QString();
    QTest::newRow("scheme without host") << u"https://"_s << u"/launcher/me"_s << QString();
    QTest::newRow("space in host")
        << u"https://api corvane.com"_s << u"/launcher/me"_s << QString();
    QTest::newRow("leading space")
        << u" https://api.corvane.com"_s << u"/launcher/me"_s << QString();
    // After joining, this space sits between host and path, so trimming the finished text would
    // not remove it.
    QTest::newRow("trailing space")
        << u"https://api.corvane.com "_s << u"/launcher/me"_s << QString();
  }

  void requestURL() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // Unqualified, the name would find this slot, which takes no arguments.
    const auto url = corvane::launcher::requestURL(base, path);
    // A missing URL becomes an empty string, which is how the rows with an empty expected value
    // match.
    QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), expected);
  }

  // The service's own requests: https, or in a trial build plain http on loopback.
  void serviceURL_data() {
    QTest::addColumn<QString>("base");
    // The two flags are the expected results for the second constructor argument of ServiceApi:
    // normal for false, trial for true.
    QTest::addColumn<bool>("normal");
    QTest::addColumn<bool>("trial");
    QTest::newRow("https") << u"https://api.corvane.com"_s << true << true;
    QTest::newRow("https on loopback") << u"https://127.0.0.1:8443"_s << true << true;
    QTest::newRow("upper-case HTTPS") << u"HTTPS://api.corvane.com"_s << true << true;
    QTest::newRow("http elsewhere") << u"http://api.corvane.com"_s << false << false;
    QTest::newRow("http 127.0.0.1") << u"http://127.0.0.1:8080"_s << false << true;
    QTest::newRow("http localhost") << u"http://localhost:8080"_s << false << true;
    QTest::newRow("http ::1") << u"http://[::1]:8080"_s << false << true;
    QTest::newRow("http 127.0.0.2") << u"http://127.0.0.2:8080"_s << false << false;
    // A test on the start of the host would accept this name, which DNS may point at any machine.
    QTest::newRow("http loopback-looking name")
        << u"http://127.0.0.1.example.com"_s << false << false;
    QTest::newRow("no scheme") << u"api.corvane.com"_s << false << false;
  }

  void serviceURL() {
    QFETCH(QString, base);
    QFETCH(bool, normal);
    QFETCH(bool, trial);
    const QString path = u"/launcher/me"_s;
    QCOMPARE(ServiceApi(base, false).url(path).has_value(), normal);
    QCOMPARE(ServiceApi(base, true).url(path).has_value(), trial);
    // Each row that is accepted at all is accepted in trial mode, so this one comparison covers
    // them. It shows that the transport rule decides whether there is a URL and does not alter it.
    if (trial)
      QCOMPARE(ServiceApi(base, true).url(path), corvane::launcher::requestURL(base, path));
  }

  void sessionToken_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("devgateway's form") << u"cvs_0123456789abcdef"_s << true;
    QTest::newRow("JWT") << u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln-_x"_s << true;
    QTest::newRow("base64 with padding") << u"YWJj+/9=="_s << true;
    QTest::newRow("every other token character") << u"a~b.c-d_e"_s << true;
    QTest::newRow("one character") << u"x"_s << true;
    QTest::newRow("empty") << QString() << false;
    // Padding needs at least one other character before it, and may stand only at the end, as the
    // next row shows.
    QTest::newRow("padding only") << u"=="_s << false;
    QTest::newRow("= inside") << u"a=b"_s << false;
    // In a header value, CR LF would end the line and make the rest a header of its own.
    QTest::newRow("CR LF and a header") << u"t\r\nX-Injected: 1"_s << false;
    QTest::newRow("line feed") << u"t\n"_s << false;
    QTest::newRow("carriage return") << u"t\r"_s << false;
    QTest::newRow("tab") << u"t\tu"_s << false;
    QTest::newRow("space") << u"t u"_s << false;
    QTest::newRow("leading space") << u" t"_s << false;
    QTest::newRow("NUL") << u"t"_s + QChar(u'\0') << false;
    // DEL lies above the printable ASCII characters, so a check for codes below 0x20 would miss
    // it.
    QTest::newRow("DEL") << u"t\x7f"_s << false;
    QTest::newRow("colon") << u"t:u"_s << false;
    QTest::newRow("comma") << u"t,u"_s << false;
    QTest::newRow("quote") << u"t\"u"_s << false;
    QTest::newRow("non-ASCII letter") << u"tö"_s << false;
    // Unicode counts this as a letter, so a test such as QChar::isLetter would let it through; the
    // rule has to be on ASCII.
    QTest::newRow("full-width letter") << u"ｔ"_s << false;
    QTest::newRow("line separator") << u"t\u2028u"_s << false;
    QTest::newRow("right-to-left override") << u"t\u202eu"_s << false;
  }

  void sessionToken() {
    QFETCH(QString, token);
    QFETCH(bool, accepted);
    QCOMPARE(isSessionToken(token), accepted);
  }

  // The shared rows must provide the columns "value" and "encoded", both QString, which the test
  // body fetches.
  void percentEncodedQueryValue_data() { addQueryValueRows(); }

  void percentEncodedQueryValue() {
    QFETCH(QString, value);
    QFETCH(QString, encoded);
    QCOMPARE(corvane::launcher::percentEncodedQueryValue(value), encoded);
  }

  void sameOrigin_data() {
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("same");
    // Host case, an explicit default port and the path make no difference: 443 is what https means
    // without a port.
    QTest::newRow("same") << u"https://a.example/x"_s << u"https://A.example:443/y"_s << true;
    QTest::newRow("other host") << u"https://a.example/x"_s << u"https://b.example/x"_s << false;
    QTest::newRow("other port") << u"http://127.0.0.1:80/"_s << u"http://127.0.0.1:81/"_s << false;
    QTest::newRow("https to http") << u"https://a.example/"_s << u"http://a.example/"_s << false;
    // A move to https counts as another origin as well, although it is the stricter scheme.
    QTest::newRow("http to https") << u"http://a.example/"_s << u"https://a.example/"_s << false;
  }

  void sameOrigin() {
    QFETCH(QString, origin);
    QFETCH(QString, target);
    QFETCH(bool, same);
    QCOMPARE(isSameOrigin(QUrl(origin), QUrl(target)), same);
  }

  // The body is compared byte for byte, so spacing and the field name count. The second case puts
  // quotes and a newline in the reason: they must come out escaped, or the body would no longer
  // parse as JSON.
  void transportFailureBodyForm() {
    QCOMPARE(transportFailureBody(u"Connection refused"_s),
             R"({"detail":"无法连接服务：Connection refused"})"_ba);
    QCOMPARE(transportFailureBody(u"say \"hi\"\n"_s),
             "{\"detail\":\"无法连接服务：say \\\"hi\\\"\\n\"}"_ba);
  }

  // A network failure says what happened in the user's words, the system's text after it.
  void networkFailureReasons_data() {
    // The error code travels through the table as an int and is cast back to the enum in the test
    // body.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("reason");
    using E = QNetworkReply::NetworkError;
    QTest::newRow("refused") << int(E::ConnectionRefusedError) << u"Connection refused"_s
                             << u"连接被拒绝，服务可能未运行（Connection refused）"_s;
    QTest::newRow("no host") << int(E::HostNotFoundError) << u"Host x not found"_s
                             << u"找不到服务器，请检查网络或服务地址（Host x not found）"_s;
    QTest::newRow("closed") << int(E::RemoteHostClosedError) << u"Connection closed"_s
                            << u"服务器断开了连接（Connection closed）"_s;
    QTest::newRow("timeout") << int(E::TimeoutError) << u"Socket operation timed out"_s
                             << u"连接超时（Socket operation timed out）"_s;
    QTest::newRow("tls") << int(E::SslHandshakeFailedError) << u"SSL handshake failed"_s
                         << u"安全连接失败（SSL handshake failed）"_s;
    QTest::newRow("proxy") << int(E::ProxyNotFoundError) << u"Proxy not found"_s
                           << u"代理服务器连接失败（Proxy not found）"_s;
    QTest::newRow("other") << int(E::UnknownNetworkError) << u"Network unreachable"_s
                           << u"网络错误（Network unreachable）"_s;
    // With no system text the brackets go too, so the message does not end in an empty pair.
    QTest::newRow("no system text") << int(E::TimeoutError) << QString() << u"连接超时"_s;
  }

  void networkFailureReasons() {
    QFETCH(int, error);
    QFETCH(QString, system);
    QFETCH(QString, reason);
    QCOMPARE(networkFailureReason(static_cast<QNetworkReply::NetworkError>(error), system), reason);
  }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(ServiceRulesTest)
#include "service_rules_test.moc"
