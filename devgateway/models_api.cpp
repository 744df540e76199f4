/*
 * Builds the model list as JSON in the order of the given ids and sends it as a response body; no
 * ids give an empty "data" array.
 */
#include "models_api.h"

namespace corvane::devgateway {

nlohmann::json model_list(const std::vector<std::string>& ids) {
  nlohmann::json data = nlohmann::json::array();
  for (const std::string& id : ids)
    data.push_back({{"id", id}, {"object", "model"}, {"created", 0}, {"owned_by", "corvane"}});
  return {{"object", "list"}, {"data", std::move(data)}};
}

void answer_models(httplib::Response& response, const std::vector<std::string>& ids) {
  response.set_content(model_list(ids).dump(), "application/json");
}

}  // namespace corvane::devgateway
