#include "billing.h"

#include <memory>

#include "base/notify.h"
#include "service/account_session.h"
#include "service/model_catalog.h"
#include "service/service_api.h"
#include "service/service_reply.h"
#include "service/status_line.h"

namespace corvane::launcher {

Billing::Billing(ServiceApi& api, StatusLine& status, const AccountSession& session,
                 ModelCatalog& catalog)
    : api_(api), status_(status), session_(session), catalog_(catalog) {
  connect(&session_, &AccountSession::sessionExpired, this, &Billing::clearFigures);
}

void Billing::countAwaited(int change) {
  const bool before = loading();
  awaited_ += change;
  if (loading() != before) emit loadingChanged();
  // The last answer awaited has arrived (applied or not).
  if (change < 0 && awaited_ == 0) emit refreshed();
}

void Billing::clearFigures() {
  assignAndNotify(*this, balanceCNY_, 0.0, &Billing::balanceCNYChanged);
  assignAndNotify(*this, todayCostCNY_, 0.0, &Billing::todayCostCNYChanged);
  assignAndNotify(*this, monthCostCNY_, 0.0, &Billing::monthCostCNYChanged);
  if (!usageItems_.records().empty()) {
    usageItems_.setRecords({});
    emit usageItemsChanged();
  }
}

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
  // Answers for a session that has ended meanwhile show nothing.
  const QString token = *session_.token();
  // Each request counts as awaited until its answer, whatever it is, or its failure arrives; an
  // address that makes no request sends nothing and is not waited for.
  const auto awaited = [this](const QString& path) {
    if (!api_.url(path)) return false;
    countAwaited(+1);
    return true;
  };
  if (awaited(QStringLiteral("/launcher/me")))
    api_.get(QStringLiteral("/launcher/me"), token,
             expecting<UserSummary>(200, [this, token](auto user) {
               if (user && session_.token() == token) applyUserSummary(*user);
               countAwaited(-1);
             }));
  if (awaited(QStringLiteral("/launcher/usage")))
    api_.get(QStringLiteral("/launcher/usage"), token,
             expecting<UsageResponse>(200, [this, token](auto usage) {
               if (usage && session_.token() == token) applyUsage(*usage);
               countAwaited(-1);
             }));
  if (awaited(QStringLiteral("/launcher/models")))
    api_.get(QStringLiteral("/launcher/models"), token,
             expecting<ModelCatalogResponse>(200, [this](auto catalog) {
               if (catalog) catalog_.applyCatalog(*catalog);
               countAwaited(-1);
             }));
  // With no request made there is nothing to wait for.
  if (!loading()) emit refreshed();
}

void Billing::refreshAll() {
  if (!session_.token() || refreshingBalance_) return;
  assignAndNotify(*this, refreshingBalance_, true, &Billing::refreshingBalanceChanged);
  const QString token = *session_.token();
  api_.get(
      QStringLiteral("/launcher/me"), token, expecting<UserSummary>(200, [this, token](auto user) {
        assignAndNotify(*this, refreshingBalance_, false, &Billing::refreshingBalanceChanged);
        // The session that asked has ended meanwhile (signed out, or refused by the
        // service through another request): its outcome would overwrite what the end said.
        if (session_.token() != token) return;
        if (user) {
          applyUserSummary(*user);
          status_.show(StatusKind::Success, QStringLiteral("已更新"));
          return;
        }
        // A transfer that failed says so ("无法连接服务：…"); an answer of the service
        // gives its own reason.
        const ServiceFailure& failure = user.error();
        status_.show(
            StatusKind::Error,
            QStringLiteral("刷新失败，") +
                failure.messageOr(failure.kind == ServiceFailure::Kind::NoAnswer
                                      ? QStringLiteral("网络错误")
                                      : QStringLiteral("服务返回 HTTP %1").arg(failure.status)));
      }));
  refresh();
}

}  // namespace corvane::launcher
