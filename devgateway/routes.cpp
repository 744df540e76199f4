/*
 * Wraps handlers before they reach the HTTP server. Whatever is added through Routes passes
 * through served, which logs the request, runs the handler and then lets the faults act on the
 * response. signed_in is a separate wrapper that puts the session check in front of a handler;
 * used inside Routes, its refusals are logged and open to faults like other answers.
 */
#include "routes.h"

namespace corvane::devgateway {

Routes::Routes(httplib::Server& server, RequestLog& requests, Faults& faults)
    : server_(server), requests_(requests), faults_(faults) {}

Handler Routes::served(Handler handler) {
  // Captures the stores, not this: a Routes object lives only while handlers are registered.
  return [&requests = requests_, &faults = faults_, handler = std::move(handler)](
             const httplib::Request& request, httplib::Response& response) {
    // Logged first, so the entry exists even when the handler refuses the request or throws.
    requests.record(recorded_from(request));
    handler(request, response);
    faults.apply(request, response);
  };
}

void Routes::get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, served(std::move(handler)));
}

void Routes::post(const std::string& pattern, Handler handler) {
  server_.Post(pattern, served(std::move(handler)));
}

void Routes::any(const std::string& pattern, const Handler& handler) {
  const Handler wrapped = served(handler);
  server_.Get(pattern, wrapped);
  server_.Post(pattern, wrapped);
  server_.Put(pattern, wrapped);
  server_.Patch(pattern, wrapped);
  server_.Delete(pattern, wrapped);
}

Handler signed_in(const AccountStore& accounts, SessionHandler handler) {
  // accounts is captured by reference and must outlive the returned handler.
  return [&accounts, handler = std::move(handler)](const httplib::Request& request,
                                                   httplib::Response& response) {
    const auto phone = accounts.authorize(request);
    if (!phone) {
      answer_refusal(response, phone.error());
      return;
    }
    handler(*phone, request, response);
  };
}

}  // namespace corvane::devgateway
