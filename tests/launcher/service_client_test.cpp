// The launcher's HTTP plumbing against a real devgateway on 127.0.0.1: query values, headers and
// bodies on the wire, how statuses and transport failures reach a completion, and the state
// object's queued updates and teardown with a request in flight. HTTPS trust is tested in
// service_https_test.cpp. The rules these requests
// follow are tested on their own in service_rules_test.cpp.
#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <memory>
#include <optional>

#include "app/launcher_view_model.h"
#include "devgateway_server.h"
#include "memory_platform.h"
#include "query_value_rows.h"
#include "service/payloads.h"
#include "service/service_client.h"
#include "service_outcome.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Upper bound in milliseconds for the waits below; a QTRY wait ends as soon as its condition
// holds, so a passing test rarely spends it. The timeouts passed to the client, 300 ms to 10 s,
// must stay below it, and the slow case in transportFailure() derives its delay from it.
constexpr int kWaitMs = 15000;
// Also written out as a literal in the expected bytes of sendWritesCompactJson(), so both must
// change together.
const QString kPhone = u"13800138000"_s;
const QString kPassword = u"secret-123"_s;

// One HTTP request read off a loopback socket and answered with 200 "{}", to see the exact bytes
// a client writes, which the gateway's request log does not keep.
class WireRecorder {
 public:
  // The callbacks run in the event loop of the thread that made the recorder. A test must
  // therefore wait with QTRY macros, which keep that loop turning, and not block.
  WireRecorder() {
    // No port is given, so the system picks a free one; baseURL() reads it back from the server.
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The socket is also the context object, so this connection ends when the socket is
        // deleted.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          buffer_ += socket->readAll();
          // A request may arrive in several pieces. Nothing is written until parse() has seen the
          // last one, so the client is not answered halfway through its body.
          if (!parse()) return;
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\n{}");
          // Closes after the pending bytes are written, which matches the "Connection: close" just
          // promised.
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  [[nodiscard]] QString baseURL() const {
    return u"http://127.0.0.1:"_s + QString::number(server_.serverPort());
  }
  [[nodiscard]] bool complete() const { return complete_; }
  // parse() sets the request line and headers as soon as the header block is in, while the body
  // may still be arriving. Read these three fields once complete() is true.
  QByteArray requestLine;
  QMap<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;

 private:
  // Whether the request has arrived whole.
  bool parse() {
    // Each call starts again from the beginning of the buffer, so a partial request needs no saved
    // position.
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    // Once a request is complete, later bytes neither change the recorded fields nor get an
    // answer.
    if (complete_ || end < 0) return false;
    // Splitting at the line feed leaves a carriage return at the end of each line but the last;
    // the trimmed() calls remove it.
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    requestLine = lines.front().trimmed();
    // An earlier call may have filled the map before the body was whole.
    headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0)
        headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A request without Content-Length counts as having no body and is complete at the blank line.
    const qsizetype length = headers.value("content-length", "0").toLongLong();
    // The 4 is the blank-line mark "\r\n\r\n" itself. With end at 120 and a length of 50, the
    // request is whole from 174 bytes on, and the body starts at offset 124.
    if (buffer_.size() < end + 4 + length) return false;
    body = buffer_.mid(end + 4, length);
    complete_ = true;
    return true;
  }

  QTcpServer server_;
  // One buffer serves all connections, so a recorder is good for a single request;
  // sendWritesCompactJson() makes a new one for each row.
  QByteArray buffer_;
  bool complete_ = false;
};

}  // namespace

// Qt Test runs initTestCase() once, then init() before each test function and each of its data
// rows, where a slot ending in _data supplies the rows. The client tests share one pattern: set a
// fault if needed, send with recordInto(), wait until the completion has run, then compare the
// outcome with the gateway's request log.
class ServiceClientTest : public QObject {
  Q_OBJECT

 private:
  // One gateway process-wide for the class, created in initTestCase(). Its port is not known
  // before that, so URLs are built inside the tests and not in constants.
  std::unique_ptr<DevGatewayServer> gateway_;

