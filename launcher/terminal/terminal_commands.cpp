/*
 * Holds the table of terminal commands and builds the help texts from it. The program's main
 * function looks up its first argument here, checks the remaining arguments against the entry
 * found, and calls the entry's handler. Parsing and help read the same options, so a new entry in
 * the table is enough to make a command callable and listed.
 */
#include "terminal/terminal_commands.h"

#include <algorithm>

namespace corvane::launcher {
namespace {

// Shared by status, bills and models; it has no value name, so it is a plain flag.
QCommandLineOption jsonOption() {
  return QCommandLineOption(QStringLiteral("json"), QStringLiteral("以 JSON 输出，供脚本读取"));
}

// Each entry gives name, synopsis, summary, options, fewest and most positional arguments, and
// handler. A negative maximum means no limit, as for run, which passes its arguments on to Codex.
std::vector<TerminalCommand> makeCommands() {
  return {
      {QStringLiteral("login"),
       QStringLiteral("[--phone 手机号] [--password-stdin]"),
       QStringLiteral("登录（新手机号自动注册）；密码在提示时输入，不回显"),
       {QCommandLineOption(QStringLiteral("phone"), QStringLiteral("手机号（不给时提示输入）"),
                           QStringLiteral("手机号")),
        QCommandLineOption(QStringLiteral("password-stdin"),
                           QStringLiteral("从标准输入的第一行读取密码"))},
       0,
       0,
       loginCommand},
      {QStringLiteral("logout"),
       QString(),
       QStringLiteral("退出登录，删除保存的登录凭据；服务不可达时仅在本机退出并说明（退出码 0）"),
       {},
       0,
       0,
       logoutCommand},
      {QStringLiteral("status"),
       QStringLiteral("[--json]"),
       QStringLiteral("账号、余额、今日和本月消费、当前线路、Codex CLI 及运行中的 Codex 会话"),
       {jsonOption()},
       0,
       0,
       statusCommand},
      {QStringLiteral("bills"),
       QStringLiteral("[--limit 条数] [--json]"),
       QStringLiteral("最近的账单（默认 20 条）"),
       {QCommandLineOption(QStringLiteral("limit"), QStringLiteral("最多显示的条数"),
                           QStringLiteral("条数"), QStringLiteral("20")),
        jsonOption()},
       0,
       0,
       billsCommand},
      {QStringLiteral("recharge"),
       QStringLiteral("金额"),
       QStringLiteral("充值：显示微信支付二维码，等待支付完成（Ctrl-C 取消）"),
       {},
       1,
       1,
       rechargeCommand},
      {QStringLiteral("switch"),
       QString(),
       QStringLiteral("把 Codex 切到 Corvane 线路（模型目录、配置、历史对话、校验）"),
       {},
       0,
       0,
       switchCommand},
      {QStringLiteral("native"),
       QString(),
       QStringLiteral("把 Codex 切回原生模式（它自己的登录）"),
       {},
       0,
       0,
       nativeCommand},
      {QStringLiteral("run"),
       QStringLiteral("[-- Codex 参数…]"),
       QStringLiteral("需要时先切到 Corvane 线路，再在本终端启动 Codex"),
       {},
       0,
       -1,
       runCommand},
      {QStringLiteral("models"),
       QStringLiteral("[--json]"),
       QStringLiteral("线路提供的模型"),
       {jsonOption()},
       0,
       0,
       modelsCommand},
  };
}

}  // namespace

const std::vector<TerminalCommand>& terminalCommands() {
  // Built once on first use and constant afterwards, so pointers into it from findTerminalCommand
  // stay valid until the program exits.
  static const std::vector<TerminalCommand> commands = makeCommands();
  return commands;
}

const TerminalCommand* findTerminalCommand(const QString& name) {
  const auto& commands = terminalCommands();
  // The match is exact and case-sensitive. An empty name matches no entry and gives null, which
  // lets main go on to open the window.
  const auto found = std::ranges::find(commands, name, &TerminalCommand::name);
  return found == commands.end() ? nullptr : &*found;
}

QString terminalHelp() {
  QString text = QStringLiteral(
      "用法：corvane [命令] [选项]\n"
      "\n"
      "不带命令时打开 Corvane 窗口；没有图形界面（例如通过 SSH 登录）时使用下面的命令。\n"
      "\n"
      "命令：\n");
  for (const TerminalCommand& command : terminalCommands()) {
    // Names are padded to 9 columns; the longest, recharge, has 8, so a longer name would push its
    // summary out of line.
    text += QStringLiteral("  %1  %2\n").arg(command.name.leftJustified(9), command.summary);
  }
  text += QStringLiteral(
      "\n"
      "选项：\n"
      "  -h, --help     显示帮助（corvane 命令 --help 显示该命令的用法）\n"
      "  -v, --version  显示版本\n"
      "\n"
      "退出状态：0 成功；1 失败，可按提示处理（登录、网络、Codex 会话等）；2 命令行用法错误。\n"
      "详见 man corvane。\n");
  return text;
}

// Used for --help and after usage errors. Empty parts are left out: logout shows neither a
// synopsis nor an options heading. The help option itself is not listed, because
// runTerminalCommand adds it to the parser and not to the table.
QString commandHelp(const TerminalCommand& command) {
  QString text = QStringLiteral("用法：corvane ") + command.name;
  if (!command.synopsis.isEmpty()) text += QLatin1Char(' ') + command.synopsis;
  text += QStringLiteral("\n\n") + command.summary + QLatin1Char('\n');
  if (!command.options.empty()) text += QStringLiteral("\n选项：\n");
  for (const QCommandLineOption& option : command.options) {
    // Only the first name of an option is shown, always with two dashes, so the long name must
    // come first in the table.
    QString name = QStringLiteral("--") + option.names().constFirst();
    if (!option.valueName().isEmpty()) name += QLatin1Char(' ') + option.valueName();
    text += QStringLiteral("  %1  %2\n").arg(name.leftJustified(18), option.description());
  }
  return text;
}

}  // namespace corvane::launcher
