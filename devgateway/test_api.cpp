#include "test_api.h"

namespace corvane::devgateway {

void register_test_api(httplib::Server& server, RequestLog& requests) {
  server.Get("/__test/requests", [&requests](const httplib::Request&, httplib::Response& response) {
    response.set_content(requests.to_json().dump(), "application/json");
  });
  server.Delete("/__test/requests",
                [&requests](const httplib::Request&, httplib::Response& response) {
                  requests.clear();
                  response.status = 204;
                });
}

}  // namespace corvane::devgateway
