// Bill lines and spending totals of an account: the usage endpoint, and the billing of turns
// answered for a gateway key.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "accounts.h"
#include "catalog.h"
#include "responses_api.h"
#include "routes.h"

namespace corvane::devgateway {

// {"total_requests", "total_actual_cost", "total_actual_cost_cny"} over the lines whose
// "created_at" begins with `prefix` (a day "YYYY-MM-DD" or a month "YYYY-MM"); a line's cost is
// its "actual_cost_cny", else its "actual_cost", else 0.
nlohmann::json usage_summary(const nlohmann::json& items, std::string_view prefix);

// {"today", "month", "items"}: fixed summaries when the account has them, else computed for the
// day and month of `now` in China time.
nlohmann::json usage_answer(const Account& account, std::chrono::system_clock::time_point now);

// A bill line with every member the launcher knows.
nlohmann::json bill_line(std::int64_t id, std::string_view model, double cost,
                         std::string_view created_at, const RoutePrice& price);

// GET /launcher/usage (session).
void register_usage_api(Routes& routes, const AccountStore& accounts);

// Bills one answered turn to the account that owns `key`, newest line first, and takes its cost
// from the balance; a key no account owns is not billed.
void charge_turn(AccountStore& accounts, const CatalogStore& catalog, std::string_view key,
                 std::string_view model, const Usage& usage);

}  // namespace corvane::devgateway