  // Registers the test account and returns a session token for it.
  QString seedSession() {
    // Goes through the gateway's own test route and not through ServiceClient, so it adds nothing
    // to the log entries a test counts for its /launcher path. An answer without the field, or one
    // that is not JSON, yields an empty string.
    const auto answer = gateway_->call(
        "POST", u"/__test/accounts"_s,
        QJsonDocument(QJsonObject{{u"account"_s, kPhone}, {u"password"_s, kPassword}}).toJson());
    return QJsonDocument::fromJson(answer.body).object().value(u"access_token"_s).toString();
  }

  LauncherSettings settingsForGateway() const {
    LauncherSettings settings;
    settings.serverBaseURL = gateway_->baseURL();
    settings.isTrial = true;  // the loopback gateway on plain http is accepted
    return settings;
  }

 private slots:
  // When a check fails here, Qt Test does not run the test functions, so they may rely on a
  // running gateway.
  void initTestCase() {
    gateway_ = std::make_unique<DevGatewayServer>();
    QVERIFY2(gateway_->isRunning(), qPrintable(gateway_->failure()));
  }

  // Rules without "times" are not limited to one request and would reach into the next row, and
  // the tests that expect exactly one logged request would count those of earlier rows.
  void init() {
    gateway_->clearFaults();
    gateway_->clearRequests();
  }

  void cleanupTestCase() { gateway_.reset(); }

  void encodedValueReachesServerAsOneParameter_data() { addQueryValueRows(); }

  void encodedValueReachesServerAsOneParameter() {
    QFETCH(QString, value);
    QFETCH(QString, encoded);
    const QString path = u"/launcher/account-status"_s;
    // The second parameter shows whether the value leaks out of its place: "a&b" left unescaped
    // would arrive as account=a, a stray b, and next=1.
    const QString target =
        path + u"?account="_s + corvane::launcher::percentEncodedQueryValue(value) + u"&next=1"_s;
    const QUrl url = urlFor(gateway_->baseURL(), target);
    QVERIFY(url.isValid());

    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    client.getPublic(url, recordInto(outcome));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    QVERIFY2(outcome->response.has_value(), outcome->body.constData());

    const QJsonArray received = gateway_->requestsTo(path);
    QCOMPARE(received.size(), 1);
    // The raw target is compared first, so an encoding that merely decodes to the same value does
    // not pass.
    const QString sent = received.first().toObject().value(u"target"_s).toString();
    QCOMPARE(sent, path + u"?account="_s + encoded + u"&next=1"_s);
    // The query is split while still encoded and decoded per item afterwards; decoding first would
    // turn an escaped "&" into a separator.
    const QUrlQuery query(QUrl(sent).query(QUrl::FullyEncoded));
    const QList<QPair<QString, QString>> expected{{u"account"_s, value}, {u"next"_s, u"1"_s}};
    QCOMPARE(query.queryItems(QUrl::FullyDecoded), expected);
  }

