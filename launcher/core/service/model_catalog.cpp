#include "model_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include "base/notify.h"
#include "service/account_session.h"
#include "service/model_preference.h"
#include "service/service_client.h"
#include "service/service_reply.h"
#include "service/status_line.h"

namespace corvane::launcher {

QVariantList ModelCatalog::modelsValue() const {
  QVariantList list;
  for (const auto& item : models())
    list.append(toVariant(item));
  return list;
}
namespace {

constexpr std::chrono::milliseconds kGatewayModelsTimeout = std::chrono::seconds(15);

// The "id" strings of the objects in "data", in order; empty when the body deviates in any way.
QStringList gatewayModelIDs(const QByteArray& body) {
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return {};
  const QJsonValue data = document.object().value(QStringLiteral("data"));
  if (!data.isArray()) return {};
  QStringList ids;
  for (const QJsonValue& element : data.toArray()) {
    if (!element.isObject()) return {};
    const QJsonValue id = element.toObject().value(QStringLiteral("id"));
    if (id.isString()) ids.append(id.toString());
  }
  return ids;
}

}  // namespace

ModelCatalog::ModelCatalog(ServiceClient& client, StatusLine& status, const AccountSession& session)
    : client_(client), status_(status), session_(session) {}

void ModelCatalog::setModels(std::vector<ModelItem> models) {
  models_.setRecords(std::move(models));
  emit modelsChanged();
}

void ModelCatalog::setSelectedModel(const QString& model) {
  assignAndNotify(*this, selectedModel_, model, &ModelCatalog::selectedModelChanged);
}

void ModelCatalog::setSelectedRouteID(const QString& routeID) {
  assignAndNotify(*this, selectedRouteID_, routeID, &ModelCatalog::selectedRouteIDChanged);
}

void ModelCatalog::applyCatalog(const ModelCatalogResponse& catalog) {
  setModels(catalog.items);
  if (!selectedModelItem()) {
    QStringList ids;
    for (const auto& item : models())
      ids.append(item.id);
    if (const auto preferred = preferredModel(ids)) setSelectedModel(*preferred);
  }
  selectFirstRouteIfNeeded();
}

std::optional<ModelItem> ModelCatalog::selectedModelItem() const {
  const auto item = std::find_if(models().begin(), models().end(),
                                 [this](const ModelItem& m) { return m.id == selectedModel_; });
  if (item == models().end()) return std::nullopt;
  return *item;
}

void ModelCatalog::selectFirstRouteIfNeeded() {
  const auto item = selectedModelItem();
  if (!item || !item->routes || item->routes->empty()) {
    setSelectedRouteID(QString());
    return;
  }
  const auto& routes = *item->routes;
  const bool kept = std::any_of(routes.begin(), routes.end(),
                                [this](const ModelRoute& r) { return r.id == selectedRouteID_; });
  if (!kept) setSelectedRouteID(routes.front().id);
}

void ModelCatalog::probeGateway(const QString& key,
                                std::function<void(std::optional<LauncherError> why)> done) {
  const QString domain = QStringLiteral("Corvane.Gateway");
  const auto url = requestURL(session_.effectiveGatewayBaseURL(), QStringLiteral("/models"));
  if (!url) {
    done(std::nullopt);
    return;
  }
  client_.get(
      *url, key,
      [domain, done = std::move(done)](const QByteArray& body,
                                       const std::optional<HttpResponse>& response) {
        const auto reply = readServiceReply<QByteArray>(body, response);
        if (reply) {
          done(std::nullopt);
        } else if (reply.error().kind == ServiceFailure::Kind::NoAnswer) {
          done(LauncherError{domain, 1, reply.error().messageOr(QStringLiteral("网络错误"))});
        } else {
          done(LauncherError{domain, 2, QStringLiteral("HTTP %1").arg(reply.error().status)});
        }
      });
}

void ModelCatalog::fetchGatewayModels(const QString& key, std::function<void()> done) {
  const auto url = requestURL(session_.effectiveGatewayBaseURL(), QStringLiteral("/models"));
  if (!url) {
    done();
    return;
  }
  client_.get(
      *url, key,
      [self = QPointer<ModelCatalog>(this), done = std::move(done)](
          const QByteArray& body, const std::optional<HttpResponse>& response) {
        const auto reply = readServiceReply<QByteArray>(body, response);
        const QStringList ids = reply ? gatewayModelIDs(*reply) : QStringList();
        if (self) {
          self->gatewayModels_ = ids;
          emit self->gatewayModelsChanged();
          if (!ids.isEmpty()) {
            self->status_.show(StatusKind::Progress,
                               QStringLiteral("线路提供 %1 个模型，正在配置…").arg(ids.size()));
          } else {
            // A failed transfer names itself ("无法连接服务：…"), an answer its HTTP status.
            const QString why = reply ? QStringLiteral("HTTP 200")
                                : reply.error().kind == ServiceFailure::Kind::NoAnswer
                                    ? reply.error().messageOr(QStringLiteral("网络错误"))
                                    : QStringLiteral("HTTP %1").arg(reply.error().status);
            self->status_.show(
                StatusKind::Warning,
                QStringLiteral("线路模型列表获取失败（%1），改用账户面板目录").arg(why));
          }
        }
        done();
      },
      kGatewayModelsTimeout);
}

QStringList ModelCatalog::trustedModelIDs() const {
  QStringList source = gatewayModels_;
  if (source.isEmpty()) {
    for (const auto& item : models())
      source.append(item.id);
  }
  QStringList trusted;
  for (const QString& id : source) {
    if (isTextModel(id)) trusted.append(id);
  }
  return trusted;
}

QString ModelCatalog::resolvedModelForConfig() const {
  const QStringList trusted = trustedModelIDs();
  if (!trusted.isEmpty()) {
    if (trusted.contains(selectedModel_)) return selectedModel_;
    return preferredModel(trusted).value_or(selectedModel_);
  }
  return isTextModel(selectedModel_) ? selectedModel_ : QStringLiteral("gpt-5.6-sol");
}

}  // namespace corvane::launcher
