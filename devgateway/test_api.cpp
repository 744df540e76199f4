/*
 * Lets a test read and empty the request log, and add, list and remove fault rules, over HTTP. The
 * handlers capture the log and the rules by reference and stay registered in the server, so both
 * objects must outlive its last request.
 */
#include "test_api.h"

#include "service_http.h"

namespace corvane::devgateway {

void register_test_api(httplib::Server& server, RequestLog& requests, Faults& faults) {
  server.Get("/__test/requests", [&requests](const httplib::Request&, httplib::Response& response) {
    response.set_content(requests.to_json().dump(), "application/json");
  });
  server.Delete("/__test/requests",
                [&requests](const httplib::Request&, httplib::Response& response) {
                  requests.clear();
                  response.status = 204;
                });
  server.Post("/__test/faults",
              [&faults](const httplib::Request& request, httplib::Response& response) {
                // With exceptions turned off, malformed JSON becomes a discarded value, which goes
                // to parse_fault_rule instead of throwing out of the handler.
                auto rule = parse_fault_rule(nlohmann::json::parse(request.body, nullptr, false));
                if (!rule) {
                  answer_detail(response, 400, rule.error());
                  return;
                }
                answer_json(response, 201, {{"id", faults.add(std::move(*rule))}});
              });
  server.Get("/__test/faults", [&faults](const httplib::Request&, httplib::Response& response) {
    answer_json(response, 200, faults.to_json());
  });
  server.Delete("/__test/faults", [&faults](const httplib::Request&, httplib::Response& response) {
    faults.clear();
    response.status = 204;
  });
}

}  // namespace corvane::devgateway
