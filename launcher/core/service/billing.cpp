#include "billing.h"

#include "base/notify.h"
#include "service/account_session.h"
#include "service/model_catalog.h"
#include "service/service_api.h"
#include "service/service_reply.h"
#include "service/status_line.h"

namespace corvane::launcher {

Billing::Billing(ServiceApi& api, StatusLine& status, const AccountSession& session,
                 ModelCatalog& catalog)
    : api_(api), status_(status), session_(session), catalog_(catalog) {}

void Billing::applyUserSummary(const UserSummary& user) {
  assignAndNotify(*this, balanceCNY_, user.balanceInYuan(), &Billing::balanceCNYChanged);
}

void Billing::applyUsage(const UsageResponse& usage) {
  assignAndNotify(*this, todayCostCNY_, usage.today.costInYuan(), &Billing::todayCostCNYChanged);
  assignAndNotify(*this, monthCostCNY_, usage.month.costInYuan(), &Billing::monthCostCNYChanged);
  usageItems_.setRecords(usage.items);
  emit usageItemsChanged();
}

QVariantList Billing::usageItemsValue() const {
  QVariantList list;
  for (const auto& item : usageItems())
    list.append(toVariant(item));
  return list;
}

void Billing::refresh() {
  if (!session_.token()) return;
  api_.get(QStringLiteral("/launcher/me"), *session_.token(),
           expecting<UserSummary>(200, [this](auto user) {
             if (user) applyUserSummary(*user);
           }));
  api_.get(QStringLiteral("/launcher/usage"), *session_.token(),
           expecting<UsageResponse>(200, [this](auto usage) {
             if (usage) applyUsage(*usage);
           }));
  api_.get(QStringLiteral("/launcher/models"), *session_.token(),
           expecting<ModelCatalogResponse>(200, [this](auto catalog) {
             if (catalog) catalog_.applyCatalog(*catalog);
           }));
}

void Billing::refreshAll() {
  if (!session_.token() || refreshingBalance_) return;
  assignAndNotify(*this, refreshingBalance_, true, &Billing::refreshingBalanceChanged);
  api_.get(QStringLiteral("/launcher/me"), *session_.token(),
           expecting<UserSummary>(200, [this](auto user) {
             assignAndNotify(*this, refreshingBalance_, false, &Billing::refreshingBalanceChanged);
             if (user) {
               applyUserSummary(*user);
               status_.show(StatusKind::Success, QStringLiteral("已更新"));
               return;
             }
             // A transfer that failed says so ("无法连接服务：…"); an answer of the service
             // gives its own reason.
             const ServiceFailure& failure = user.error();
             status_.show(StatusKind::Error,
                          QStringLiteral("刷新失败，") +
                              failure.messageOr(
                                  failure.kind == ServiceFailure::Kind::NoAnswer
                                      ? QStringLiteral("网络错误")
                                      : QStringLiteral("服务返回 HTTP %1").arg(failure.status)));
           }));
  refresh();
}

}  // namespace corvane::launcher
