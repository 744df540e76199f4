// The demo account for trying the launcher by hand: phone 13800138000, password demo1234.
#pragma once

#include <chrono>

#include "accounts.h"
#include "catalog.h"

namespace corvane::devgateway {

// Adds the demo account with a balance and bills of today, this month and last month; some bill
// lines lack their model, route group or price snapshot, as old lines of the service do.
void seed_demo(AccountStore& accounts, const CatalogStore& catalog,
               std::chrono::system_clock::time_point now);

}  // namespace corvane::devgateway
