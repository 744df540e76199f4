/*
 * Holds the model catalog as raw JSON and reads ids, groups and prices out of it on demand. The
 * items may be replaced with JSON of odd shapes, so the readers check types as they go and pass
 * over what does not fit. One mutex guards the items: items() copies them out, while the other
 * readers walk them in place under the lock. The endpoints ask the store on each request, so a
 * replaced catalog shows in the next answer.
 */
#include "catalog.h"

#include "models_api.h"
#include "service_http.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;

json route(std::string_view id, std::int64_t group, std::string_view group_name,
           std::string_view pool, double multiplier, double input, double output) {
  return {{"id", id},
          {"group_id", group},
          {"group_name", group_name},
          {"resource_pool", pool},
          {"official_multiplier", multiplier},
          {"peak_rate_enabled", false},
          {"input_cny_per_million", input},
          {"output_cny_per_million", output}};
}

json peak_route(json base) {
  base["peak_rate_enabled"] = true;
  base["peak_start"] = "19:00";
  base["peak_end"] = "23:00";
  base["peak_rate_multiplier"] = 1.5;
  return base;
}

json model(std::string_view id, std::string_view name, double input, double output, json routes) {
  json item = {{"id", id},
               {"name", name},
               {"official_multiplier", 1.0},
               {"input_cny_per_million", input},
               {"output_cny_per_million", output}};
  // A null argument leaves "routes" out altogether, as for the image model, and price() then uses
  // the model's own figures.
  if (!routes.is_null()) item["routes"] = std::move(routes);
  return item;
}

std::optional<double> number_member(const json& object, std::string_view name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

// Each price is looked up in the first argument, then in the fallback, then taken as 0. The
// multiplier and group name come from the first argument alone: a route without a multiplier gets
// 1, whatever its model says.
RoutePrice price_of(const json& priced, const json& fallback) {
  RoutePrice price;
  price.input_per_million =
      number_member(priced, "input_cny_per_million")
          .value_or(number_member(fallback, "input_cny_per_million").value_or(0));
  price.output_per_million =
      number_member(priced, "output_cny_per_million")
          .value_or(number_member(fallback, "output_cny_per_million").value_or(0));
  price.multiplier = number_member(priced, "official_multiplier").value_or(1);
  price.group_name = string_member(priced, "group_name");
  return price;
}

// The item's "routes" when it is an array; none for anything else, a non-object item included.
const json& routes_of(const json& item) {
  // Static, because the function returns a reference and a local empty array would be gone by
  // then. A reference to real routes points into the item, so callers keep the lock for as long as
  // they use it.
  static const json kNone = json::array();
  if (!item.is_object()) return kNone;
  const auto routes = item.find("routes");
  return routes != item.end() && routes->is_array() ? *routes : kNone;
}

}  // namespace

json default_catalog_items() {
  return json::array({
      model("gpt-5.6-terra", "GPT-5.6 Terra", 8.75, 70,
            {route("terra-std", 1, "官方直连", "pool-east", 1.0, 8.75, 70)}),
      model("gpt-5.6-sol", "GPT-5.6 Sol", 12.5, 100,
            {route("sol-std", 1, "官方直连", "pool-east", 1.0, 12.5, 100),
             peak_route(route("sol-saver", 2, "错峰优选", "pool-south", 0.8, 10, 80))}),
      model("gpt-5.5", "GPT-5.5", 6.25, 50,
            {route("five-std", 1, "官方直连", "pool-east", 1.0, 6.25, 50),
             route("five-saver", 2, "错峰优选", "pool-south", 0.8, 5, 40)}),
      model("gpt-image-2", "GPT Image 2", 35, 280, nullptr),
  });
}

CatalogStore::CatalogStore() : items_(default_catalog_items()) {}

json CatalogStore::items() const {
  const std::lock_guard lock(mutex_);
  return items_;
}

void CatalogStore::replace(json items) {
  const std::lock_guard lock(mutex_);
  items_ = std::move(items);
}

std::vector<std::string> CatalogStore::model_ids() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const json& item : items_) {
    if (item.is_object())
      if (auto id = string_member(item, "id")) ids.push_back(std::move(*id));
  }
  return ids;
}

std::int64_t CatalogStore::default_group() const {
  const std::lock_guard lock(mutex_);
  for (const json& item : items_) {
    for (const json& route : routes_of(item)) {
      // A group given as a string or a fraction is passed over, and the search goes on with the
      // next route.
      if (route.is_object() && route.contains("group_id") && route["group_id"].is_number_integer())
        return route["group_id"].get<std::int64_t>();
    }
  }
  return 1;
}

bool CatalogStore::has_group(std::int64_t group) const {
  const std::lock_guard lock(mutex_);
  for (const json& item : items_) {
    for (const json& route : routes_of(item)) {
      // A missing "group_id" reads as null, which equals no integer. value() throws on anything
      // but an object, hence the test before it.
      if (route.is_object() && route.value("group_id", json()) == group) return true;
    }
  }
  return false;
}

// With the default catalog, gpt-5.6-sol in group 2 costs 10 and 80 with multiplier 0.8. Group 3
// matches no route, so the model's own 12.5 and 100 with multiplier 1 are returned.
std::optional<RoutePrice> CatalogStore::price(std::string_view model,
                                              std::optional<std::int64_t> group) const {
  const std::lock_guard lock(mutex_);
  for (const json& item : items_) {
    if (!item.is_object() || string_member(item, "id") != model) continue;
    for (const json& route : routes_of(item)) {
      if (route.is_object() && (!group || route.value("group_id", json()) == *group))
        return price_of(route, item);
    }
    // The first item with this id settles the answer; a later duplicate is not looked at.
    return price_of(item, item);
  }
  return std::nullopt;
}

void register_catalog_api(Routes& routes, const AccountStore& accounts,
                          const CatalogStore& catalog) {
  routes.get("/launcher/models",
             signed_in(accounts, [&catalog](const std::string&, const auto&, auto& response) {
               answer_json(response, 200, {{"items", catalog.items()}});
             }));
  // Both list paths share this handler, which asks for no session. It keeps a reference to the
  // catalog, so the store must outlive the routes.
  const Handler list = [&catalog](const httplib::Request&, httplib::Response& response) {
    answer_models(response, catalog.model_ids());
  };
  routes.get("/models", list);
  routes.get("/v1/models", list);
}

}  // namespace corvane::devgateway
