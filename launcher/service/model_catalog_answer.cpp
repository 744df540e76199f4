// The account's model catalog: the selected model and route follow each catalog answer.
#include "launcher_view_model.h"
#include "model_preference.h"

namespace corvane::launcher {

// The new list is stored and announced first, so a listener of modelsChanged can still see the
// previous selection next to it.
void LauncherViewModel::applyCatalog(const ModelCatalogResponse& catalog) {
  models_ = catalog.items;
  emit modelsChanged();
  const bool stillOffered = std::any_of(models_.begin(), models_.end(), [this](const ModelItem& m) {
    return m.id == selectedModel_;
  });
  if (!stillOffered) {
    QStringList ids;
    for (const auto& item : models_)
      ids.append(item.id);
    // With no text model among the ids the old selection stays, even though the list no longer has
    // it.
    if (const auto preferred = preferredModel(ids)) setSelectedModel(*preferred);
  }
  selectFirstRouteIfNeeded();
}

void LauncherViewModel::selectFirstRouteIfNeeded() {
  const auto item = std::find_if(models_.begin(), models_.end(),
                                 [this](const ModelItem& m) { return m.id == selectedModel_; });
  // A selection missing from the list, absent routes and empty routes all end in an empty route
  // id.
  if (item == models_.end() || !item->routes || item->routes->empty()) {
    setSelectedRouteID(QString());
    return;
  }
  const auto& routes = *item->routes;
  const bool kept = std::any_of(routes.begin(), routes.end(),
                                [this](const ModelRoute& r) { return r.id == selectedRouteID_; });
  if (!kept) setSelectedRouteID(routes.front().id);
}

}  // namespace corvane::launcher
