// Codex CLI processes a test starts and ends: an app-server (through the npm launcher, as an IDE
// extension runs it) and an interactive session in a detached tmux session of a private tmux
// server. Both use the Codex home given.
#pragma once

#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>

#include "platform/codex_processes_linux.h"

namespace corvane::launcher::test {

// The pinned Codex CLI's npm launcher.
inline const QString kCodexCli = QStringLiteral(CORVANE_CODEX_CLI);

inline bool codexCliInstalled() {
  return QFileInfo(kCodexCli).isExecutable();
}

// The npm launcher of the oldest Codex CLI the launcher supports (scripts/setup.sh installs it).
inline const QString kOldestCodexCli = QStringLiteral(CORVANE_OLDEST_CODEX_CLI);

inline bool tmuxInstalled() {
  return !QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty();
}

// Polls `condition` every 50 ms for up to `limit`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// A folder of links to the named programs of this machine, for a PATH that holds them and
// nothing else (no terminal emulator this machine may have installed); its path.
inline QString toolFolder(const QString& folder, const QStringList& programs) {
  QDir().mkpath(folder);
  for (const QString& program : programs) {
    const QString found = QStandardPaths::findExecutable(program);
    if (!found.isEmpty()) QFile::link(found, folder + u'/' + program);
  }
  return folder;
}

// One `exec` turn of the Codex CLI `program` on `home` with no key in its environment, as a user
// would run it: Codex finds the gateway and the key in the home alone. Whether it finished within
// a minute.
inline bool runCodexTurn(const QString& program, const QString& home) {
  QProcess codex;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("CORVANE_API_KEY"),
                              QStringLiteral("OPENAI_BASE_URL")}) {
    environment.remove(name);
  }
  environment.insert(QStringLiteral("CODEX_HOME"), home);
  const QString user = home + QStringLiteral("/../user");
  QDir().mkpath(user);
  environment.insert(QStringLiteral("HOME"), user);
  codex.setProcessEnvironment(environment);
  codex.setProcessChannelMode(QProcess::MergedChannels);
  codex.setStandardInputFile(QProcess::nullDevice());
  codex.start(program, {QStringLiteral("exec"), QStringLiteral("--skip-git-repo-check"),
                        QStringLiteral("say hi")});
  if (codex.waitForFinished(60000)) return true;
  codex.kill();
  codex.waitForFinished();
  qWarning("codex exec did not finish: %s", codex.readAll().right(2000).constData());
  return false;
}

// A Codex process started by the test, ended with it.
class CodexChild {
 public:
  CodexChild(const QString& home, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CODEX_HOME"), home);
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(kCodexCli, arguments);
  }
  CodexChild(const CodexChild&) = delete;
  CodexChild& operator=(const CodexChild&) = delete;
  ~CodexChild() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished();
  }
  [[nodiscard]] pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
  [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

// An interactive `codex` in a detached tmux session; the tmux server (and Codex) ends with it or
// with end(); the app-server daemon such a session may leave running on its home ends with it.
class TmuxSession {
 public:
  TmuxSession(const QString& socket, const QString& home) : socket_(socket), home_(home) {
    started_ = QProcess::execute(QStringLiteral("tmux"),
                                 {QStringLiteral("-S"), socket_, QStringLiteral("new-session"),
                                  QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("120"),
                                  QStringLiteral("-y"), QStringLiteral("40"), QStringLiteral("env"),
                                  QStringLiteral("CODEX_HOME=") + home, kCodexCli}) == 0;
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  ~TmuxSession() {
    end();
    stopCodexAppServers(home_, std::chrono::seconds(2));
  }
  [[nodiscard]] bool started() const { return started_; }
  void end() {
    if (!started_) return;
    QProcess::execute(QStringLiteral("tmux"),
                      {QStringLiteral("-S"), socket_, QStringLiteral("kill-server")});
    started_ = false;
  }

 private:
  QString socket_;
  QString home_;
  bool started_ = false;
};

}  // namespace corvane::launcher::test
