/*
 * Runs a codex app-server child process for tests and talks to it in JSON, one message per line,
 * over its standard input and output. The constructor starts the process and completes the
 * initialize handshake, and only then sets ready_. Every request goes through call(), which blocks
 * until the answer with its id arrives; when starting or a call fails, failure_ holds the reason.
 * The destructor ends the process.
 */
#include "codex_app_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace corvane::launcher::test {

CodexAppServer::CodexAppServer(const QString& codexBinary, const QString& home) {
  // Nothing of the machine's own Codex or proxy settings: PATH, a private HOME and CODEX_HOME.
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
  environment.insert(QStringLiteral("HOME"), QFileInfo(home).absolutePath());
  environment.insert(QStringLiteral("CODEX_HOME"), home);
  environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
  // The test's login session goes along: a launcher under test tells its own Codex processes from
  // other sessions' by these.
  for (const char* marker :
       {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "CORVANE_PRIVATE_SESSION"}) {
    if (qEnvironmentVariableIsSet(marker))
      environment.insert(QString::fromLatin1(marker), qEnvironmentVariable(marker));
  }
  process_.setProcessEnvironment(environment);
  // Kept beside the home, for the failure text and for a failed test's folder.
  static int started = 0;
  // The counter is shared by all instances in the test process, so servers started on the same
  // home get separate logs, -1.log, then -2.log.
  log_ = QFileInfo(home).absolutePath() + QStringLiteral("/codex-app-server-%1.log").arg(++started);
  process_.setStandardErrorFile(log_, QIODevice::Append);
  process_.start(codexBinary, {QStringLiteral("app-server")});
  if (!process_.waitForStarted(20000)) {
    failure_ = QStringLiteral("codex app-server did not start: ") + process_.errorString();
    return;
  }
  const QJsonObject clientInfo{{QStringLiteral("name"), QStringLiteral("corvane_tests")},
                               {QStringLiteral("title"), QStringLiteral("Corvane tests")},
                               {QStringLiteral("version"), QStringLiteral("0.1.0")}};
  // The initialized notification may only follow a successful initialize answer. On failure ready_
  // stays unset and call() has already filled failure_.
  if (!call(QStringLiteral("initialize"), {{QStringLiteral("clientInfo"), clientInfo}})) return;
  const QJsonObject initialized{{QStringLiteral("method"), QStringLiteral("initialized")},
                                {QStringLiteral("params"), QJsonObject{}}};
  process_.write(QJsonDocument(initialized).toJson(QJsonDocument::Compact) + '\n');
  ready_ = true;
}

CodexAppServer::~CodexAppServer() {
  // Closing standard input lets the server end by itself; terminate and then kill follow only if
  // it does not. With 3 seconds for each step, destruction waits 9 seconds at most.
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();
  if (!process_.waitForFinished(3000)) {
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
}

std::optional<QJsonObject> CodexAppServer::call(const QString& method, const QJsonObject& params) {
  const qint64 id = nextID_++;
  const QJsonObject request{{QStringLiteral("id"), id},
                            {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
  process_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
  const QDeadlineTimer deadline(60000);
  while (!deadline.hasExpired()) {
    // Buffered lines are tried first, because waitForReadyRead waits for new data and would miss a
    // line already received. The 200 ms slices let the loop notice an ended process long before
    // the 60-second deadline.
    if (!process_.canReadLine() && !process_.waitForReadyRead(200)) {
      if (process_.state() != QProcess::Running) break;
      continue;
    }
    while (process_.canReadLine()) {
      const QJsonObject message = QJsonDocument::fromJson(process_.readLine()).object();
      // Notifications and answers to other requests are skipped.
      if (message.contains(QStringLiteral("method")) ||
          message.value(QStringLiteral("id")).toInteger(-1) != id) {
        continue;
      }
      if (message.contains(QStringLiteral("error"))) {
        failure_ = method + QStringLiteral(" failed: ") +
                   QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
        return std::nullopt;
      }
      return message.value(QStringLiteral("result")).toObject();
    }
  }
  failure_ = method + QStringLiteral(": no answer from codex app-server");
  if (process_.state() == QProcess::NotRunning) {
    failure_ += process_.exitStatus() == QProcess::CrashExit
                    ? QStringLiteral(" (it was ended by a signal)")
                    : QStringLiteral(" (it exited with status %1)").arg(process_.exitCode());
  }
  QFile log(log_);
  if (log.open(QIODevice::ReadOnly)) {
    // Only the last 2000 bytes of the log are quoted, so the text may begin in the middle of a
    // line.
    const qint64 tail = 2000;
    if (log.size() > tail) log.seek(log.size() - tail);
    failure_ += QStringLiteral("; it printed:\n") + QString::fromUtf8(log.readAll());
  }
  return std::nullopt;
}

// Maps thread id to modelProvider from a single thread/list answer; no further page is requested,
// so params decide how much is seen. An empty map means no threads were listed, while nullopt
// means the call failed.
std::optional<QMap<QString, QString>> CodexAppServer::listedProviders(const QJsonObject& params) {
  const auto page = call(QStringLiteral("thread/list"), params);
  if (!page) return std::nullopt;
  QMap<QString, QString> listed;
  for (const QJsonValue& thread : page->value(QStringLiteral("data")).toArray()) {
    listed.insert(thread[QStringLiteral("id")].toString(),
                  thread[QStringLiteral("modelProvider")].toString());
  }
  return listed;
}

}  // namespace corvane::launcher::test
