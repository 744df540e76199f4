// The terminal commands, in one table: their names, options, one-line summaries and runners. The
// help text, the parsing and the manual page's list follow this table.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <vector>

namespace corvane::launcher {

class TerminalWorkflows;

struct TerminalCommand {
  QString name;
  QString synopsis;  // what follows "corvane NAME"
  QString summary;   // one line for --help
  std::vector<QCommandLineOption> options;
  int minArguments = 0;
  int maxArguments = 0;  // -1: any number
  int (*run)(TerminalWorkflows& workflows, const QCommandLineParser& line) = nullptr;
};

[[nodiscard]] const std::vector<TerminalCommand>& terminalCommands();
// The command of that name; null when there is none.
[[nodiscard]] const TerminalCommand* findTerminalCommand(const QString& name);
// `corvane --help`: the usage, every command with its summary, the exit statuses.
[[nodiscard]] QString terminalHelp();
// `corvane NAME --help`.
[[nodiscard]] QString commandHelp(const TerminalCommand& command);

// The runners (account_commands.cpp, billing_commands.cpp, codex_commands.cpp).
int loginCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);
int logoutCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);
int statusCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);
int billsCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);
int rechargeCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);
int modelsCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);
int switchCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);
int nativeCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);
int runCommand(TerminalWorkflows& workflows, const QCommandLineParser& line);

}  // namespace corvane::launcher
