// Routes and models: the account's catalog and the selection that follows each of its answers,
// the gateway's own model list, and the model the Codex configuration names.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

#include "base/launcher_error.h"
#include "service/payloads.h"
#include "service/record_list_model.h"

namespace corvane::launcher {

class AccountSession;
class ServiceClient;
class StatusLine;

class ModelCatalog final : public QObject {
  Q_OBJECT
  // The window binds to these directly (the state object's `catalog`).
  Q_PROPERTY(QStringList gatewayModels READ gatewayModels NOTIFY gatewayModelsChanged)
  // The catalog's models: a list with a role per member.
  Q_PROPERTY(corvane::launcher::RecordListModel* models READ modelsModel CONSTANT)
  Q_PROPERTY(
      QString selectedModel READ selectedModel WRITE setSelectedModel NOTIFY selectedModelChanged)
  Q_PROPERTY(QString selectedRouteID READ selectedRouteID WRITE setSelectedRouteID NOTIFY
                 selectedRouteIDChanged)

 public:
  // The referenced objects must outlive the catalog.
  ModelCatalog(ServiceClient& client, StatusLine& status, const AccountSession& session);

  [[nodiscard]] const std::vector<ModelItem>& models() const { return models_.records(); }
  // The catalog's models as objects (toVariant).
  [[nodiscard]] QVariantList modelsValue() const;
  [[nodiscard]] RecordListModel* modelsModel() { return &models_; }
  // Replaces the catalog as it is; the selection stays.
  void setModels(std::vector<ModelItem> models);
  // Replaces the catalog with an answer of the service: a selection it still offers is kept, even
  // next to a better-ranked model; otherwise the preferred model and its first route are chosen.
  void applyCatalog(const ModelCatalogResponse& catalog);
  [[nodiscard]] const QString& selectedModel() const { return selectedModel_; }
  void setSelectedModel(const QString& model);
  [[nodiscard]] const QString& selectedRouteID() const { return selectedRouteID_; }
  void setSelectedRouteID(const QString& routeID);

  [[nodiscard]] const QStringList& gatewayModels() const { return gatewayModels_; }
  // Asks the gateway which models the key may use (15 s at most); `done` runs on the main thread
  // after the answer is applied, whatever it was.
  void fetchGatewayModels(const QString& key, std::function<void()> done);
  // Whether the gateway answers the key's model list (15 s at most), without applying it: `done`
  // runs on the main thread with why not (("Corvane.Gateway", 1) "无法连接服务：…", or 2 with the
  // HTTP status), or nothing.
  void probeGateway(const QString& key, std::function<void(std::optional<LauncherError> why)> done);
  // Text models the gateway offers, else those of the catalog.
  [[nodiscard]] QStringList trustedModelIDs() const;
  [[nodiscard]] QString resolvedModelForConfig() const;

 signals:
  void modelsChanged();
  void selectedModelChanged();
  void selectedRouteIDChanged();
  void gatewayModelsChanged();

 private:
  [[nodiscard]] std::optional<ModelItem> selectedModelItem() const;
  void selectFirstRouteIfNeeded();

  ServiceClient& client_;
  StatusLine& status_;
  const AccountSession& session_;

  RecordList<ModelItem> models_;
  QString selectedModel_ = QStringLiteral("gpt-5.6-sol");
  QString selectedRouteID_;
  QStringList gatewayModels_;
};

}  // namespace corvane::launcher
