// The local gateway service: its in-memory state and the routes that serve it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "request_log.h"

namespace corvane::devgateway {

struct GatewayOptions {
  std::vector<std::string> models = {"gpt-5.6-terra", "gpt-5.6-sol", "gpt-5.5", "gpt-image-2"};
  std::string answer_text = "Hello from devgateway.";
};

class Gateway {
 public:
  explicit Gateway(GatewayOptions options = {});
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Registers every endpoint on `server`; the gateway must outlive the server's serving. Every
  // request except those under /__test/ is recorded before it is answered.
  void register_routes(httplib::Server& server);

  const RequestLog& requests() const { return requests_; }

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  Handler recorded(Handler handler);
  std::string next_answer_number();

  GatewayOptions options_;
  RequestLog requests_;
  std::atomic<std::uint64_t> next_answer_{1};
};

}  // namespace corvane::devgateway
