#include "helper_runner.h"

#include <signal.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace corvane::launcher {
namespace {

const QString kDomain = QStringLiteral("Corvane.Helper");

// The keys reach the helper only when this run passes them.
const QStringList kKeyVariables = {QStringLiteral("CORVANE_BEARER_TOKEN"),
                                   QStringLiteral("CORVANE_OUR_AUTH_KEY")};

}  // namespace

std::expected<QString, LauncherError> runCorvaneHelper(const QString& helperPath,
                                                       const HelperCall& call) {
  const QFileInfo helper(helperPath);
  if (!helper.isFile() || !helper.isExecutable()) {
    return std::unexpected(LauncherError{
        kDomain, 1, QStringLiteral("客户端缺少 Corvane 切换组件，请重新下载最新版客户端。")});
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : kKeyVariables)
    environment.remove(name);
  for (auto it = call.environment.constBegin(); it != call.environment.constEnd(); ++it) {
    environment.insert(it.key(), it.value());
  }

  QProcess process;
  process.setProgram(helperPath);
  process.setArguments(call.arguments);
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  // A group of its own, so that a run stopped at its limit takes what it started with it.
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
  process.start(QIODevice::ReadOnly);
  if (!process.waitForStarted(-1)) {
    return std::unexpected(LauncherError{kDomain, -1, process.errorString()});
  }
  const qint64 group = process.processId();
  // Waiting reads the pipe into the process object as data arrives, so a large report never
  // blocks the helper.
  const auto deadline = std::chrono::steady_clock::now() + call.limit;
  QByteArray output;
  bool stopped = false;
  while (!process.waitForFinished(100)) {
    output += process.readAll();
    if (process.state() == QProcess::NotRunning) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(static_cast<pid_t>(-group), SIGKILL);
      process.waitForFinished(-1);
      stopped = true;
      break;
    }
  }
  output += process.readAll();
  if (stopped) {
    const QString command = call.arguments.value(0);
    return std::unexpected(LauncherError{
        kDomain, kHelperTimedOut,
        QStringLiteral("Corvane 切换组件（%1）%2 秒内未完成，已停止")
            .arg(command)
            .arg(std::chrono::duration_cast<std::chrono::seconds>(call.limit).count())});
  }

  const QString text = QString::fromUtf8(output);  // invalid sequences become U+FFFD
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return text;
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  const QString trimmed = text.trimmed();
  LauncherError failure{kDomain, code,
                        trimmed.isEmpty() ? QStringLiteral("Corvane 切换组件执行失败") : trimmed};
  // The text is shown to the user: a key this run passed never appears in it.
  for (const QString& name : kKeyVariables)
    failure = failure.redacted(call.environment.value(name));
  return std::unexpected(std::move(failure));
}

}  // namespace corvane::launcher
