// Balance, spending and bills, and the refresh that also reloads the model catalog.
#include "launcher_view_model.h"

namespace corvane::launcher {

void LauncherViewModel::applyUserSummary(const UserSummary& user) {
  assign(balanceCNY_, user.balanceInYuan(), &LauncherViewModel::balanceCNYChanged);
}

void LauncherViewModel::applyUsage(const UsageResponse& usage) {
  assign(todayCostCNY_, usage.today.costInYuan(), &LauncherViewModel::todayCostCNYChanged);
  assign(monthCostCNY_, usage.month.costInYuan(), &LauncherViewModel::monthCostCNYChanged);
  // The list is replaced whole and signalled each time, even when the new items equal the old
  // ones.
  usageItems_ = usage.items;
  emit usageItemsChanged();
}

// The three requests run independently and may be answered in any order, so no answer may rely on
// another having been applied. Failures stay silent here; refreshAll is the one that reports.
void LauncherViewModel::refresh() {
  if (!token_) return;
  // Each answer stands on its own; a failed one is dropped and leaves its fields as they are.
  get(QStringLiteral("/launcher/me"), *token_,
      [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
        if (!response || response->statusCode != 200) return;
        if (const auto user = decodePayload<UserSummary>(body)) applyUserSummary(*user);
      });
  get(QStringLiteral("/launcher/usage"), *token_,
      [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
        if (!response || response->statusCode != 200) return;
        if (const auto usage = decodePayload<UsageResponse>(body)) applyUsage(*usage);
      });
  get(QStringLiteral("/launcher/models"), *token_,
      [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
        if (!response || response->statusCode != 200) return;
        if (const auto catalog = decodePayload<ModelCatalogResponse>(body)) applyCatalog(*catalog);
      });
}

void LauncherViewModel::refreshAll() {
  // The flag covers only the balance request below: once that is answered a new press is accepted,
  // even if usage or models are still loading.
  if (!token_ || refreshingBalance_) return;
  assign(refreshingBalance_, true, &LauncherViewModel::refreshingBalanceChanged);
  get(QStringLiteral("/launcher/me"), *token_,
      [this](const QByteArray& body, const std::optional<HttpResponse>& response) {
        // Lowered before the answer is judged, so a failed refresh can be tried again.
        assign(refreshingBalance_, false, &LauncherViewModel::refreshingBalanceChanged);
        if (response && response->statusCode == 200) {
          if (const auto user = decodePayload<UserSummary>(body)) {
            applyUserSummary(*user);
            setStatusNow(QStringLiteral("已更新"));
            return;
          }
        }
        setStatusNow(QStringLiteral("刷新失败，请检查网络后重试"));
      });
  // This asks for /launcher/me a second time. That answer only updates the balance, while the one
  // above also settles the flag and the status line.
  refresh();
}

}  // namespace corvane::launcher
