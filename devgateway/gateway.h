// The local gateway service: its in-memory state and the registry of its endpoints.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "accounts.h"
#include "catalog.h"
#include "desktop_release.h"
#include "faults.h"
#include "recharge.h"
#include "request_log.h"

namespace corvane::devgateway {

struct GatewayOptions {
  std::string answer_text = "Hello from devgateway.";
  std::uint64_t installer_size = 4 * 1024 * 1024;
  bool seed_demo = false;
};

class Gateway {
 public:
  explicit Gateway(GatewayOptions options = {});
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Registers every endpoint on `server`; the gateway must outlive the server's serving. Every
  // request except those under /__test/ is recorded before it is answered and may be faulted.
  void register_routes(httplib::Server& server);
  // "scheme://host:port" of the bound server, for the URLs the service hands out. Call it before
  // serving starts: handlers read it without a lock.
  void set_origin(std::string origin) { origin_ = std::move(origin); }
  // Ends the running fault delays at once, so that stopping the server does not wait for them.
  void interrupt_waits() { faults_.interrupt(); }

  const RequestLog& requests() const { return requests_; }

 private:
  GatewayOptions options_;
  std::string origin_ = "http://127.0.0.1";
  RequestLog requests_;
  Faults faults_;
  AccountStore accounts_;
  CatalogStore catalog_;
  RechargeDesk recharge_{accounts_};
  ReleaseDesk release_;
  std::atomic<std::uint64_t> next_answer_{1};
};

}  // namespace corvane::devgateway
