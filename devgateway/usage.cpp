/*
 * Turns answered turns into bill lines and bill lines into spending summaries. charge_turn finds
 * the account behind a gateway key, prices the turn, then stores the line and lowers the balance
 * in one account update. The usage endpoint reads those same lines back and totals them by
 * matching the start of their timestamps.
 */
#include "usage.h"

#include <algorithm>
#include <cmath>

#include "service_http.h"

namespace corvane::devgateway {
namespace {

using nlohmann::json;

// Sums to a micro-yuan so that totals print without binary noise.
double rounded(double yuan) {
  return std::round(yuan * 1e6) / 1e6;
}

double cost_of(const json& item) {
  // A member that is not a number is passed over like a missing one: a null "actual_cost_cny"
  // beside an "actual_cost" of 0.5 costs 0.5.
  for (const char* name : {"actual_cost_cny", "actual_cost"}) {
    const auto cost = item.find(name);
    if (cost != item.end() && cost->is_number()) return cost->get<double>();
  }
  return 0;
}

}  // namespace

json usage_summary(const json& items, std::string_view prefix) {
  std::int64_t requests = 0;
  double cost = 0;
  for (const json& item : items) {
    // A line without a usable "created_at" is compared as empty text, so it matches no day or
    // month.
    if (!item.is_object() || !string_member(item, "created_at").value_or("").starts_with(prefix))
      continue;
    ++requests;
    cost += cost_of(item);
  }
  return {{"total_requests", requests},
          {"total_actual_cost", rounded(cost)},
          {"total_actual_cost_cny", rounded(cost)}};
}

json usage_answer(const Account& account, std::chrono::system_clock::time_point now) {
  // One stamp serves both summaries, so they cannot straddle midnight: its first 10 characters
  // select the day, its first 7 the month.
  const std::string stamp = china_time(now);
  return {
      {"today", account.today.value_or(usage_summary(account.usage_items, stamp.substr(0, 10)))},
      {"month", account.month.value_or(usage_summary(account.usage_items, stamp.substr(0, 7)))},
      {"items", account.usage_items}};
}

json bill_line(std::int64_t id, std::string_view model, double cost, std::string_view created_at,
               const RoutePrice& price) {
  json line = {{"id", id},
               {"model", model},
               {"actual_cost", cost},
               {"actual_cost_cny", cost},
               {"created_at", created_at},
               {"price_snapshot",
                {{"input_cny_per_million", price.input_per_million},
                 {"output_cny_per_million", price.output_per_million},
                 {"rate_multiplier", price.multiplier}}}};
  if (price.group_name) line["group_name"] = *price.group_name;
  return line;
}

void register_usage_api(Routes& routes, const AccountStore& accounts) {
  routes.get("/launcher/usage", signed_in(accounts, [&accounts](const std::string& phone,
                                                                const auto&, auto& response) {
               const std::optional<Account> account = accounts.find(phone);
               // The account is looked up again by phone, and a session whose account is not found
               // gets 401.
               if (!account) {
                 answer_detail(response, 401, "登录已失效，请重新登录");
                 return;
               }
               answer_json(response, 200, usage_answer(*account, std::chrono::system_clock::now()));
             }));
}

void charge_turn(AccountStore& accounts, const CatalogStore& catalog, std::string_view key,
                 std::string_view model, const Usage& usage) {
  const std::optional<std::string> phone = accounts.owner_of_key(key);
  const std::optional<Account> account = phone ? accounts.find(*phone) : std::nullopt;
  if (!account) return;
  // The group comes from the key used, since it can affect the price; a key without a group is
  // priced with none.
  const auto owned = std::ranges::find(account->keys, key, &ApiKey::key);
  const std::optional<std::int64_t> group =
      owned != account->keys.end() ? owned->group_id : std::nullopt;
  const RoutePrice price = catalog.price(model, group).value_or(RoutePrice{});
  // For example, 2000 input tokens at 3 per million and 500 output tokens at 12 give 12000 / 1e6 =
  // 0.012, and a multiplier of 1.5 makes it 0.018.
  const double cost = rounded((usage.input_tokens * price.input_per_million +
                               usage.output_tokens * price.output_per_million) /
                              1e6 * price.multiplier);
  const std::string created_at = china_time(std::chrono::system_clock::now());
  // The changes go to the account handed to the callback, not to the copy found above, so the bill
  // id and balance start from its values at that time.
  accounts.update(*phone, [&](Account& billed) {
    billed.usage_items.insert(billed.usage_items.begin(),
                              bill_line(billed.next_bill_id++, model, cost, created_at, price));
    billed.balance = rounded(billed.balance - cost);
    // An absent balance_cny stays absent; billing does not create it.
    if (billed.balance_cny) billed.balance_cny = rounded(*billed.balance_cny - cost);
  });
}

}  // namespace corvane::devgateway
