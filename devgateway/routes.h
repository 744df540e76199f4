// Registration of the service's handlers: each request is recorded, answered by its handler, and
// then changed by the first fault rule for its method and path.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

#include "accounts.h"
#include "faults.h"
#include "request_log.h"

namespace corvane::devgateway {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
// A handler for a signed-in account: `phone` is the account of the request's session token.
using SessionHandler =
    std::function<void(const std::string& phone, const httplib::Request&, httplib::Response&)>;

class Routes {
 public:
  Routes(httplib::Server& server, RequestLog& requests, Faults& faults);

  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  // Every method: for the catch-all of unknown paths.
  void any(const std::string& pattern, const Handler& handler);

 private:
  Handler served(Handler handler);

  httplib::Server& server_;
  RequestLog& requests_;
  Faults& faults_;
};

// Runs `handler` only for a request with a valid session token; otherwise 401 with a "detail".
Handler signed_in(const AccountStore& accounts, SessionHandler handler);

}  // namespace corvane::devgateway
