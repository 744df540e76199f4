/*
 * Holds the service's state together and wires its endpoints to it. Test and seed endpoints go
 * directly on the server, while the others go through Routes, which is given the request log and
 * the fault rules. A responses request is answered first and charged to the bearer key's account
 * afterwards. The order of registration matters, because the final pattern matches any path.
 */
#include "gateway.h"

#include "account_api.h"
#include "api_error.h"
#include "demo_seed.h"
#include "keys.h"
#include "responses_api.h"
#include "routes.h"
#include "service_http.h"
#include "test_api.h"
#include "usage.h"

namespace corvane::devgateway {

// release_ reads the size from options_, not from the moved-from parameter; this works because
// options_ is declared first and so initialized first.
Gateway::Gateway(GatewayOptions options)
    : options_(std::move(options)), release_(options_.installer_size) {
  if (options_.seed_demo) seed_demo(accounts_, catalog_, std::chrono::system_clock::now());
}

void Gateway::register_routes(httplib::Server& server) {
  register_test_api(server, requests_, faults_);
  register_seed_api(server, {accounts_, catalog_, recharge_, release_, origin_});

  Routes routes(server, requests_, faults_);
  register_account_api(routes, accounts_, origin_);
  register_usage_api(routes, accounts_);
  register_catalog_api(routes, accounts_, catalog_);
  register_key_api(routes, accounts_, catalog_);
  // The recharge handlers keep a reference to origin_, so a set_origin() call made after
  // registration still reaches them.
  register_recharge_api(routes, accounts_, recharge_, origin_);
  register_release_api(routes, accounts_, release_, origin_);

  routes.post(
      "/v1/responses", [this](const httplib::Request& request, httplib::Response& response) {
        // The atomic counter gives concurrent requests different numbers without a lock; the first
        // gets "resp_1" and "msg_1". The number is taken before the request is examined, so a
        // refused one uses it up too.
        const std::string n = std::to_string(next_answer_.fetch_add(1));
        const std::optional<AnsweredTurn> turn =
            answer_responses(request, response, {"resp_" + n, "msg_" + n}, options_.answer_text);
        const std::optional<std::string> key = bearer_token(request);
        // Without a completed turn or a bearer token nothing is charged.
        if (turn && key) charge_turn(accounts_, catalog_, *key, turn->model, turn->tokens);
      });
  // A WebSocket handshake over HTTP/1.1 is a GET, so without this route it would end in the
  // catch-all's 404.
  routes.get("/v1/responses", refuse_responses_websocket);

  // Routes are matched in registration order: this catches everything else, recorded too.
  routes.any(".*", [](const httplib::Request& request, httplib::Response& response) {
    const std::string what = "no route for " + request.method + " " + request.path;
    if (request.path.starts_with("/launcher/"))
      answer_detail(response, 404, what);
    else
      answer_api_error(response, 404, "not_found", what);
  });

  // Answers an escaped exception without echoing its text (httplib would put it in a header).
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        answer_api_error(response, 500, "server_error", "internal error");
      });
}

}  // namespace corvane::devgateway
