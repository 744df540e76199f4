// login, logout and status: the account workflow driven from a terminal.
#include <QJsonArray>
#include <QJsonObject>

#include "codex/codex_switch.h"
#include "platform/app_servers.h"
#include "platform/codex_cli.h"
#include "service/session_store.h"
#include "terminal/password_prompt.h"
#include "terminal/terminal_commands.h"
#include "terminal/terminal_output.h"
#include "terminal/terminal_workflows.h"

namespace corvane::launcher {
namespace {

QString tokenFileWarning(const QString& path) {
  return QStringLiteral("注意：系统钥匙串不可用，登录凭据保存在 ") + path +
         QStringLiteral("（仅当前用户可读）");
}

// A prompt that got no line: Ctrl-C, or no terminal to ask on.
int noPromptAnswer() {
  // A missing answer has two causes, told apart here: an interrupt is a cancelled run, while a
  // missing terminal is a usage error that the named options get round.
  if (TerminalWorkflows::interrupted()) {
    tellLine(kCancelled);
    return kFailed;
  }
  tellLine(QStringLiteral("corvane login：没有可输入的终端，请用 --phone 和 --password-stdin"));
  return kUsageError;
}

// Two decimals always, so 12.5 becomes "¥12.50".
QString yuan(double amount) {
  return QStringLiteral("¥") + QString::number(amount, 'f', 2);
}

}  // namespace

// Takes the session through phone number, account check, password and sign-in, in that order. The
// two requests run asynchronously, and runUntil() waits for each; a false result from it is
// reported as cancelled.
int loginCommand(TerminalWorkflows& workflows, const QCommandLineParser& line) {
  AccountSession& session = workflows.session;
  const bool fromInput = line.isSet(QStringLiteral("password-stdin"));
  std::optional<QString> phone;
  if (line.isSet(QStringLiteral("phone"))) {
    phone = line.value(QStringLiteral("phone"));
  } else if (fromInput) {
    // With --password-stdin the phone number is never prompted for; the command ends before
    // anything is requested.
    tellLine(QStringLiteral("corvane login：--password-stdin 需要同时给出 --phone"));
    return kUsageError;
  } else {
    phone = promptLine(QStringLiteral("手机号："), true);
    if (!phone) return noPromptAnswer();
  }
  session.setAccount(phone->trimmed());
  // The number is checked before the password is asked for, as the window's form does.
  if (!session.hasValidPhone()) {
    session.submitAccount();  // says why, in the window's words
    tellLine(workflows.status.text());
    return kFailed;
  }
  session.checkAccountStatus(true);
  if (!workflows.runUntil([&] { return !session.checkingAccount(); })) {
    tellLine(kCancelled);
    return kFailed;
  }
  // The value has three states: absent after the check means no answer, and the status line says
  // why; false means a new number, which goes on to the password like a known one.
  if (!session.accountExists()) {
    tellLine(workflows.status.text());
    return kFailed;
  }
  if (!*session.accountExists()) tellLine(QStringLiteral("新手机号，可以注册"));

  const std::optional<QString> password =
      fromInput ? firstLineOfInput() : promptLine(QStringLiteral("密码："), false);
  if (!password && fromInput) {
    tellLine(QStringLiteral("corvane login：标准输入中没有密码"));
    return kUsageError;
  }
  // Only the prompt can have come back empty here, since missing input was handled above.
  if (!password) return noPromptAnswer();
  session.setPassword(*password);
  // A session whose token went nowhere is gone with this program: that is no successful login.
  QObject context;
  // Empty until the save has reported, then its result. The test further down asks for true, so a
  // save that never reported counts as failed too.
  std::optional<bool> tokenStored;
  QObject::connect(&session, &AccountSession::tokenSaved, &context,
                   [&tokenStored](bool stored) { tokenStored = stored; });
  // The tokenSaved connection has to exist before this call, or an early signal would be lost.
  session.submitAccount();
  // Ctrl-C while the answer is awaited saves nothing: a session the service opens meanwhile is
  // not kept.
  const bool answered = workflows.runUntil([&] {
    // An error on the status line ends the wait only when no sign-in is running, so an error shown
    // while the request is still out is not taken for its answer.
    return session.loggedIn() ||
           (!session.signingIn() && workflows.status.kind() == StatusKind::Error);
  });
  // Cleared ahead of every return below, so the session does not keep the password whatever the
  // outcome.
  session.setPassword(QString());
  // Keep this ahead of the checks on tokenStored and the token file, which decide the exit code
  // and the warning.
  workflows.settleKeychain();
  if (!answered || !session.loggedIn()) {
    tellLine(answered ? workflows.status.text() : kCancelled);
    return kFailed;
  }
  if (tokenStored != true) {
    const QString why = workflows.tokenFileFailure();
    tellLine(QStringLiteral("登录凭据未能保存，下次仍需登录：") +
             (why.isEmpty() ? workflows.tokenFilePath() : why));
    return kFailed;
  }
  printLine(workflows.status.text());
  // The login has succeeded at this point; the user is only told that the token lies in a file.
  if (workflows.tokenInFile(session.account()))
    tellLine(tokenFileWarning(workflows.tokenFilePath()));
  return kSucceeded;
}

int logoutCommand(TerminalWorkflows& workflows, const QCommandLineParser&) {
  // Looking at the store first avoids restoring a session when no account is saved. Logging out
  // twice is therefore no error: the second run prints that nobody is logged in and succeeds.
  const SessionStore store(*workflows.platform().keychain, *workflows.platform().userDefaults);
  if (!store.savedAccount()) {
    printLine(QStringLiteral("未登录"));
    return kSucceeded;
  }
  // With the session back the service ends it too; without (the service down) it ends here.
  const std::optional<QString> notRestored = workflows.restoreSession();
  // Only an interrupt stops the command. With any other reason the logout goes on locally, and an
  // empty value means that the session is back.
  if (notRestored == kCancelled) {
    tellLine(kCancelled);
    return kFailed;
  }
  AccountSession& session = workflows.session;
  QObject context;
  std::optional<bool> serviceAnswered;
  QObject::connect(&session, &AccountSession::serviceLogoutEnded, &context,
                   [&serviceAnswered](bool answered) { serviceAnswered = answered; });
  // Read before logout() changes the session. Without a session there is no service answer to wait
  // for, and the wait below is skipped.
  const bool askService = session.loggedIn();
  session.logout();
  // The request is bounded by the client's own timeout; Ctrl-C stops waiting for it.
  if (askService) workflows.runUntil([&] { return serviceAnswered.has_value(); });
  // The results of these waits are ignored on purpose: an interrupt shortens them, but the check
  // for remaining secrets still follows.
  workflows.runUntil([&] { return !session.checkingAccount(); });
  workflows.settleKeychain();
  const QStringList remains = workflows.remainingSecrets();
  // What is left on this machine decides between success and failure, even when the service has
  // confirmed the logout.
  if (!remains.isEmpty()) {
    tellLine(QStringLiteral("退出登录未完成，登录凭据仍保存在：") +
             remains.join(QStringLiteral("；")));
    return kFailed;
  }
  // Covers a service that was not asked, one that reported failure and a wait that was
  // interrupted. The local credentials are gone in each case, so the command still succeeds.
  if (serviceAnswered != true) {
    printLine(QStringLiteral("已退出登录（仅在本机：未能通知服务结束会话）"));
    return kSucceeded;
  }
  printLine(QStringLiteral("已退出登录"));
  return kSucceeded;
}

// Gathers everything first and prints it afterwards, as one JSON object or as lines of text. Being
// signed out does not stop the report; it only replaces the account part with the reason.
int statusCommand(TerminalWorkflows& workflows, const QCommandLineParser& line) {
  const bool json = line.isSet(QStringLiteral("json"));
  AccountSession& session = workflows.session;
  // Ends the connections to the locals below with them.
  QObject context;
  QString username;
  // Connected before the session is restored, so that a user summary arriving during that step is
  // caught.
  QObject::connect(
      &session, &AccountSession::userArrived, &context,
      [&username](const UserSummary& user) { username = user.username.value_or(QString()); });
  // Holds the reason when there is no session; empty means signed in.
  const std::optional<QString> notSignedIn = workflows.restoreSession();
  // Tells a real cost of zero from figures that never came: without them the JSON leaves out both
  // cost keys, and the text says that they are unavailable.
  bool usageArrived = false;
  if (!notSignedIn) {
    QObject::connect(&workflows.billing, &Billing::usageItemsChanged, &context,
                     [&usageArrived] { usageArrived = true; });
    bool refreshed = false;
    QObject::connect(&workflows.billing, &Billing::refreshed, &context,
                     [&refreshed] { refreshed = true; });
    workflows.billing.refresh();
    if (!workflows.runUntil([&] { return refreshed; })) {
      tellLine(kCancelled);
      return kFailed;
    }
  }
  // Runs after the billing refresh, and its text is copied at once, because the status line is
  // shared and a later message would replace the hint.
  workflows.codex.checkCodexMode();
  // The mode check says on the status line what to do when the line no longer fits the login.
  const QString reconfigureHint =
      workflows.codex.needsReconfigure() ? workflows.status.text() : QString();

  const CodexCliSearch search = searchCodexCli(workflows.userEnvironment());
  const std::optional<QString> version =
      search.program ? installedCodexCliVersion(*search.program) : std::nullopt;
  // One string with the process ids joined by "、". The JSON splits it, so "12、34" becomes two
  // entries; skipping empty parts makes an empty string an empty array instead of one blank entry.
  const QString sessions =
      codexCliSessionsOnHome(workflows.settings().codexHomeURL()).value_or(QString());
  // The account is asked about only when a session was restored.
  const bool inFile = !notSignedIn && workflows.tokenInFile(session.account());
  const bool native = workflows.codex.useNativeCodex();
  const Billing& billing = workflows.billing;

  // A missing CLI, version or token file appears as null, so those keys are present in every
  // report.
  if (json) {
    QJsonObject object{
        {QStringLiteral("logged_in"), !notSignedIn},
        {QStringLiteral("line"), native ? QStringLiteral("native") : QStringLiteral("gateway")},
        {QStringLiteral("needs_reconfigure"), workflows.codex.needsReconfigure()},
        {QStringLiteral("native_auth_status"), workflows.codex.nativeAuthStatus()},
        {QStringLiteral("codex_home"), workflows.settings().codexHomeURL()},
        {QStringLiteral("codex_cli"), search.program ? QJsonValue(*search.program) : QJsonValue()},
        {QStringLiteral("codex_cli_version"), version ? QJsonValue(*version) : QJsonValue()},
        {QStringLiteral("codex_sessions"),
         QJsonArray::fromStringList(sessions.split(QStringLiteral("、"), Qt::SkipEmptyParts))},
        {QStringLiteral("token_file"),
         inFile ? QJsonValue(workflows.tokenFilePath()) : QJsonValue()},
    };
    // A report carries either the message or the account keys, never both.
    if (notSignedIn) {
      object.insert(QStringLiteral("message"), *notSignedIn);
    } else {
      object.insert(QStringLiteral("account"), session.account());
      object.insert(QStringLiteral("username"), username);
      object.insert(QStringLiteral("balance_cny"), billing.balanceCNY());
      if (usageArrived) {
        object.insert(QStringLiteral("today_cost_cny"), billing.todayCostCNY());
        object.insert(QStringLiteral("month_cost_cny"), billing.monthCostCNY());
      }
    }
    printJson(object);
  } else {
    if (notSignedIn) {
      printLine(QStringLiteral("账号：") + *notSignedIn);
    } else {
      printLine(QStringLiteral("账号：") + session.account() +
                (username.isEmpty() ? QString() : QStringLiteral("（%1）").arg(username)));
      printLine(QStringLiteral("余额：") + yuan(billing.balanceCNY()));
      printLine(usageArrived ? QStringLiteral("今日消费：%1 · 本月消费：%2")
                                   .arg(yuan(billing.todayCostCNY()), yuan(billing.monthCostCNY()))
                             : QStringLiteral("今日消费：暂时无法获取"));
    }
    printLine(QStringLiteral("线路：") + (native ? QStringLiteral("原生 Codex（它自己的登录）")
                                                 : QStringLiteral("Corvane 线路")));
    if (workflows.codex.needsReconfigure()) printLine(QStringLiteral("提示：") + reconfigureHint);
    printLine(QStringLiteral("Codex 账号：") + workflows.codex.nativeAuthStatus());
    printLine(QStringLiteral("Codex 目录：") + workflows.settings().codexHomeURL());
    // Shows the path with its version, the path alone when the version could not be read, or the
    // search's own explanation when no program was found.
    printLine(QStringLiteral("Codex CLI：") +
              (search.program
                   ? *search.program + (version ? QLatin1Char(' ') + *version : QString())
                   : codexCliMissingText(search)));
    printLine(QStringLiteral("运行中的 Codex 会话：") +
              (sessions.isEmpty() ? QStringLiteral("无") : QStringLiteral("pid ") + sessions));
  }
  // Goes through tellLine(), apart from the report itself, and so appears in JSON mode too without
  // becoming part of the object.
  if (inFile) tellLine(tokenFileWarning(workflows.tokenFilePath()));
  // The exit code tells a script whether a session exists, even though the report was printed in
  // both cases.
  return notSignedIn ? kFailed : kSucceeded;
}

}  // namespace corvane::launcher
