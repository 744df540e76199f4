#include "gateway.h"

#include "api_error.h"
#include "models_api.h"
#include "responses_api.h"
#include "test_api.h"

namespace corvane::devgateway {

Gateway::Gateway(GatewayOptions options) : options_(std::move(options)) {}

Gateway::Handler Gateway::recorded(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& request,
                                              httplib::Response& response) {
    requests_.record(recorded_from(request));
    handler(request, response);
  };
}

std::string Gateway::next_answer_number() {
  return std::to_string(next_answer_.fetch_add(1));
}

void Gateway::register_routes(httplib::Server& server) {
  register_test_api(server, requests_);

  server.Post(
      "/v1/responses", recorded([this](const auto& request, auto& response) {
        const std::string n = next_answer_number();
        answer_responses(request, response, {"resp_" + n, "msg_" + n}, options_.answer_text);
      }));
  server.Get("/v1/responses", recorded(refuse_responses_websocket));
  server.Get("/v1/models", recorded([this](const auto&, auto& response) {
               answer_models(response, options_.models);
             }));

  // Routes are matched in registration order: these catch everything else, recorded too.
  const Handler not_found =
      recorded([](const httplib::Request& request, httplib::Response& response) {
        answer_api_error(response, 404, "not_found",
                         "no route for " + request.method + " " + request.path);
      });
  server.Get(".*", not_found);
  server.Post(".*", not_found);
  server.Put(".*", not_found);
  server.Patch(".*", not_found);
  server.Delete(".*", not_found);

  // Answers an escaped exception without echoing its text (httplib would put it in a header).
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        answer_api_error(response, 500, "server_error", "internal error");
      });
}

}  // namespace corvane::devgateway
