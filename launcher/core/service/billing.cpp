#include "billing.h"

#include "base/notify.h"
#include "service/account_session.h"
#include "service/error_message.h"
#include "service/model_catalog.h"
#include "service/service_api.h"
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
  usageItems_ = usage.items;
  emit usageItemsChanged();
}

void Billing::refresh() {
  if (!session_.token()) return;
  api_.get(QStringLiteral("/launcher/me"), *session_.token(),
           [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
             if (!response || response->statusCode != 200) return;
             if (const auto user = decodePayload<UserSummary>(body)) applyUserSummary(*user);
           });
  api_.get(QStringLiteral("/launcher/usage"), *session_.token(),
           [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
             if (!response || response->statusCode != 200) return;
             if (const auto usage = decodePayload<UsageResponse>(body)) applyUsage(*usage);
           });
  api_.get(QStringLiteral("/launcher/models"), *session_.token(),
           [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
             if (!response || response->statusCode != 200) return;
             if (const auto catalog = decodePayload<ModelCatalogResponse>(body))
               catalog_.applyCatalog(*catalog);
           });
}

void Billing::refreshAll() {
  if (!session_.token() || refreshingBalance_) return;
  assignAndNotify(*this, refreshingBalance_, true, &Billing::refreshingBalanceChanged);
  api_.get(
      QStringLiteral("/launcher/me"), *session_.token(),
      [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
        assignAndNotify(*this, refreshingBalance_, false, &Billing::refreshingBalanceChanged);
        if (response && response->statusCode == 200) {
          if (const auto user = decodePayload<UserSummary>(body)) {
            applyUserSummary(*user);
            status_.show(StatusKind::Success, QStringLiteral("已更新"));
            return;
          }
        }
        // A transfer that failed says so ("无法连接服务：…"); an answer of the service
        // gives its own reason.
        status_.show(
            StatusKind::Error,
            QStringLiteral("刷新失败，") +
                errorMessage(body,
                             response ? QStringLiteral("服务返回 HTTP %1").arg(response->statusCode)
                                      : QStringLiteral("网络错误")));
      });
  refresh();
}

}  // namespace corvane::launcher
