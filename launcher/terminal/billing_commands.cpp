// bills, models and recharge: the billing, catalog and recharge workflows driven from a terminal.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <chrono>
#include <cstdio>

#include "service/recharge_amount.h"
#include "terminal/qr_text.h"
#include "terminal/terminal_commands.h"
#include "terminal/terminal_output.h"
#include "terminal/terminal_workflows.h"

namespace corvane::launcher {
namespace {

// Runs one refresh of balance, usage and catalog; whether the bills arrived (not when Ctrl-C
// ended the wait).
bool refreshBilling(TerminalWorkflows& workflows) {
  // Both slots are connected before refresh() so that a signal raised during the call itself is
  // not lost.
  bool usageArrived = false;
  bool refreshed = false;
  const auto usage = QObject::connect(&workflows.billing, &Billing::usageItemsChanged,
                                      [&usageArrived] { usageArrived = true; });
  const auto done =
      QObject::connect(&workflows.billing, &Billing::refreshed, [&refreshed] { refreshed = true; });
  workflows.billing.refresh();
  const bool ended = workflows.runUntil([&] { return refreshed; });
  // The slots write to locals of this call while workflows.billing outlives it, so both must be
  // disconnected before returning, or a later refresh would write to dead variables.
  QObject::disconnect(usage);
  QObject::disconnect(done);
  // A refresh can finish without new usage items; that also gives false, and the caller must ask
  // interrupted() to tell it from Ctrl-C.
  return ended && usageArrived;
}

// Prefers the CNY amount and falls back to actual_cost; presence is tested, not value, so a
// present 0 prints as ¥0.0000 and only a missing cost becomes a dash.
QString costText(const UsageItem& item) {
  const auto cost = item.actual_cost_cny ? item.actual_cost_cny : item.actual_cost;
  return cost ? QStringLiteral("¥") + QString::number(*cost, 'f', 4) : QStringLiteral("—");
}

// Whether the terminal draws only plain characters.
bool plainTerminal() {
  // An unset TERM reads as an empty string and counts as plain, so output without a described
  // terminal gets no escape codes.
  const QString term = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TERM"));
  return term.isEmpty() || term == u"dumb";
}

}  // namespace

// Checks the limit before touching the session, then refreshes and prints from the front of the
// list, as JSON or as text.
int billsCommand(TerminalWorkflows& workflows, const QCommandLineParser& line) {
  bool numeric = false;
  const int limit = line.value(QStringLiteral("limit")).toInt(&numeric);
  // toInt clears numeric for text and for numbers beyond int, so "abc", "0" and "-3" all end here.
  // Without --limit the option's default of 20 is parsed the same way.
  if (!numeric || limit < 1) {
    tellLine(QStringLiteral("corvane bills：--limit 需要一个正整数"));
    return kUsageError;
  }
  if (const auto why = workflows.restoreSession()) {
    tellLine(*why);
    return kFailed;
  }
  if (!refreshBilling(workflows)) {
    tellLine(TerminalWorkflows::interrupted() ? kCancelled
                                              : QStringLiteral("暂时无法获取账单，请稍后重试"));
    return kFailed;
  }
  const auto& items = workflows.billing.usageItems();
  // The limit is at least 1 here, so the cast cannot wrap. With a limit of 20, 7 items show 7 and
  // 50 items show 20.
  const auto shown = std::min<std::size_t>(items.size(), static_cast<std::size_t>(limit));
  // JSON is handled before the empty-list text, so a script gets an empty array rather than a
  // sentence.
  if (line.isSet(QStringLiteral("json"))) {
    QJsonArray bills;
    for (std::size_t i = 0; i < shown; ++i)
      bills.append(QJsonObject::fromVariantMap(toVariant(items[i])));
    printJson(bills);
    return kSucceeded;
  }
  if (shown == 0) printLine(QStringLiteral("暂无账单"));
  for (std::size_t i = 0; i < shown; ++i) {
    const UsageItem& item = items[i];
    printLine(QStringLiteral("%1  %2  %3")
                  .arg(item.created_at.value_or(QStringLiteral("—")),
                       item.model.value_or(QStringLiteral("—")), costText(item)));
  }
  return kSucceeded;
}

// Gathers the account's catalog and, with a key, the gateway's list, then lets the catalog work
// out the model IDs and the default from what it holds.
int modelsCommand(TerminalWorkflows& workflows, const QCommandLineParser& line) {
  if (const auto why = workflows.restoreSession()) {
    tellLine(*why);
    return kFailed;
  }
  ModelCatalog& catalog = workflows.catalog;
  // The account's catalog, and the gateway's own list when the account holds a key.
  (void)refreshBilling(workflows);
  // The refresh result is dropped because a failed refresh need not stop the listing; Ctrl-C must,
  // so it is asked for separately.
  if (TerminalWorkflows::interrupted()) {
    tellLine(kCancelled);
    return kFailed;
  }
  if (const auto& key = workflows.session.apiKey(); key && !key->isEmpty()) {
    bool fetched = false;
    catalog.fetchGatewayModels(*key, [&fetched] { fetched = true; });
    if (!workflows.runUntil([&] { return fetched; })) {
      tellLine(kCancelled);
      return kFailed;
    }
    // An empty gateway list is only reported; the command goes on with what trustedModelIDs()
    // gives.
    if (catalog.gatewayModels().isEmpty()) tellLine(workflows.status.text());
  }
  const QStringList models = catalog.trustedModelIDs();
  const QString chosen = catalog.resolvedModelForConfig();
  // The JSON form succeeds even when no model is available, whereas the text form below fails in
  // that case.
  if (line.isSet(QStringLiteral("json"))) {
    QJsonArray items;
    for (const ModelItem& item : catalog.models())
      items.append(QJsonObject::fromVariantMap(toVariant(item)));
    printJson(QJsonObject{
        {QStringLiteral("gateway_models"), QJsonArray::fromStringList(catalog.gatewayModels())},
        {QStringLiteral("catalog"), items},
        {QStringLiteral("models"), QJsonArray::fromStringList(models)},
        {QStringLiteral("default_model"), chosen},
    });
    return kSucceeded;
  }
  if (models.isEmpty()) {
    tellLine(QStringLiteral("线路暂无可用模型"));
    return kFailed;
  }
  // If the default is not in the list, no line is marked.
  for (const QString& model : models)
    printLine(model == chosen ? model + QStringLiteral("  （默认）") : model);
  return kSucceeded;
}

// After the session expired during a recharge: the status line's words (they come later, after
// the refused request's own completion), and that the order's state is not known here.
int rechargeAfterExpiry(TerminalWorkflows& workflows, const QString& orderNo) {
  // The false argument keeps Ctrl-C from ending this short wait, as in the Codex switch.
  workflows.runUntil([&] { return workflows.status.kind() == StatusKind::Warning; }, false);
  tellLine(workflows.status.text());
  tellLine(orderNo.isEmpty() ? QStringLiteral("充值订单是否已创建未知，请重新登录后查看余额")
                             : QStringLiteral("订单 ") + orderNo +
                                   QStringLiteral(" 是否已支付未知，请重新登录后查看余额"));
  return kFailed;
}

// Creates the order, shows how to pay, then waits while the flow polls. Session expiry is checked
// after each of the two waits, before the flow's message is interpreted.
int rechargeCommand(TerminalWorkflows& workflows, const QCommandLineParser& line) {
  // constFirst() needs an argument to exist; the command table demands exactly one and
  // runTerminalCommand checks that first.
  const QString amount = line.positionalArguments().constFirst();
  if (!parseRechargeAmount(amount)) {
    tellLine(QStringLiteral("corvane recharge：金额无效：") + amount);
    return kUsageError;
  }
  if (const auto why = workflows.restoreSession()) {
    tellLine(*why);
    return kFailed;
  }
  RechargeFlow& flow = workflows.recharges;
  // Ties the expiry slot to this call: context is destroyed on every return path, which
  // disconnects the slot that writes to expired.
  QObject context;
  bool expired = false;
  QObject::connect(&workflows.session, &AccountSession::sessionExpired, &context,
                   [&expired] { expired = true; });
  // paid and scan are compared with rechargeMessage() to recognise the outcome, so they must match
  // the flow's wording exactly; changing one side alone would report a paid order as failed.
  const QString paid = QStringLiteral("充值成功，余额已到账");
  const QString failed = QStringLiteral("支付订单失败，请重新发起");
  const QString scan = QStringLiteral("请使用微信扫一扫完成支付");
  flow.setRechargeAmount(amount);
  flow.recharge();
  // The order's answer: a code to scan, a checkout page, or why not.
  workflows.runUntil([&] { return !flow.rechargeCreating(); }, false);
  if (expired) return rechargeAfterExpiry(workflows, QString());
  // Any message but the scan prompt ends the command here, and only an opened checkout page counts
  // as success.
  if (flow.rechargeMessage() != scan) {
    const bool opened = flow.rechargeMessage() == QStringLiteral("已打开充值页面");
    (opened ? printLine : tellLine)(flow.rechargeMessage());
    return opened ? kSucceeded : kFailed;
  }
  if (const auto& code = flow.rechargeQRCode()) {
    printLine(plainTerminal() ? plainText(*code) : halfBlockText(*code));
  }
  // Copied before the wait, so the expiry message can name the order whatever the flow holds by
  // then.
  const QString orderNo = flow.rechargeOrderNo();
  printLine(scan + QStringLiteral("（订单 ") + orderNo + QStringLiteral("）"));

  // The flow polls the order; this only shows that it waits.
  const bool live = isTerminal(2);
  // The steady clock keeps the count right when the system time is changed.
  const auto started = std::chrono::steady_clock::now();
  // Starts at -1 so that second 0 differs and the first check prints at once.
  long shownSeconds = -1;
  const bool ended = workflows.runUntil([&] {
    if (live) {
      const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
      // The condition may be checked many times a second; the line is rewritten in place only when
      // the whole second changes.
      if (seconds != shownSeconds) {
        shownSeconds = seconds;
        std::fprintf(stderr, "\r正在等待支付… 已等待 %ld 秒（Ctrl-C 取消）", seconds);
        std::fflush(stderr);
      }
    }
    return !flow.rechargePolling();
  });
  // Ends the counter's line, which has no newline of its own, so the next message does not run
  // into it.
  if (live) std::fputs("\n", stderr);
  if (!ended) {
    // The order stays unpaid at the service; nothing of it is kept here.
    tellLine(QStringLiteral("已取消：不再等待订单 ") + flow.rechargeOrderNo() +
             QStringLiteral(" 的支付结果"));
    return kFailed;
  }
  if (expired) return rechargeAfterExpiry(workflows, orderNo);
  // Polling also stops for orders that were not paid, so only the exact paid text is success; an
  // empty message falls back to the general failure text.
  if (flow.rechargeMessage() != paid) {
    tellLine(flow.rechargeMessage().isEmpty() ? failed : flow.rechargeMessage());
    return kFailed;
  }
  printLine(paid);
  // The paid order refreshes the balance; its answer is awaited before it is shown.
  (void)refreshBilling(workflows);
  // A failed refresh leaves the exit status at success, since the payment is already confirmed.
  printLine(QStringLiteral("余额：¥") + QString::number(workflows.billing.balanceCNY(), 'f', 2));
  return kSucceeded;
}

}  // namespace corvane::launcher
