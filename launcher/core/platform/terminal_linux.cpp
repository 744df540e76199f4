#include "terminal_linux.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "platform/detached_process.h"
#include "platform/writable_by_others.h"

namespace corvane::launcher {
namespace {

// An emulator and the arguments that put a command after them.
struct Emulator {
  const char* name;
  QStringList prefix;
};

// `name` as an absolute path: a path as it stands when it is executable, a bare name looked up
// in the folders of PATH; empty when not found. A program that someone other than the user and
// root could have put there is not used.
QString executableOnPath(const QString& name, const QProcessEnvironment& environment) {
  const auto usable = [](const QFileInfo& file) {
    return file.isFile() && file.isExecutable() &&
           !entryOthersCanChange(file.absoluteFilePath(), ::geteuid());
  };
  if (name.contains(u'/'))
    return name.startsWith(u'/') && usable(QFileInfo(name)) ? name : QString();
  for (const QString& folder : environment.value(QStringLiteral("PATH")).split(u':')) {
    if (!folder.startsWith(u'/')) continue;
    const QFileInfo candidate(QDir(folder).filePath(name));
    if (usable(candidate)) return candidate.absoluteFilePath();
  }
  return {};
}

}  // namespace

std::vector<TerminalCommand> terminalCommands(const QProcessEnvironment& environment,
                                              const QStringList& command) {
  const QString dashE = QStringLiteral("-e");
  std::vector<Emulator> emulators{
      {"xdg-terminal-exec", {}},
      {"x-terminal-emulator", {dashE}},
      {"gnome-terminal", {QStringLiteral("--")}},
      {"konsole", {dashE}},
      {"xfce4-terminal", {QStringLiteral("-x")}},
      {"mate-terminal", {QStringLiteral("-x")}},
      {"kitty", {}},
      {"alacritty", {dashE}},
      {"foot", {}},
      {"wezterm", {QStringLiteral("start"), QStringLiteral("--")}},
      {"xterm", {dashE}},
  };
  std::vector<TerminalCommand> commands;
  const auto add = [&](const QString& name, const QStringList& prefix) {
    const QString program = executableOnPath(name, environment);
    if (program.isEmpty()) return;
    TerminalCommand next{program, prefix + command};
    if (std::ranges::find(commands, next) == commands.end()) commands.push_back(std::move(next));
  };
  // $TERMINAL names one program; it takes "-e" as the common emulators do.
  if (const QString chosen = environment.value(QStringLiteral("TERMINAL")).trimmed();
      !chosen.isEmpty()) {
    add(chosen, {dashE});
  }
  for (const Emulator& emulator : emulators)
    add(QString::fromLatin1(emulator.name), emulator.prefix);
  return commands;
}

std::expected<TerminalCommand, LauncherError> openInTerminal(
    const QStringList& command, const QString& workingFolder,
    const QProcessEnvironment& environment) {
  const QString domain = QStringLiteral("Corvane.Launch");
  // A terminal emulator is a window: without a display it would start and end at once.
  if (environment.value(QStringLiteral("DISPLAY")).isEmpty() &&
      environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) {
    return std::unexpected(LauncherError{domain, 4, QStringLiteral("没有图形界面，无法打开终端")});
  }
  LauncherError lastFailure{domain, 4, QStringLiteral("未找到终端程序")};
  for (const TerminalCommand& terminal : terminalCommands(environment, command)) {
    const auto failure =
        startDetachedProcess(terminal.program, environment, terminal.arguments, workingFolder);
    if (!failure) return terminal;
    lastFailure =
        LauncherError{domain, 4, QFileInfo(terminal.program).fileName(), {failure->text()}};
  }
  return std::unexpected(lastFailure);
}

}  // namespace corvane::launcher
