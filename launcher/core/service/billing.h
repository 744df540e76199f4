// Balance, spending and bills of the signed-in account, and the refresh that also reloads the
// model catalog.
#pragma once

#include <QObject>
#include <QVariantList>
#include <vector>

#include "service/payloads.h"
#include "service/record_list_model.h"

namespace corvane::launcher {

class AccountSession;
class ModelCatalog;
class ServiceApi;
class StatusLine;

class Billing final : public QObject {
  Q_OBJECT
  // The window binds to these directly (the state object's `billing`).
  Q_PROPERTY(double balanceCNY READ balanceCNY NOTIFY balanceCNYChanged)
  Q_PROPERTY(bool refreshingBalance READ refreshingBalance NOTIFY refreshingBalanceChanged)
  // Whether answers of a refresh() (balance, usage, catalog) are still on their way.
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(double todayCostCNY READ todayCostCNY NOTIFY todayCostCNYChanged)
  Q_PROPERTY(double monthCostCNY READ monthCostCNY NOTIFY monthCostCNYChanged)
  // The bills, newest first as the service sends them: a list with a role per member.
  Q_PROPERTY(corvane::launcher::RecordListModel* usageItems READ usageItemsModel CONSTANT)

 public:
  // The referenced objects must outlive the billing. The figures and bills go when the service
  // ends the session (AccountSession::sessionExpired): none of them is shown as current after it.
  Billing(ServiceApi& api, StatusLine& status, const AccountSession& session,
          ModelCatalog& catalog);

  [[nodiscard]] double balanceCNY() const { return balanceCNY_; }
  [[nodiscard]] bool refreshingBalance() const { return refreshingBalance_; }
  [[nodiscard]] bool loading() const { return awaited_ > 0; }
  [[nodiscard]] double todayCostCNY() const { return todayCostCNY_; }
  [[nodiscard]] double monthCostCNY() const { return monthCostCNY_; }
  [[nodiscard]] const std::vector<UsageItem>& usageItems() const { return usageItems_.records(); }
  // The bills as objects (toVariant).
  [[nodiscard]] QVariantList usageItemsValue() const;
  [[nodiscard]] RecordListModel* usageItemsModel() { return &usageItems_; }

  void applyUserSummary(const UserSummary& user);
  // Reloads balance, usage and the model catalog with the session; each answer stands on its own
  // and a failed one leaves its fields as they are. Nothing happens without a session. When every
  // answer awaited has arrived (applied or not), `refreshed` follows; with none awaited, at once.
  Q_INVOKABLE void refresh();
  // The refresh button: refresh() and a status line that says how the balance fared; a press
  // while one runs does nothing.
  Q_INVOKABLE void refreshAll();

 signals:
  void balanceCNYChanged();
  void refreshingBalanceChanged();
  void loadingChanged();
  void todayCostCNYChanged();
  void monthCostCNYChanged();
  void usageItemsChanged();
  // Every answer awaited by refresh() has arrived.
  void refreshed();

 private:
  void applyUsage(const UsageResponse& usage);
  void clearFigures();
  // Counts an answer of refresh() as awaited (+1) or arrived (-1).
  void countAwaited(int change);

  ServiceApi& api_;
  StatusLine& status_;
  const AccountSession& session_;
  ModelCatalog& catalog_;

  double balanceCNY_ = 0;
  bool refreshingBalance_ = false;
  int awaited_ = 0;
  double todayCostCNY_ = 0;
  double monthCostCNY_ = 0;
  RecordList<UsageItem> usageItems_;
};

}  // namespace corvane::launcher
