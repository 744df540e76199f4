// Routes, models and the gateway key: the selection follows each catalog answer; the key and the
// gateway's own model list feed the Codex configuration.
#include <QJsonArray>
#include <QJsonDocument>

#include "error_message.h"
#include "launcher_view_model.h"
#include "model_preference.h"

namespace corvane::launcher {
namespace {

constexpr std::chrono::milliseconds kGatewayModelsTimeout = std::chrono::seconds(15);

// The "id" strings of the objects in "data", in order; empty when the body deviates in any way.
QStringList gatewayModelIDs(const QByteArray& body) {
  const QJsonDocument document = QJsonDocument::fromJson(body);
  // A body that is not valid JSON yields a null document, which fails this test as well.
  if (!document.isObject()) return {};
  const QJsonValue data = document.object().value(QStringLiteral("data"));
  if (!data.isArray()) return {};
  QStringList ids;
  for (const QJsonValue& element : data.toArray()) {
    // One element that is not an object discards the ids gathered so far, while an object whose
    // "id" is absent or not a string is only skipped.
    if (!element.isObject()) return {};
    const QJsonValue id = element.toObject().value(QStringLiteral("id"));
    if (id.isString()) ids.append(id.toString());
  }
  return ids;
}

}  // namespace

void LauncherViewModel::applyCatalog(const ModelCatalogResponse& catalog) {
  models_ = catalog.items;
  emit modelsChanged();
  // A choice the catalog still offers is kept, even next to a better-ranked model.
  if (!selectedModelItem()) {
    QStringList ids;
    for (const auto& item : models_)
      ids.append(item.id);
    if (const auto preferred = preferredModel(ids)) setSelectedModel(*preferred);
  }
  // Runs last because the routes it examines are those of the model chosen just above.
  selectFirstRouteIfNeeded();
}

std::optional<ModelItem> LauncherViewModel::selectedModelItem() const {
  const auto item = std::find_if(models_.begin(), models_.end(),
                                 [this](const ModelItem& m) { return m.id == selectedModel_; });
  if (item == models_.end()) return std::nullopt;
  return *item;
}

void LauncherViewModel::selectFirstRouteIfNeeded() {
  const auto item = selectedModelItem();
  if (!item || !item->routes || item->routes->empty()) {
    setSelectedRouteID(QString());
    return;
  }
  const auto& routes = *item->routes;
  const bool kept = std::any_of(routes.begin(), routes.end(),
                                [this](const ModelRoute& r) { return r.id == selectedRouteID_; });
  // The first route is taken only when the current one is not among this model's routes, so a
  // repeated catalog answer does not undo an earlier choice.
  if (!kept) setSelectedRouteID(routes.front().id);
}

QString LauncherViewModel::effectiveGatewayBaseURL() const {
  return gatewayBaseURL_.value_or(apiBaseURL_);
}

// Asks for a new key and hands it to `done`. Without a token, without a URL or after a failed
// answer, `done` is not called.
void LauncherViewModel::createKey(std::optional<qint64> groupID,
                                  std::function<void(const QString&)> done) {
  if (!token_) return;
  const auto url = requestURL(apiBaseURL_, QStringLiteral("/launcher/api-key"));
  if (!url) return;
  QJsonObject body{{QStringLiteral("name"), QStringLiteral("Corvane 自动线路")}};
  if (groupID) body.insert(QStringLiteral("group_id"), *groupID);
  send(*url, QByteArrayLiteral("POST"), body, token_,
       [this, done = std::move(done)](const QByteArray& answer,
                                      const std::optional<HttpResponse>& response) {
         // Status 201 alone is not enough: an answer that does not decode, or decodes without a
         // key, falls through to the failure status.
         if (response && response->statusCode == 201) {
           if (const auto key = decodePayload<APIKeySummary>(answer); key && key->key) {
             setApiKey(*key->key);
             if (done) done(*key->key);
             return;
           }
         }
         setStatus(QStringLiteral("Codex 配置失败，请联系作者"));
       });
}

// `done` is called without a test, so it must hold a function. It runs when no URL can be built
// and after an answer of any status.
void LauncherViewModel::fetchGatewayModels(const QString& key, std::function<void()> done) {
  const auto url = requestURL(effectiveGatewayBaseURL(), QStringLiteral("/models"));
  if (!url) {
    done();
    return;
  }
  client_.get(
      *url, key,
      [self = QPointer<LauncherViewModel>(this), done = std::move(done)](
          const QByteArray& body, const std::optional<HttpResponse>& response) {
        const int status = response ? response->statusCode : 0;
        const QStringList ids = status == 200 ? gatewayModelIDs(body) : QStringList();
        if (self) {
          // A failed fetch empties the earlier list too, which sends trustedModelIDs back to the
          // catalog.
          self->gatewayModels_ = ids;
          emit self->gatewayModelsChanged();
          self->setStatusNow(
              ids.isEmpty()
                  ? QStringLiteral("线路模型列表获取失败（HTTP %1），改用账户面板目录").arg(status)
                  : QStringLiteral("线路提供 %1 个模型，正在配置…").arg(ids.size()));
        }
        // Stands outside the test of `self`, so the caller goes on even when the view model is
        // gone.
        done();
      },
      kGatewayModelsTimeout);
}

QStringList LauncherViewModel::trustedModelIDs() const {
  QStringList source = gatewayModels_;
  // The catalog steps in only for an empty gateway list. A gateway list with nothing but
  // "gpt-image-" ids gives an empty result instead.
  if (source.isEmpty()) {
    for (const auto& item : models_)
      source.append(item.id);
  }
  QStringList trusted;
  for (const QString& id : source) {
    if (isTextModel(id)) trusted.append(id);
  }
  return trusted;
}

QString LauncherViewModel::resolvedModelForConfig() const {
  const QStringList trusted = trustedModelIDs();
  if (!trusted.isEmpty()) {
    if (trusted.contains(selectedModel_)) return selectedModel_;
    // `trusted` holds at least one text model here, so preferredModel finds one and the fallback
    // is not reached.
    return preferredModel(trusted).value_or(selectedModel_);
  }
  return isTextModel(selectedModel_) ? selectedModel_ : QStringLiteral("gpt-5.6-sol");
}

void LauncherViewModel::setApiKey(const std::optional<QString>& key) {
  apiKey_ = key;
  // Passing no key clears only the field; nothing is saved or removed in the store.
  if (key && token_) sessionStore_.saveGatewayKey(*key, account_);
}

void LauncherViewModel::restoreGatewayKey(const QString& phone) {
  // The token is copied now so that the callback can tell whether the session changed while the
  // key was loading.
  sessionStore_.loadGatewayKey(phone, [self = QPointer<LauncherViewModel>(this), phone,
                                       token = token_](std::optional<QString> key) {
    // Only for the session that asked, and never over a key that arrived meanwhile.
    if (!self || !key || key->isEmpty() || self->token_ != token || self->apiKey_) return;
    if (self->account_ != phone) return;
    // Assigned directly, since setApiKey would save the key that was just loaded.
    self->apiKey_ = key;
  });
}

}  // namespace corvane::launcher
