/*
 * Turns a status, an error type and a message into a complete JSON error answer, so handlers need
 * not build the body themselves.
 */
#include "api_error.h"

#include <nlohmann/json.hpp>

namespace corvane::devgateway {

void answer_api_error(httplib::Response& response, int status, std::string_view type,
                      std::string_view message) {
  response.status = status;
  const nlohmann::json body = {
      {"error", {{"message", message}, {"type", type}, {"code", nullptr}}}};
  response.set_content(body.dump(), "application/json");
}

}  // namespace corvane::devgateway
