// The real `codex app-server` (JSON-RPC over stdio, one JSON object per line) on a Codex home,
// for checking which conversations Codex itself lists and resumes. Every wait is bounded; the
// process is ended when the object goes.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <optional>

namespace corvane::launcher::test {

class CodexAppServer {
 public:
  // Starts `codexBinary app-server` with CODEX_HOME = `home` and HOME beside it, and
  // initialises the session. isRunning() tells whether that worked.
  CodexAppServer(const QString& codexBinary, const QString& home);
  ~CodexAppServer();
  CodexAppServer(const CodexAppServer&) = delete;
  CodexAppServer& operator=(const CodexAppServer&) = delete;

  [[nodiscard]] bool isRunning() const { return ready_; }

  // The result of a request, or absent on an error answer or after 60 s; `failure()` says why.
  std::optional<QJsonObject> call(const QString& method, const QJsonObject& params);
  [[nodiscard]] const QString& failure() const { return failure_; }

  // The provider of each conversation `thread/list` shows for these parameters, by thread id.
  std::optional<QMap<QString, QString>> listedProviders(const QJsonObject& params);

 private:
  QProcess process_;
  qint64 nextID_ = 1;
  bool ready_ = false;
  QString failure_;
  QString log_;  // its standard error
};

}  // namespace corvane::launcher::test