  // The Authorization header as the gateway received it, for each way of sending.
  void authorization_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token");  // "<session>" stands for the seeded session's token
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("authorization");  // empty: no header
    QTest::newRow("public GET") << u"getPublic"_s << u"/launcher/me"_s << QString() << 401
                                << QString();
    QTest::newRow("GET with the session's token")
        << u"get"_s << u"/launcher/me"_s << u"<session>"_s << 200 << u"Bearer <session>"_s;
    QTest::newRow("GET with an unknown token")
        << u"get"_s << u"/launcher/me"_s << u"not-a-session"_s << 401 << u"Bearer not-a-session"_s;
    QTest::newRow("POST without token")
        << u"send"_s << u"/launcher/login"_s << QString() << 200 << QString();
    QTest::newRow("POST with the session's token")
        << u"send"_s << u"/launcher/logout"_s << u"<session>"_s << 200 << u"Bearer <session>"_s;
  }

  void authorization() {
    QFETCH(QString, call);
    QFETCH(QString, path);
    QFETCH(QString, token);
    QFETCH(int, status);
    QFETCH(QString, authorization);
    const QString session = seedSession();
    QVERIFY(!session.isEmpty());
    // Rows are built before any session exists, so the marker is filled in here. Values without
    // it, such as "not-a-session", stay as they are.
    token.replace(u"<session>"_s, session);
    authorization.replace(u"<session>"_s, session);

    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    const QUrl url = urlFor(gateway_->baseURL(), path);
    if (call == u"getPublic") {
      client.getPublic(url, recordInto(outcome));
    } else if (call == u"get") {
      client.get(url, token, recordInto(outcome));
    } else {
      const QJsonObject credentials{{u"account"_s, kPhone}, {u"password"_s, kPassword}};
      // No token is passed as nullopt, which is a different argument from an empty string; the row
      // then expects no header at all.
      client.send(url, "POST", credentials,
                  token.isEmpty() ? std::nullopt : std::optional<QString>(token),
                  recordInto(outcome));
    }
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    QVERIFY2(outcome->response.has_value(), outcome->body.constData());
    QCOMPARE(outcome->response->statusCode, status);

    const QJsonArray received = gateway_->requestsTo(path);
    QCOMPARE(received.size(), 1);
    const QJsonObject entry = received.first().toObject();
    QCOMPARE(entry.value(u"method"_s).toString(), call == u"send" ? u"POST"_s : u"GET"_s);
    const QJsonValue header = entry.value(u"authorization"_s);
    // The log must hold an explicit JSON null for a request without the header. A missing key
    // would give an undefined value, for which isNull() is false.
    if (authorization.isEmpty())
      QVERIFY2(header.isNull(), qPrintable(header.toString()));
    else
      QCOMPARE(header.toString(), authorization);
  }

  void signInBodyIsAccepted() {
    // Only the account is needed here, so the returned token is dropped.
    seedSession();
    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    client.send(urlFor(gateway_->baseURL(), u"/launcher/login"_s), "POST",
                {{u"account"_s, kPhone}, {u"password"_s, kPassword}}, std::nullopt,
                recordInto(outcome));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    QVERIFY(outcome->response.has_value());
    QCOMPARE(outcome->response->statusCode, 200);
    const auto login = decodePayload<LoginResponse>(outcome->body);
    // error() may be read only after a failed decode, and the message can be evaluated on success
    // too, hence the condition inside it.
    QVERIFY2(login.has_value(), qPrintable(login ? QString() : login.error().message));
    QVERIFY(!login->access_token.isEmpty());
  }

  // The bytes on the wire: the body is compact JSON and says so in its Content-Type.
  void sendWritesCompactJson_data() {
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QByteArray>("authorization");
    // The empty array equals what the header map returns for a name it does not hold.
    QTest::newRow("without token") << std::optional<QString>() << QByteArray();
    QTest::newRow("with token") << std::optional<QString>(u"tok-42"_s) << "Bearer tok-42"_ba;
  }

  void sendWritesCompactJson() {
    QFETCH(std::optional<QString>, token);
    QFETCH(QByteArray, authorization);
    WireRecorder recorder;
    // The keys are deliberately out of order and the values cover non-ASCII text, quotes, nesting,
    // whole and fractional numbers and a boolean.
    const QJsonObject body{
        {u"password"_s, u"秘密 pass \"1\""_s},
        {u"account"_s, kPhone},
        {u"device"_s, QJsonObject{{u"os"_s, u"linux"_s}, {u"tags"_s, QJsonArray{1, 2.5, true}}}}};
    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    client.send(urlFor(recorder.baseURL(), u"/launcher/register"_s), "POST", body, token,
                recordInto(outcome));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    QVERIFY(recorder.complete());

    QCOMPARE(recorder.requestLine, "POST /launcher/register HTTP/1.1"_ba);
    QCOMPARE(recorder.headers.value("content-type"), "application/json"_ba);
    QCOMPARE(recorder.headers.value("authorization"), authorization);
    // QJsonObject keeps its keys sorted, so account comes before device and password whatever
    // order they were inserted in. Non-ASCII text goes out as plain UTF-8 and only the quotes are
    // escaped.
    QCOMPARE(recorder.body,
             "{\"account\":\"13800138000\",\"device\":{\"os\":\"linux\",\"tags\":[1,2.5,true]},"
             "\"password\":\"秘密 pass \\\"1\\\"\"}"_ba);
    QVERIFY(outcome->response.has_value());
    QCOMPARE(outcome->response->statusCode, 200);
    QCOMPARE(outcome->body, "{}"_ba);
  }

  // A status the server sent reaches the completion with the server's own body.
  void statusWithServerBody_data() {
    QTest::addColumn<int>("status");
    // The client must report all of these as answers, with the response set, and not as transport
    // failures; 201 covers a success other than 200.
    for (const int status : {201, 400, 401, 403, 404, 409, 418, 422, 429, 500, 502, 503})
      QTest::addRow("%d", status) << status;
  }

  void statusWithServerBody() {
    QFETCH(int, status);
    const QString session = seedSession();
    // arg() replaces both %1 marks, so 401 gives a detail ending in 401 and a code of 401. The
    // body thus differs per row.
    const QString body = u"{\"detail\": \"网关返回 %1\", \"code\": %1}"_s.arg(status);
    gateway_->addFault(
        QJsonObject{{u"path"_s, u"/launcher/me"_s}, {u"status"_s, status}, {u"body"_s, body}});

    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    client.get(urlFor(gateway_->baseURL(), u"/launcher/me"_s), session, recordInto(outcome));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    QVERIFY2(outcome->response.has_value(), outcome->body.constData());
    QCOMPARE(outcome->response->statusCode, status);
    QCOMPARE(QString::fromUtf8(outcome->body), body);
    // The wait above accepts any count over zero, so a completion that ran twice is caught here.
    QCOMPARE(outcome->calls, 1);
  }

  void unknownRouteKeepsServerBody() {
    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    client.getPublic(urlFor(gateway_->baseURL(), u"/launcher/no-such-route"_s),
                     recordInto(outcome));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    QVERIFY(outcome->response.has_value());
    QCOMPARE(outcome->response->statusCode, 404);
    // No fault rule is set, so this is the gateway's own answer, compared byte for byte.
    QCOMPARE(outcome->body, R"({"detail":"no route for GET /launcher/no-such-route"})"_ba);
  }

  // Failures before any HTTP answer: no response, and the stand-in body.
  void transportFailure_data() {
    // The text is also the switch that transportFailure() compares against, so a renamed row must
    // be renamed there too.
    QTest::addColumn<QString>("failure");
    QTest::newRow("nothing listening") << u"nothing listening"_s;
    QTest::newRow("GET dropped") << u"GET dropped"_s;
    QTest::newRow("POST dropped") << u"POST dropped"_s;
    QTest::newRow("answer slower than the timeout") << u"slow"_s;
  }

  void transportFailure() {
    QFETCH(QString, failure);
    const QString path = u"/launcher/me"_s;
    QString base = gateway_->baseURL();
    if (failure == u"nothing listening") {
      // This second gateway ends with the block, before the request is sent, so base outlives the
      // server that held the port.
      auto gone = std::make_unique<DevGatewayServer>();
      QVERIFY2(gone->isRunning(), qPrintable(gone->failure()));
      base = gone->baseURL();
    } else if (failure == u"slow") {
      // Longer than the whole wait below: only the request's own timeout can end it in time.
      gateway_->addFault(QJsonObject{{u"path"_s, path}, {u"delay_ms"_s, 2 * kWaitMs}});
    } else {
      // Without a limit: an idempotent request may be retried on a new connection.
      gateway_->addFault(QJsonObject{{u"path"_s, path}, {u"drop"_s, true}});
    }

    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    const QUrl url = urlFor(base, path);
    if (failure == u"POST dropped")
      client.send(url, "POST", {{u"n"_s, 1}}, u"token"_s, recordInto(outcome));
    else
      client.get(url, u"token"_s, recordInto(outcome), failure == u"slow" ? 300ms : 10s);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);

    QCOMPARE(outcome->calls, 1);
    QVERIFY2(!outcome->response.has_value(), outcome->body.constData());
    const QString problem = transportFailureProblem(outcome->body);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The first row never addresses gateway_. For the others one entry or more is accepted,
    // because a dropped GET may have been retried.
    if (failure != u"nothing listening") QVERIFY(!gateway_->requestsTo(path).isEmpty());
  }

  // Answers the client stops itself: a redirect to another origin (with the token it carries), a
  // body over the size bound, a body that trickles past the deadline. The completion gets the
  // stand-in body, never a partial answer, and the other host never sees the Authorization.
  void stoppedAnswers_data() {
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("reason");
    const QString path = u"/launcher/me"_s;
    QTest::newRow("redirect to another host")
        << QJsonObject{{u"path"_s, path},
                       {u"status"_s, 302},
                       {u"headers"_s, QJsonObject{{u"Location"_s, u"{other-host}/launcher/me"_s}}}}
        << 10000 << u"服务把请求转到了其他地址，已拒绝"_s;
    QTest::newRow("redirect to another port of the same host")
        << QJsonObject{{u"path"_s, path},
                       {u"status"_s, 307},
                       {u"headers"_s,
                        QJsonObject{{u"Location"_s, u"{other}/launcher/me?again=1"_s}}}}
        << 10000 << u"服务把请求转到了其他地址，已拒绝"_s;
    // 8 << 20 is 8388608 bytes, twice the bound of 4 MiB, so the answer cannot pass by a small
    // margin.
    QTest::newRow("answer over 4 MiB") << QJsonObject{{u"path"_s, path}, {u"pad_bytes"_s, 8 << 20}}
                                       << 10000 << u"服务响应过大，已中止"_s;
    // The row has a 1 s timeout, which must limit the whole answer: a timer restarted by each
    // arriving piece might never end a slow but steady body.
    QTest::newRow("answer trickling past the deadline")
        << QJsonObject{{u"path"_s, path}, {u"trickle_ms"_s, 300}} << 1000 << u"请求超时"_s;
  }

  void stoppedAnswers() {
    QFETCH(QJsonObject, rule);
    QFETCH(int, timeoutMs);
    QFETCH(QString, reason);
    // A second gateway is the target of the redirects. Its own request log is the proof that
    // nothing was sent on to it.
    DevGatewayServer other;
    QVERIFY2(other.isRunning(), qPrintable(other.failure()));
    const QString token = seedSession();
    other.seedAccount({{u"account"_s, kPhone}, {u"password"_s, kPassword}});
    if (rule.contains(u"headers"_s)) {
      const QString location = rule.value(u"headers"_s).toObject().value(u"Location"_s).toString();
      QString target = location;
      target
          .replace(u"{other-host}"_s,
                   QString(other.baseURL()).replace(u"127.0.0.1"_s, u"localhost"_s))
          .replace(u"{other}"_s, other.baseURL());
      rule.insert(u"headers"_s, QJsonObject{{u"Location"_s, target}});
    }
    gateway_->addFault(rule);

    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    const auto started = std::chrono::steady_clock::now();
    client.get(urlFor(gateway_->baseURL(), u"/launcher/me"_s), token, recordInto(outcome),
               std::chrono::milliseconds(timeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    // Leaves time for a second completion or a late request to the other gateway to show up before
    // the checks below.
    QTest::qWait(200);

    QCOMPARE(outcome->calls, 1);
    QVERIFY2(
        !outcome->response.has_value(),
        outcome->body.left(200) + " … (" + QByteArray::number(outcome->body.size()) + " bytes)");
    QCOMPARE(outcome->body, transportFailureBody(reason));
    // The elapsed time includes the 200 ms pause. For the trickling row the limit is 1 s + 5 s = 6
    // s, well under kWaitMs, so a timeout that came far too late fails here.
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::milliseconds(timeoutMs) + 5s);
    QCOMPARE(other.requests(), QJsonArray());
  }

  // Within the service's own origin a redirect is followed, with the Authorization.
  void redirectWithinTheOriginIsFollowed() {
    const QString token = seedSession();
    // With "times" at 1 the rule is used up by the first request. The second goes to the same path
    // and would otherwise be redirected again.
    gateway_->addFault({{u"path"_s, u"/launcher/me"_s},
                        {u"status"_s, 302},
                        {u"times"_s, 1},
                        {u"headers"_s, QJsonObject{{u"Location"_s, u"/launcher/me?moved=1"_s}}}});
    ServiceClient client;
    const auto outcome = std::make_shared<Outcome>();
    client.get(urlFor(gateway_->baseURL(), u"/launcher/me"_s), token, recordInto(outcome));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    QVERIFY(outcome->response.has_value());
    QCOMPARE(outcome->response->statusCode, 200);
    const QJsonArray requests = gateway_->requestsTo(u"/launcher/me"_s);
    // Both requests count for the path, since the added query does not take the second one out of
    // the filter.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].toObject().value(u"authorization"_s).toString(), u"Bearer "_s + token);
  }

  void setStatusIsQueued() {
    // Declared before the model, and so destroyed after it, which keeps the services in place for
    // the model's whole life.
    MemoryPlatform platform;
    LauncherViewModel model(settingsForGateway(), platform.services);
    const QString before = model.statusLine().text();
    QSignalSpy changed(&model.statusLine(), &StatusLine::changed);

    model.setStatus(StatusKind::Progress, u"正在登录…"_s);
    model.setStatus(StatusKind::Progress, u"已登录"_s);
    // No event loop has run since the two calls, so neither may show yet, even though they came
    // from the model's own thread.
    QCOMPARE(model.statusLine().text(), before);
    QCOMPARE(changed.count(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(model.statusLine().text(), u"已登录"_s, kWaitMs);
    // Two notifications for two calls: queued updates are delivered in order and not merged into
    // the last one.
    QCOMPARE(changed.count(), 2);
  }

  void setStatusFromAnotherThreadLandsOnMainThread() {
    MemoryPlatform platform;
    LauncherViewModel model(settingsForGateway(), platform.services);
    QThread* notifiedOn = nullptr;
    // A direct connection runs the lambda in the thread that emits, so it records where the change
    // really happened. An automatic one would be moved to the model's thread and hide a wrong
    // emitter.
    connect(
        &model.statusLine(), &StatusLine::changed, &model,
        [&notifiedOn] { notifiedOn = QThread::currentThread(); }, Qt::DirectConnection);

    std::unique_ptr<QThread> worker(
        QThread::create([&model] { model.setStatus(StatusKind::Progress, u"后台完成"_s); }));
    worker->start();
    // This blocks the main thread without running its events, so setStatus() must return without
    // waiting for the main thread. The update is delivered in the wait that follows.
    QVERIFY(worker->wait(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(model.statusLine().text(), u"后台完成"_s, kWaitMs);
    QCOMPARE(notifiedOn, QThread::currentThread());
  }

  void destroyedWithQueuedStatus() {
    MemoryPlatform platform;
    auto model = std::make_unique<LauncherViewModel>(settingsForGateway(), platform.services);
    model->setStatus(StatusKind::Neutral, u"稍后"_s);
    model.reset();
    // Delivers whatever is still queued after the model is gone. There is no value to compare; the
    // test passes if nothing touches the deleted object.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  void destroyedWithRequestInFlight() {
    constexpr int kDelayMs = 1500;
    const QString path = u"/launcher/account-status"_s;
    // The rule holds for one request, so the closing check at the end gets its answer without
    // delay.
    gateway_->addFault(QJsonObject{{u"path"_s, path}, {u"delay_ms"_s, kDelayMs}, {u"times"_s, 1}});

    MemoryPlatform platform;
    auto model = std::make_unique<LauncherViewModel>(settingsForGateway(), platform.services);
    model->session().setAccount(kPhone);
    model->session().checkAccountStatus(false);
    QVERIFY(model->session().checkingAccount());
    // The request has reached the service, whose answer is held back.
    QTRY_COMPARE_WITH_TIMEOUT(gateway_->requestsTo(path).size(), 1, kWaitMs);
    model.reset();

    // Past the held-back answer: nothing may reach the deleted state object.
    QTest::qWait(kDelayMs + 1000);

    // The service is still in order for the next client.
    ServiceClient client;
    // A fresh client asks the same path and gets a normal answer, which shows that the abandoned
    // request left the gateway usable.
    const auto outcome = std::make_shared<Outcome>();
    client.getPublic(urlFor(gateway_->baseURL(), path + u"?account="_s + kPhone),
                     recordInto(outcome));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, kWaitMs);
    QVERIFY(outcome->response.has_value());
    QCOMPARE(outcome->response->statusCode, 200);
  }
};

// Runs the tests under a QCoreApplication, which gives sockets and timers an event loop without
// needing a display.
QTEST_GUILESS_MAIN(ServiceClientTest)
#include "service_client_test.moc"
