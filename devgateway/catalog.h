// The service's model catalog (models with the routes that serve them), the account endpoint that
// sends it and the gateway's own model list built from it. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts.h"
#include "routes.h"

namespace corvane::devgateway {

// What one turn costs on a route: yuan per million tokens and the multiplier applied.
struct RoutePrice {
  double input_per_million = 0;
  double output_per_million = 0;
  double multiplier = 1;
  std::optional<std::string> group_name;
};

// The catalog a fresh service offers: text models with routes in two groups and an image model.
nlohmann::json default_catalog_items();

class CatalogStore {
 public:
  CatalogStore();

  // The "items" array as it goes out; seeded items are kept verbatim, however odd.
  nlohmann::json items() const;
  void replace(nlohmann::json items);

  // The string "id" of every item, in catalog order.
  std::vector<std::string> model_ids() const;
  // The first integer route "group_id" in the catalog, or 1: the group of a key made without one.
  std::int64_t default_group() const;
  bool has_group(std::int64_t group) const;
  // The prices of the first route of `model` in `group` (any group when absent), else the
  // model's own; absent when the catalog does not list the model.
  std::optional<RoutePrice> price(std::string_view model, std::optional<std::int64_t> group) const;

 private:
  mutable std::mutex mutex_;
  nlohmann::json items_;
};

// GET /launcher/models (session): {"items": […]}. GET /models and /v1/models: the gateway's list
// of the catalog's ids, open to any key.
void register_catalog_api(Routes& routes, const AccountStore& accounts,
                          const CatalogStore& catalog);

}  // namespace corvane::devgateway
