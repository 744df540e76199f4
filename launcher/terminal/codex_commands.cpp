// switch, native and run: the Codex switch driven from a terminal. The switch runs as in the
// window; only its last step differs: no terminal window is opened, the user is told to start
// Codex here (or `run` starts it in place).
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "codex/gateway_line.h"
#include "codex/switch_transaction.h"
#include "platform/codex_cli.h"
#include "service/bundle.h"
#include "terminal/terminal_commands.h"
#include "terminal/terminal_output.h"
#include "terminal/terminal_workflows.h"

namespace corvane::launcher {
namespace {

// What the switch says when it could not open a terminal for Codex because there is no display,
// which in a terminal is the expected end: said the terminal's way instead.
QString withoutTerminalWindow(const QString& status, const QString& lead) {
  const QString noWindow =
      cliNotStartedStatus(lead, LauncherError{QStringLiteral("Corvane.Launch"), 4,
                                              QStringLiteral("没有图形界面，无法打开终端")});
  if (!status.startsWith(noWindow)) return status;
  return lead + QStringLiteral("，在终端运行 codex 或 corvane run 即可使用") +
         status.mid(noWindow.size());
}

// Prints each progress line of the status as it comes, once; none while `quiet()` holds.
class ProgressLines {
 public:
  explicit ProgressLines(
      StatusLine& status, std::function<bool()> quiet = [] { return false; }) {
    connection_ = QObject::connect(&status, &StatusLine::changed, [this, &status, quiet] {
      if (status.kind() != StatusKind::Progress || status.text() == last_ || quiet()) return;
      last_ = status.text();
      tellLine(last_);
    });
  }
  ~ProgressLines() { QObject::disconnect(connection_); }
  ProgressLines(const ProgressLines&) = delete;
  ProgressLines& operator=(const ProgressLines&) = delete;

 private:
  QMetaObject::Connection connection_;
  QString last_;
};

// The primary action's switch onto the gateway line; whether Codex is on it now. Ctrl-C does
// not stop it halfway: the switch ends or undoes itself first.
bool switchToGateway(TerminalWorkflows& workflows) {
  if (!workflows.settings().enableCorvaneSwitching) {
    tellLine(QStringLiteral("Corvane API Key 模式正在做隔离连通性验证，暂不可启用"));
    return false;
  }
  CodexSwitch& codex = workflows.codex;
  const ProgressLines progress(workflows.status);
  bool began = false;
  const auto watch = QObject::connect(&codex, &CodexSwitch::switchingCodexModeChanged,
                                      [&began, &codex] { began |= codex.switchingCodexMode(); });
  codex.configureCodex(true);
  workflows.runUntil([&] { return !codex.switchingCodexMode(); }, false);
  QObject::disconnect(watch);
  const bool switched = began && workflows.status.kind() != StatusKind::Error &&
                        workflows.status.kind() != StatusKind::Progress;
  const QString lead = QStringLiteral("已切换到 Corvane 线路");
  const QString text = withoutTerminalWindow(workflows.status.text(), lead);
  (switched ? printLine : tellLine)(text);
  return switched && !codex.useNativeCodex();
}

}  // namespace

int switchCommand(TerminalWorkflows& workflows, const QCommandLineParser&) {
  if (const auto why = workflows.restoreSession()) {
    tellLine(*why);
    return kFailed;
  }
  workflows.codex.checkCodexMode();
  return switchToGateway(workflows) ? kSucceeded : kFailed;
}

int nativeCommand(TerminalWorkflows& workflows, const QCommandLineParser&) {
  // Signed in, the switch hands the account's key to the helper so that it recognises it; the
  // way back works signed out too; Ctrl-C while the session comes back changes nothing.
  if (workflows.restoreSession() == kCancelled || TerminalWorkflows::interrupted()) {
    tellLine(kCancelled);
    return kFailed;
  }
  CodexSwitch& codex = workflows.codex;
  codex.checkCodexMode();
  if (codex.useNativeCodex()) {
    printLine(QStringLiteral("Codex 已是原生模式：") + codex.nativeAuthStatus());
    return kSucceeded;
  }
  {
    // Once back, the window would open Codex; a terminal says how to start it instead.
    const ProgressLines progress(workflows.status, [&codex] { return codex.useNativeCodex(); });
    codex.switchToNativeCodex();
    workflows.runUntil([&] { return !codex.switchingCodexMode(); }, false);
  }
  if (!codex.useNativeCodex()) {
    tellLine(workflows.status.text());
    return kFailed;
  }
  const QString lead = QStringLiteral("已切回原生模式");
  const QString text = withoutTerminalWindow(workflows.status.text(), lead);
  printLine(workflows.status.kind() == StatusKind::Error ? lead : text);
  if (!codex.hasChatGPTAccount())
    tellLine(
        QStringLiteral("你还没有 ChatGPT 账号，Codex 会让你先登录；也可以随时切回 Corvane 线路"));
  return kSucceeded;
}

int runCommand(TerminalWorkflows& workflows, const QCommandLineParser& line) {
  if (const auto why = workflows.restoreSession()) {
    tellLine(*why);
    return kFailed;
  }
  CodexSwitch& codex = workflows.codex;
  const QString home = workflows.settings().codexHomeURL();
  codex.checkCodexMode();
  const QString key = workflows.session.apiKey().value_or(QString());
  if (codex.useNativeCodex() || !gatewayLineReady(bundledHelperPath(), home, key)) {
    if (!switchToGateway(workflows)) return kFailed;
  }
  const CodexCliSearch search = searchCodexCli(workflows.userEnvironment());
  if (!search.program) {
    tellLine(codexCliMissingText(search));
    return kFailed;
  }
  workflows.settleKeychain();
  if (TerminalWorkflows::interrupted()) {
    tellLine(kCancelled);
    return kFailed;
  }

  // Codex takes this terminal over, with the user's own environment and the launcher's home; it
  // reads the key from the home's .env, never from here.
  QProcessEnvironment environment = workflows.userEnvironment();
  environment.insert(QStringLiteral("CODEX_HOME"), home);
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(*search.program));
  for (const QString& argument : line.positionalArguments())
    storage.push_back(argument.toLocal8Bit());
  std::vector<QByteArray> variables;
  for (const QString& variable : environment.toStringList())
    variables.push_back(variable.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& argument : storage)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (QByteArray& variable : variables)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  tellLine(QStringLiteral("无法启动 Codex：") + *search.program + QStringLiteral("：") +
           QString::fromLocal8Bit(std::strerror(errno)));
  return kFailed;
}

}  // namespace corvane::launcher
