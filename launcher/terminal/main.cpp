// corvane (the bundle's corvane-cli): the launcher from a terminal. With a command it runs the
// workflows of the window without a display (login, status, bills, recharge, switch, native, run,
// models, logout); with none it opens the window (Contents/MacOS/Corvane beside this program), or,
// where no window can open, says in one line how to use the commands.
//
//   corvane [COMMAND [OPTIONS]] | corvane --help | corvane --version
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/launcher_options.h"
#include "corvane_version.h"
#include "platform/process_protection.h"
#include "service/launcher_configuration.h"
#include "terminal/terminal_commands.h"
#include "terminal/terminal_output.h"
#include "terminal/terminal_workflows.h"

using namespace corvane::launcher;

namespace {

// Opens the window with the same arguments; returns only when it could not be started.
int openWindow(char** argv) {
  const QByteArray window =
      QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/Corvane"));
  argv[0] = const_cast<char*>(window.constData());
  ::execv(window.constData(), argv);
  tellLine(QStringLiteral("corvane：无法打开窗口：") + QFile::decodeName(window) +
           QStringLiteral("：") + QString::fromLocal8Bit(std::strerror(errno)));
  return kFailed;
}

int runTerminalCommand(const TerminalCommand& command, const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("显示该命令的用法"));
  parser.addOption(help);
  for (const QCommandLineOption& option : command.options)
    parser.addOption(option);
  if (!parser.parse(QStringList{QStringLiteral("corvane")} + arguments)) {
    tellLine(QStringLiteral("corvane %1：%2").arg(command.name, parser.errorText()));
    tellLine(commandHelp(command).trimmed());
    return kUsageError;
  }
  if (parser.isSet(help)) {
    printLine(commandHelp(command).trimmed());
    return kSucceeded;
  }
  const qsizetype given = parser.positionalArguments().size();
  if (given < command.minArguments || (command.maxArguments >= 0 && given > command.maxArguments)) {
    tellLine(QStringLiteral("corvane %1：参数个数不对").arg(command.name));
    tellLine(commandHelp(command).trimmed());
    return kUsageError;
  }
  // The workflows never draw: a Codex started for the user is told to run in this terminal, and
  // nothing opens a window. The user's environment as it came goes to the Codex that `run` starts.
  const QProcessEnvironment userEnvironment = QProcessEnvironment::systemEnvironment();
  qunsetenv("DISPLAY");
  qunsetenv("WAYLAND_DISPLAY");
  TerminalWorkflows workflows(LauncherConfiguration::current(), userEnvironment);
  const int status = command.run(workflows, parser);
  workflows.settleKeychain();
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything secret is in memory: no core file and no reading of it by other processes.
  if (!protectProcessMemory())
    std::fputs("corvane: the process could not be protected from memory dumps\n", stderr);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();

  const QString first = arguments.value(0);
  if (first == u"-h" || first == u"--help" || first == u"help") {
    printLine(terminalHelp().trimmed());
    return kSucceeded;
  }
  if (first == u"-v" || first == u"--version") {
    printLine(QStringLiteral("corvane ") + QStringLiteral(CORVANE_VERSION));
    return kSucceeded;
  }
  if (const TerminalCommand* command = findTerminalCommand(first))
    return runTerminalCommand(*command, arguments.mid(1));
  if (!first.isEmpty() && !first.startsWith(u'-')) {
    tellLine(QStringLiteral("corvane：没有命令 %1，见 corvane --help").arg(first));
    return kUsageError;
  }
  // No command: the window, with what options it takes.
  if (whyNoWindow(QProcessEnvironment::systemEnvironment(), platformArgument(argc, argv))) {
    tellLine(QStringLiteral(
        "corvane：没有图形界面，无法打开窗口；在终端中请用 corvane login、corvane status、"
        "corvane run 等命令（corvane --help 列出全部）"));
    return kFailed;
  }
  return openWindow(argv);
}
