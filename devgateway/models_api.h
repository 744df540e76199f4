// The gateway's own model list, GET /v1/models.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::devgateway {

// {"object":"list","data":[{"id","object":"model","created":0,"owned_by":"corvane"}…]} in the
// given order.
nlohmann::json model_list(const std::vector<std::string>& ids);

void answer_models(httplib::Response& response, const std::vector<std::string>& ids);

}  // namespace corvane::devgateway
