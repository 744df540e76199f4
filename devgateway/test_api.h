// Endpoints for tests under /__test/: never recorded, never faulted.
#pragma once

#include <httplib.h>

#include <string>

#include "accounts.h"
#include "catalog.h"
#include "desktop_release.h"
#include "faults.h"
#include "recharge.h"
#include "request_log.h"

namespace corvane::devgateway {

// GET /__test/requests: the request log (RequestLog::to_json); DELETE empties it (204).
// POST /__test/faults: adds a rule (FaultRule's JSON form), 201 {"id"}; GET lists the rules;
// DELETE removes them all (204). A refused body gets 400 {"detail"} naming the member.
void register_test_api(httplib::Server& server, RequestLog& requests, Faults& faults);

struct SeedTargets {
  AccountStore& accounts;
  CatalogStore& catalog;
  RechargeDesk& recharge;
  ReleaseDesk& release;
  const std::string& origin;
};

// POST /__test/accounts: adds or replaces an account, 201 {"account", "access_token"} with a
//   fresh session. Body: {"account", "password", "username"?, "balance"?, "balance_cny"? (null:
//   left out of the user summary; default the balance), "api_key"? {"key", "group_id"?},
//   "items"? (bill lines, kept verbatim), "today"?, "month"? (fixed summaries)}.
// GET /__test/accounts/{phone}: {"account", "username", "balance", "balance_cny", "keys",
//   "sessions", "items"}, never the password or a session token.
// PUT /__test/catalog {"items": […]}: the catalog, verbatim.
// PUT /__test/recharge: RechargeSettings for the orders opened from now on.
// GET /__test/recharge/orders: every order. POST /__test/recharge/settle {"out_trade_no",
//   "status": "SUCCESS" | "FAILED"}: makes an open order final now.
// PUT /__test/desktop-release: ReleaseSettings; 200 {"release": the answer, "served": what is
//   really served}.
void register_seed_api(httplib::Server& server, SeedTargets targets);

}  // namespace corvane::devgateway
